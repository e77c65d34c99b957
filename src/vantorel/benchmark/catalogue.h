#pragma once
// Which robot descriptions the benchmark may use, and how one is loaded. The
// catalogue is a seam; the one implementation reads local description
// folders (nothing is fetched): an entry per URDF file, with the licence and
// tags that each folder's own records give.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/benchmark/samples.h"

namespace vantorel::benchmark {

struct CatalogueEntry {
  std::string name;  // unique: "<description folder>/<URDF stem>"
  bool has_urdf = true;
  std::string license_spdx;  // may be empty when no record names one
  std::string robot;         // the robot's label
  std::vector<std::string> tags;
  std::filesystem::path urdf_path;
  std::filesystem::path root;  // the description's bundle; meshes resolve only inside it
};

struct Catalogue {
  // Every entry, in the catalogue's own order; throws when the catalogue
  // cannot be read.
  std::function<std::vector<CatalogueEntry>()> descriptions;
  // Reads one entry's description by name; throws what goes wrong.
  std::function<Description(const std::string& name)> load_description;
};

// The folders the local catalogue reads: VANTOREL_ROBOT_CATALOGUE (folders
// separated by ":") when set and non-empty, else the shared robots and
// corpus folders beside the checkout (../shared/data/robots and
// ../shared/data/corpus).
std::vector<std::filesystem::path> catalogue_folders();

// The catalogue over `folders`. Licences: a folder's LICENSES.md ("## robot —
// `path`" then "- Licence: id"), else the description folder's README.md
// ("license: ..." line; "Apache 2.0", "Apache License 2.0" and "ASL 2.0" read
// as "Apache-2.0"). Tags: the words of the "kind" column of the folder's
// README.md table, lower-cased. Listing throws std::runtime_error for a
// folder that is not a directory.
Catalogue local_catalogue(std::vector<std::filesystem::path> folders = catalogue_folders());

struct CatalogueRow {
  std::string name;
  std::string license_spdx;
  std::string robot;
  std::vector<std::string> tags;  // sorted
  bool operator==(const CatalogueRow&) const = default;
  auto operator<=>(const CatalogueRow&) const = default;
};

// Entries with a URDF (unless `urdf_only` is false) and a licence in
// PERMISSIVE_SPDX, sharing a tag with `tags` when given and non-empty;
// sorted by name.
std::vector<CatalogueRow> list_permissive_robots(const Catalogue& catalogue,
                                                 const std::optional<std::set<std::string>>& tags = std::nullopt,
                                                 bool urdf_only = true);

// How many items Python's `sequence[:limit]` keeps of `size`: all for an
// absent limit, none for 0, all but the last -limit for a negative one.
std::size_t slice_count(std::size_t size, std::optional<long> limit);

// The sample of one entry, named `name`, one part per link or per body. A
// failure to read the description becomes std::runtime_error "failed to
// load '<name>': <error>"; the sample builder's own "< 2 parts" error
// passes unchanged.
RobotSample load_robot_sample(const Catalogue& catalogue, const std::string& name,
                              const std::string& license_spdx = "", SceneMode mode = SceneMode::kLinks);

}  // namespace vantorel::benchmark
