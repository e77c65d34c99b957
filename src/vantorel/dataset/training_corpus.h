#pragma once
// The training corpus from the catalogue: one row per unique robot
// (robots.jsonl) and one per kept joint (joints.jsonl), each with its licence
// class, robot class and name tokens, and build_report.json. With
// permissive_only nothing but rows of class "permissive" is written, the gate
// for models that are shipped.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/corpus/stats.h"
#include "vantorel/util/json.h"

namespace vantorel::dataset {

// Joint types that are kept, in order; every other type is dropped.
inline constexpr std::array<std::string_view, 8> KEEP_TYPES = {"revolute", "continuous", "prismatic", "fixed",
                                                               "spherical", "floating",  "planar",    "screw"};
// Limit values of this magnitude or more are placeholders.
inline constexpr double LIMIT_SENTINEL = 1000000.0;
// A first classification below this confidence is retried with link names.
inline constexpr double CLASS_CONFIDENCE_FLOOR = 0.6;

// Degrees of freedom of a robot's kept joints (movable: revolute, prismatic
// and continuous together).
struct Dof {
  long movable = 0;
  long revolute = 0;
  long prismatic = 0;
  long continuous = 0;
  bool operator==(const Dof&) const = default;
};

struct RobotClass {
  std::string name;  // "other" for no class
  double confidence = 0.0;
  bool operator==(const RobotClass&) const = default;
};

// The robot classifier, by name tokens and degrees of freedom.
using ClassifyRobot = std::function<RobotClass(const std::vector<std::string>& tokens, const Dof& dof)>;

// The shared robot classifier (schema::classify_robot) over the tokens and
// the DOF signature.
ClassifyRobot default_classify_robot();

struct CorpusReport {
  long robots = 0;
  long joints = 0;
  long skipped_dupes = 0;
  long skipped_nonpermissive = 0;
  long parse_empty = 0;
  long skipped_needs_xacro = 0;  // xacro sources, which only their expansion can give rows
  corpus::Counter by_format;  // first-counted order
  corpus::Counter by_license;
  corpus::Counter by_class;
  corpus::Counter by_joint_type;
  long limits_present = 0;
  long effort_present = 0;
  long velocity_present = 0;
  bool operator==(const CorpusReport&) const = default;
};

Json to_json(const CorpusReport& report);

// The tokens of each name in turn (absent or empty names give none), repeats
// kept.
std::vector<std::string> tokenize_names(const std::vector<std::optional<std::string>>& names);

// lower, upper, effort, velocity (in that order) that are finite numbers of
// magnitude below LIMIT_SENTINEL, as reals; nullopt when none survive or
// `lim` is no non-empty object.
std::optional<Json> clean_limit(const Json& lim);

// Reads `catalog_path` (strict UTF-8 JSON array; errors propagate before
// `out_dir` is touched), writes joints.jsonl, robots.jsonl and
// build_report.json into `out_dir` and returns the report. A failure while
// rows are written leaves the rows so far and no report.
CorpusReport build_training_corpus(const std::filesystem::path& catalog_path, const std::filesystem::path& out_dir,
                                   bool permissive_only = false,
                                   const ClassifyRobot& classify = default_classify_robot());

}  // namespace vantorel::dataset
