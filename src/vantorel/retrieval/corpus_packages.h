#pragma once
// `$(find pkg)` for the repositories of a corpus checkout: they are raw
// clones under datasets/ that were never built, so the installed-package
// index cannot know them, and a top-level xacro file that includes its own
// siblings through its package's name would fail to expand. The file index
// builder installs, once per process, a map of the corpus's packages that
// its expansions hand the engine first; every other name falls through to
// the installed packages (the ament index), exactly as without the map.
// Nothing else installs it.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "vantorel/dataset/xacro_expand.h"

namespace vantorel::retrieval {

// Every package.xml below <repo_root>/datasets (its immediate entries
// followed when they are links, deeper links not), in path order: the
// trimmed text of the document element's first direct <name> maps to the
// folder holding the file, formed from `repo_root`. The first package of a
// name wins; a file that is not well-formed XML, or whose <name> is missing
// or empty, is passed over. No datasets/ folder gives the empty map. A
// package.xml that cannot be read throws std::filesystem::filesystem_error.
dataset::PackageMap scan_corpus_packages(const std::filesystem::path& repo_root);

// The corpus package map of one process: empty and not installed at first;
// the first `install` while the engine is available builds it from its
// checkout and holds it for good, whatever later calls pass.
class CorpusPackages {
 public:
  // Installs the map of `repo_root` unless one is installed; does nothing
  // while `engine` is not available, so a later call tries again.
  void install(const std::filesystem::path& repo_root, const dataset::XacroEngine& engine);
  bool installed() const;
  // The installed map (empty before installation).
  dataset::PackageMap packages() const;
  // `pkg`'s folder: the installed map's entry, else the installed package's
  // share folder (util::ament_package_share), else none.
  std::optional<std::filesystem::path> find(const std::string& pkg) const;

 private:
  mutable std::mutex lock_;
  bool installed_ = false;
  dataset::PackageMap packages_;
};

// The process's one map, which the file index builder installs.
CorpusPackages& process_corpus_packages();

}  // namespace vantorel::retrieval
