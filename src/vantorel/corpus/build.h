#pragma once
// The corpus tables: one walk over the dataset folders of a datasets root
// writes robots.jsonl, links.jsonl and joints.jsonl with the analysis report
// (analysis_report.json and .md), and the naming of every file found there.

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/corpus/readme.h"
#include "vantorel/corpus/records.h"
#include "vantorel/corpus/stats.h"
#include "vantorel/util/json.h"

namespace vantorel::corpus {

// The three initial dataset folders, walked by the table build.
inline constexpr std::array<std::string_view, 3> SOURCE_DIRS = {"Mini-Arm-main", "Quadruped-main",
                                                                "urdf_files_dataset-main"};

// Names of the root's directories (symbolic links to directories included),
// sorted by code point; SOURCE_DIRS when there are none or the root is
// missing. Throws std::filesystem::filesystem_error when the root exists but
// cannot be listed.
std::vector<std::string> discover_source_dirs(const std::filesystem::path& datasets_root);

// The top folders the corpus table build walks: SOURCE_DIRS when the root
// holds at least one of them as a folder (the three-dataset layout, whose
// other folders are harvested roots the table leaves out), otherwise every
// folder discover_source_dirs names (a root of robot folders, each one
// robot's package). Throws as discover_source_dirs does.
std::vector<std::string> table_source_dirs(const std::filesystem::path& datasets_root);

// The source name of a file under a walked top folder (`rel` its path from
// the datasets root): the folder itself for the two small datasets,
// otherwise subsource(rel).
std::string source_name(const std::string& top, const std::string& rel);

// `path` relative to the root by comparing segments only (nothing resolved),
// "/"-separated; the whole path with "/" when it does not lie under the root.
std::string rel_to_dataset(const std::filesystem::path& path, const std::filesystem::path& datasets_root);

// The source name of a dataset-relative path: the folder after "urdf_files",
// a harvested root with its first sub-folder, or the first segment.
std::string subsource(std::string_view rel);

// One geometry, link or joint as its table record (null geometry for none).
Json geom_record(const std::filesystem::path& urdf_path, const std::optional<Geometry>& g);
Json link_record(const ParsedRobot& robot, const Link& link, const std::string& source,
                 const std::filesystem::path& urdf_path);
// `links` by name (a later link of one name replaces an earlier one);
// `labels` the robot's README labels or nullptr.
struct LinkIndex {
  std::vector<std::pair<std::string, const Link*>> entries;
  const Link* find(std::string_view name) const;
};
LinkIndex index_links(const ParsedRobot& robot);
Json joint_record(const ParsedRobot& robot, const Joint& joint, const std::string& source,
                  const std::filesystem::path& urdf_path, const LinkIndex& links, const ReadmeLabels* labels);

// The README labels whose link target ends `rel` at a path-component
// boundary, the earliest such row winning; empty targets never match.
const ReadmeLabels* lookup_labels(const std::vector<std::pair<std::string, ReadmeLabels>>& label_map,
                                  std::string_view rel);

// The README with the large flat dataset's label table: README.md in
// "urdf_files_dataset-main" itself, else the first below it in path order.
std::optional<std::filesystem::path> find_dataset_readme(const std::filesystem::path& datasets_root);

// Walks table_source_dirs under the root and writes the three tables and the two
// report files into `out_dir` (created with its parents). Returns the
// statistics. Errors of file operations propagate; the report files are
// then left as they were.
// Each URDF that did not parse is added to `unparsed` when given, as its path
// from the datasets root and the parse error; each parsed URDF with mesh
// references that resolve_mesh does not find, to `unresolved` when given, as
// its path and those references (each once, in link order).
CorpusStats build_dataset(const std::filesystem::path& datasets_root, const std::filesystem::path& out_dir,
                          std::vector<std::pair<std::string, std::string>>* unparsed = nullptr,
                          std::vector<std::pair<std::string, std::vector<std::string>>>* unresolved = nullptr);

// A counter as a JSON object, keys in insertion order.
Json counter_json(const Counter& counter);

// The value summary of a list (n, min, median, max, mean); null when empty.
// NaN sorts last, so a "nan" limit cannot upset the sort.
Json summary(const std::vector<double>& xs);
// The 26-member analysis report and its Markdown form.
Json report(const CorpusStats& s);
std::string report_md(const Json& r);

// The command vantorel-corpus: exit status; output on `out`, usage errors on
// `err`.
int corpus_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::corpus
