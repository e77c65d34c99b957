/*
 * Turns the dataset catalogue into the JSON index of robots, with one row for each permissively
 * licensed, non-duplicate URDF or xacro record whose file can be expanded, parsed and checked. The
 * command reads its options and calls the build, which filters the records, asks index_one for
 * each row and counts the reasons for those it drops. An unusable robot file is skipped and
 * counted, while a malformed catalogue throws and ends the build. When package services are given,
 * they are installed for the checkout before the first file is expanded.
 */
#include "vantorel/retrieval/build_file_index.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include "vantorel/corpus/command_line.h"
#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/retrieval/drive_type.h"
#include "vantorel/retrieval/signature.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;
namespace mfu = ros2::model_from_urdf;

constexpr const char* kPrefix = "[build_file_index] ";

// Why a candidate is skipped, as the summary line counts it.
constexpr const char* kNoFile = "with no file inside the checkout";
// Each text follows its count in the summary, as in "3 not UTF-8", and is also the key the counts
// are grouped by, so two equal texts would be counted as one reason.
constexpr const char* kNotUtf8 = "not UTF-8";
constexpr const char* kNotExpanded = "whose xacro did not expand";
constexpr const char* kNotXml = "not well-formed XML";
constexpr const char* kFloatingJoint = "with a floating joint";
constexpr const char* kJointRefused = "with a joint the joint reader refuses";
constexpr const char* kEmpty = "with neither joints nor links";
constexpr const char* kUndeclaredLink = "with a joint naming a link it does not declare";

// A member as Python's dict.get reads it: absent is null.
const Json& member(const Json& record, const char* key) {
  // The null is static so that a reference to it can be returned. Otherwise the result points into
  // the record and is valid only as long as the record is.
  static const Json kNull = nullptr;
  const auto it = record.find(key);
  return it == record.end() ? kNull : *it;
}

// Absent and null both read as empty text. Any other non-text value throws, and index_one lets
// that through, so it ends the build instead of skipping the record.
std::string text_member(const Json& record, const char* key) {
  const Json& value = member(record, key);
  if (value.is_null()) return "";
  if (!value.is_string()) throw std::invalid_argument(std::string("catalogue record's '") + key + "' is not a text");
  return value.get<std::string>();
}

// The record's file, or none when its path leaves the checkout root
// (compared by text: the dataset roots below it may be links elsewhere).
std::optional<fs::path> record_file(const std::string& path, const fs::path& repo_root) {
  std::string relative = path;
  if (fs::path(path).is_absolute()) {
    // With the root /work, /work/datasets/a.urdf becomes datasets/a.urdf. A path outside the root
    // comes out with a leading ".." and is left to the containment check below.
    const fs::path rel = fs::path(path).lexically_normal().lexically_relative(fs::absolute(repo_root).lexically_normal());
    if (rel.empty()) return std::nullopt;
    relative = rel.generic_string();
  }
  try {
    const fs::path inside = util::contained_path(repo_root, relative);
    // An absolute path is returned as the catalogue spells it; the contained path serves only
    // relative ones.
    return fs::path(path).is_absolute() ? fs::path(path) : inside;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

fs::path default_repo_root() {
  // A variable set to the empty string counts as unset, and the working directory is then read at
  // the time of the call.
  const std::optional<std::string> root = util::get_env("VANTOREL_REPO_ROOT");
  if (root && !root->empty()) return *root;
  return fs::current_path();
}

fs::path default_catalog() { return default_repo_root() / "out" / "dataset_catalog" / "catalog.json"; }

fs::path default_index_path() { return util::package_data_path("retrieval/urdf_index.json"); }

// An absent member reads as null, so a record without a kind, licence class or format fails, while
// one without duplicate_of passes as an original.
bool is_candidate(const Json& record) {
  if (member(record, "kind") != "robot") return false;
  if (member(record, "license_class") != "permissive") return false;
  if (!member(record, "duplicate_of").is_null()) return false;
  const Json& fmt = member(record, "fmt");
  return fmt == "urdf" || fmt == "xacro";
}

std::vector<fs::path> mesh_roots(const fs::path& file, const fs::path& repo_root, const std::string& repo,
                                 const std::string& rel_path) {
  const fs::path datasets = repo_root / "datasets";
  // contained_path throws std::invalid_argument when the repository name leads out of datasets,
  // and index_one turns that into a skip.
  std::vector<fs::path> roots = {file.parent_path(), file.parent_path().parent_path(),
                                 repo.empty() ? datasets : util::contained_path(datasets, repo)};
  // Folders are compared in normalised form but stored as given, so another spelling of a listed
  // folder is not added again.
  const auto add = [&](const fs::path& folder) {
    const fs::path normal = folder.lexically_normal();
    for (const fs::path& root : roots) {
      if (root.lexically_normal() == normal) return;
    }
    roots.push_back(folder);
  };
  // The folder `levels` components above the file, when that is where
  // rel_path's components lead.
  const fs::path rel = fs::path(rel_path).lexically_normal();
  fs::path repository = file.lexically_normal();
  bool matches = !rel_path.empty() && rel.is_relative();
  // Walks rel_path from its last component upwards, stripping one folder per match. For
  // datasets/acme/arm/urdf/a.urdf and rel_path urdf/a.urdf it strips a.urdf and urdf and leaves
  // datasets/acme/arm. The first mismatch clears matches, and the result is then not used.
  for (auto it = rel.end(); matches && it != rel.begin();) {
    --it;
    matches = repository.filename() == *it;
    repository = repository.parent_path();
  }
  const fs::path datasets_normal = fs::absolute(datasets).lexically_normal();
  // True only strictly below datasets: the folder itself compares as "." and anything outside
  // starts with "..". The test is on text, so links are not followed.
  const auto inside_datasets = [&](const fs::path& folder) {
    const fs::path up = fs::absolute(folder).lexically_normal().lexically_relative(datasets_normal);
    return !up.empty() && up != "." && *up.begin() != "..";
  };
  // For datasets/acme/arm this adds arm and then acme. For datasets/arm the parent is datasets
  // itself, which fails the test and is added last anyway.
  if (matches && inside_datasets(repository)) {
    add(repository);
    if (inside_datasets(repository.parent_path())) add(repository.parent_path());
  }
  add(datasets);
  return roots;
}

// The checks run in a fixed order and the first to fail gives the reason, so a file with several
// problems is counted once. why_skipped may be null and is written only on a skip.
std::optional<Json> index_one(const Json& record, const fs::path& repo_root, const FileIndexServices& services,
                              std::string* why_skipped) {
  const auto skipped = [&](const char* why) -> std::optional<Json> {
    if (why_skipped != nullptr) *why_skipped = why;
    return std::nullopt;
  };
  // A missing path throws here, unlike the members read through member().
  const Json& path_value = record.at("path");
  if (!path_value.is_string()) throw std::invalid_argument("catalogue record's 'path' is not a text");
  const std::optional<fs::path> file = record_file(path_value.get<std::string>(), repo_root);
  std::error_code ec;
  // With the error code, a file system error reads as "not a regular file" and the record is
  // skipped instead of the build ending.
  if (!file || !fs::is_regular_file(*file, ec)) return skipped(kNoFile);
  const std::string repo = text_member(record, "repo");
  std::vector<fs::path> roots;
  try {
    // A rel_path that is not text is treated as absent, which only leaves out the repository
    // folders derived from it.
    const Json& rel_path = member(record, "rel_path");
    roots = mesh_roots(*file, repo_root, repo, rel_path.is_string() ? rel_path.get<std::string>() : "");
  } catch (const std::invalid_argument&) {
    return skipped(kNoFile);  // a repository name that leaves datasets/
  }

  dataset::XacroResult expanded;
  try {
    // Without package services the expansion gets an empty package map.
    expanded = dataset::expand_xacro_if_needed(*file, services.engine,
                                               services.packages ? services.packages->packages() : dataset::PackageMap{});
  } catch (const dataset::NotUtf8Error&) {
    return skipped(kNotUtf8);
  }
  if (expanded.error) return skipped(kNotExpanded);
  xml::Element root;
  try {
    root = xml::parse(expanded.urdf_text);
  } catch (const xml::ParseError&) {
    return skipped(kNotXml);
  }
  mfu::Joints joints;
  try {
    joints = mfu::joints_from_urdf(root);
  } catch (const std::exception&) {
    // The exception is not examined, so the joints are searched again for the reason. A file with
    // a floating joint is counted under it even if the reader refused another joint.
    const bool floating = std::ranges::any_of(root.children, [](const xml::Element& el) {
      return el.tag == "joint" && el.get("type") != nullptr && *el.get("type") == "floating";
    });
    return skipped(floating ? kFloatingJoint : kJointRefused);
  }
  // Only links directly under the root element are collected. One without a name is stored as the
  // empty name, so it still keeps the file from counting as empty.
  std::set<std::string> links;
  for (const xml::Element& el : root.children) {
    if (el.tag == "link") links.insert(el.get("name") != nullptr ? *el.get("name") : "");
  }
  if (joints.empty() && links.empty()) return skipped(kEmpty);
  // A file with links and no joints passes this loop untouched and is indexed.
  for (const auto& j : joints) {
    if (links.count(j.parent) == 0 || links.count(j.child) == 0) return skipped(kUndeclaredLink);
  }

  // The order is fixed by the data: the signature gives the robot class, the class feeds the drive
  // type, and the drive type feeds the dimensions.
  const Signature sig = signature(root, joints, repo);
  const std::string drive_type = classify_drive_type(root, joints, sig.robot_class);
  const Json measured = dims(root, joints, drive_type, mfu::MeshSearch{roots, true});
  // Catalogue values are copied as they stand, null when absent, and the path keeps the
  // catalogue's spelling, not the resolved one.
  return Json{{"repo", member(record, "repo")},
              {"rel_path", member(record, "rel_path")},
              {"path", path_value},
              {"license", member(record, "license")},
              {"license_class", member(record, "license_class")},
              {"drive_type", drive_type},
              {"dof", sig.dof},
              {"type_hist", sig.type_hist},
              {"tokens", sig.tokens},
              {"robot_class", sig.robot_class},
              {"dims", measured}};
}

Json build_file_index(const fs::path& catalog_path, const fs::path& repo_root, std::ostream& out,
                      const FileIndexServices& services) {
  if (services.packages != nullptr) services.packages->install(repo_root, services.engine);
  const Json catalog = util::json_loads(util::read_text_file(catalog_path));
  if (!catalog.is_array()) throw std::invalid_argument("the catalogue " + catalog_path.string() + " is not a JSON array");
  Json rows = Json::array();
  long candidates = 0, skipped = 0;
  std::vector<std::pair<std::string, long>> reasons;  // in the order first met
  for (const Json& record : catalog) {
    if (!record.is_object()) throw std::invalid_argument("a catalogue record is not a JSON object");
    if (!is_candidate(record)) continue;
    ++candidates;
    std::string why;
    if (auto row = index_one(record, repo_root, services, &why)) {
      rows.push_back(std::move(*row));
      continue;
    }
    ++skipped;
    const auto known = std::ranges::find(reasons, why, &std::pair<std::string, long>::first);
    if (known == reasons.end()) {
      reasons.emplace_back(why, 1);
    } else {
      ++known->second;
    }
  }
  std::string said;
  // Two skips of one kind and one of another give " (2 not UTF-8, 1 with a floating joint"; the
  // closing bracket is added on printing. With no skips the text stays empty and no brackets
  // appear.
  for (const auto& [why, n] : reasons) said += (said.empty() ? " (" : ", ") + std::to_string(n) + " " + why;
  out << kPrefix << candidates << " permissive candidates, " << rows.size() << " indexed, " << skipped << " skipped"
      << (said.empty() ? "" : said + ")") << "\n"
      << std::flush;
  // The count is taken before the rows are moved into the result.
  const std::size_t n = rows.size();
  return Json{{"version", 1}, {"n_robots", n}, {"robots", std::move(rows)}};
}

std::string index_text(const Json& index) { return util::json_dumps(index, {.indent = 1}); }

int build_file_index_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
                          const FileIndexServices& services) {
  int status = 0;
  const auto options = corpus::parse_options(
      "vantorel-build-file-index", "Build the file-backed retrieval index (urdf_index.json) from the dataset catalog.",
      {{.name = "--catalog", .help = "the dataset catalogue to read", .default_value = default_catalog().string()},
       {.name = "--repo-root",
        .help = "the checkout root that record paths are resolved against",
        .default_value = default_repo_root().string()},
       {.name = "--out", .help = "where the index is written", .default_value = default_index_path().string()}},
      argv, out, err, status);
  // When parsing yields no options, status already holds the exit code to return.
  if (!options) return status;
  const std::string& catalog = options->value("--catalog");
  std::error_code ec;
  if (!fs::exists(catalog, ec)) {
    out << kPrefix << "catalog not found: " << catalog << " -- run vantorel-catalog first\n" << std::flush;
    return 1;
  }
  const Json index = build_file_index(catalog, options->value("--repo-root"), out, services);
  const fs::path target = options->value("--out");
  // A bare file name such as index.json has an empty parent path, so there is no folder to create.
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  // Nothing is written until the build has finished, so a build that throws leaves an earlier
  // index as it was.
  util::write_file_atomic(target, index_text(index));
  out << kPrefix << index.at("n_robots").get<long>() << " robots -> " << options->value("--out") << "\n" << std::flush;
  return 0;
}

}  // namespace vantorel::retrieval
