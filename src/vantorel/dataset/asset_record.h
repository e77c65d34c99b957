#pragma once
// One catalogued robot-description file: where it comes from, what it is,
// its licence and where that was found, a content hash for collapsing
// byte-identical copies, and light structure counts with quality flags.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/corpus/stats.h"
#include "vantorel/dataset/licenses.h"
#include "vantorel/util/json.h"

namespace vantorel::dataset {

struct AssetRecord {
  std::string id;        // source + "/" + repo + "/" + rel_path
  std::string source;    // dataset source (the dataset root's folder name)
  std::string repo;      // repository folder name within the source
  std::string path;      // the file's path as passed, "/"-separated
  std::string rel_path;  // relative to the repository root, "/"-separated
  std::string fmt;       // "urdf", "xacro", "sdf" or "mjcf"
  std::string kind;      // "robot", "object" or "world"
  std::string license = "unknown";
  std::string license_class = "unknown";
  std::string license_src = "";  // licence file name, "manifest.json", or empty
  std::string content_hash = "";  // SHA-1 of the file's bytes, lowercase hex
  std::optional<std::string> duplicate_of = std::nullopt;  // id of the canonical copy
  long n_links = 0;
  long n_joints = 0;
  corpus::Counter joint_types = {};  // type -> count, in first-occurrence order
  long n_inertial = 0;
  long n_mesh_refs = 0;
  long n_mesh_resolved = 0;
  bool needs_xacro_expansion = false;
  std::string parse_error = "";  // URDF parser error, first 120 characters

  bool is_unique() const { return !duplicate_of.has_value(); }
  bool operator==(const AssetRecord&) const = default;
};

// The twenty fields in declaration order (duplicate_of null when absent).
Json to_json(const AssetRecord& record);
// The inverse; throws nlohmann::json's errors for another shape.
void from_json(const Json& j, AssetRecord& record);

// Characters of a parser error kept in parse_error.
inline constexpr std::size_t PARSE_ERROR_CHARS = 120;

// One model file as its record, or nullopt when it is no model file (format
// "config") or its bytes cannot be read. `repo_root` is where rel_path is
// taken from (the file must lie below it, else std::invalid_argument) and
// where the licence walk-up stops; a walk-up that finds no class gives way to
// `license_hint` (from the download manifest, name and class as given).
// Object hints are looked for in the path below `dataset_root` (the parent of
// `repo_root` when not given). Parse failures land in the record, never in
// an exception. When `text` is given and a record is returned, it receives
// the file's decoded, line-normalised text, so a caller that looks at it too
// does not read the file again.
std::optional<AssetRecord> analyze_file(const std::filesystem::path& path, const std::string& source,
                                        const std::string& repo, const std::filesystem::path& repo_root,
                                        const std::optional<LicensePair>& license_hint = std::nullopt,
                                        const std::optional<std::filesystem::path>& dataset_root = std::nullopt,
                                        std::string* text = nullptr);

// `path` relative to `root` by components alone ("/"-separated); throws
// std::invalid_argument when it does not lie below (or at) `root`.
std::string relative_posix(const std::filesystem::path& path, const std::filesystem::path& root);
// The same as components (none for `root` itself).
std::vector<std::string> relative_parts(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace vantorel::dataset
