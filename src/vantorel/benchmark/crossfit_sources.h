#pragma once
// Where each description folder of a shared robot folder came from, read
// from that folder's README.md: the robots table's "source" column (the
// repository a folder was taken from, "owner/name @ commit, `path`") and
// its notes on particular robots, which name the upstream repositories a
// collection republished ("upstream: owner/name@commit, ..." or "copied by
// the collection from owner/name"); and the maker family of its robot (the
// first word of the "robot" column: ABB, FANUC, Ghost Robotics, ...). The
// folds keep a source repository and a family whole, so a fit is judged on
// robots from repositories and makers it never saw.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::benchmark {

struct FolderSource {
  // The repositories the folder's files come from: the upstreams the notes
  // name, else the table's source repository (a collection that republishes
  // other repositories' files counts as those repositories).
  std::vector<std::string> repositories;
  std::string family;  // lower-cased maker word; empty when the table has no robot column
};

// The folders of a README's robots table (a header row with "folder" and
// "source" or "robot" columns; a folder's backticks dropped) with their
// sources. Empty for a README without such a table, or none at all.
std::map<std::string, FolderSource> folder_sources_from_readme(std::string_view readme);

// The same for `<shared folder>/README.md`; empty when there is none.
std::map<std::string, FolderSource> folder_sources(const std::filesystem::path& shared_folder);

}  // namespace vantorel::benchmark
