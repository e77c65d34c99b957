#pragma once
// The doctor's records: an audit finding, a repair-log entry and the report
// of one run, which a run returns and saves as <robot>.doctor_report.json.
// Consumers select findings by `code` and `target`, never by the wording of
// `message`; the verdict `ok` matches error findings to applied repairs by
// the exact target text.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ros2::doctor {

// Findings whose fix would change what the robot's kinematics mean: only
// ever proposed to a person, never repaired, so a report that holds one is
// not ok.
inline constexpr std::array<std::string_view, 11> KINEMATIC_CODES = {
    "multiple_roots",  "no_root",        "multiple_parents", "kinematic_loop", "orphan_link", "duplicate_link",
    "duplicate_joint", "dangling_parent", "dangling_child",  "bad_mimic_ref",  "zero_axis"};
bool is_kinematic_code(std::string_view code);

// Findings about a link's inertial. The inertia repair recomputes only the
// inertial of a link that holds one (a link without keeps what its author
// wrote), and only that recompute addresses them: a collision hull added to
// the same link leaves a bad mass as bad as it was.
inline constexpr std::array<std::string_view, 5> INERTIAL_CODES = {
    "missing_inertial", "bad_mass", "missing_inertia_tensor", "placeholder_inertia", "invalid_inertia_tensor"};
bool is_inertial_code(std::string_view code);

// A number that is not finite where an engine reads one: no repair has one
// right value for it, so a report that holds one is not ok. A mass that is
// not finite keeps its "bad_mass" code (the inertia repair estimates one)
// and says NON_FINITE_PHRASE: the estimate is a guess, not the author's mass.
inline constexpr std::string_view NON_FINITE_CODE = "non_finite_value";
inline constexpr std::string_view NON_FINITE_PHRASE = "not a finite number";

// A finite number past the shared ceilings (ceilings.h) or of a sign no
// robot has (a 1e30 m origin, a negative damping): as with a non-finite one,
// no repair knows the value meant, so a report that holds one is not ok. A
// mass or tensor of a link with geometry keeps its inertial code and says
// ABSURD_PHRASE.
inline constexpr std::string_view ABSURD_CODE = "absurd_value";
inline constexpr std::string_view ABSURD_PHRASE = "past the ceiling of";
// A joint bound past any travel: the usual way to write no bound, a warning.
inline constexpr std::string_view UNBOUNDED_CODE = "unbounded_limit";
// A mesh the fixed file names but does not carry (no searched folder holds
// it, or it is no mesh file the simulators read): the link's geometry is
// gone and no repair can supply it, so a report that holds one is not ok.
inline constexpr std::string_view MISSING_MESH_CODE = "missing_mesh";
// A revolute or prismatic joint without a <limit>: the URDF parser ROS
// reads it with (urdfdom) refuses the whole file, and no repair knows the
// travel the author meant, so a report that holds one is not ok.
inline constexpr std::string_view MISSING_LIMIT_CODE = "missing_limit";
// A document whose element is not <robot> (an SDF or MJCF file under a URDF
// name), and a <robot> that holds no <link>: no URDF reader takes either,
// and no repair makes a robot of it, so a report that holds one is not ok.
inline constexpr std::string_view NOT_A_ROBOT_CODE = "not_a_robot";
inline constexpr std::string_view NO_LINKS_CODE = "no_links";
// The codes above that no repair answers, whatever else it did on their
// target.
inline constexpr std::array<std::string_view, 4> UNANSWERED_CODES = {MISSING_MESH_CODE, MISSING_LIMIT_CODE,
                                                                     NOT_A_ROBOT_CODE, NO_LINKS_CODE};

// The joint types that move ("floating" and "planar" do not count here).
bool is_movable_type(std::string_view type);

// What a link or joint is called in targets and messages: its name, or
// "<unnamed>" when the attribute is missing or empty.
inline constexpr std::string_view UNNAMED = "<unnamed>";
inline constexpr std::string_view ROBOT_TARGET = "<robot>";

struct Finding {
  std::string severity;  // "error", "warning" or "info"
  std::string category;  // "structural", "physical" or "sim_readiness"
  std::string code;
  // The raw name for the duplicate findings (absent when the attribute is),
  // else a label or "<robot>".
  std::optional<std::string> target;
  std::string message;
  // {"severity", "category", "code", "target" (null when absent), "message"}.
  Json to_dict() const;
  bool operator==(const Finding&) const = default;
};

// The first finding saying the document holds no robot (NOT_A_ROBOT_CODE or
// NO_LINKS_CODE), or null: such a document is given no robot name and
// nothing else is made from it.
const Finding* no_robot_finding(const std::vector<Finding>& findings);

// A finding of the non-finite code, or an error that says NON_FINITE_PHRASE.
bool is_non_finite(const Finding& finding);
// A finding of the absurd code, or an error that says ABSURD_PHRASE.
bool is_absurd(const Finding& finding);

struct RepairAction {
  std::string target;
  std::string action;  // e.g. "recompute_inertia"; a proposal is "proposed:<code>"
  bool applied = false;  // true only when the tree was changed
  std::string detail = "";
  // {"target", "action", "applied", "detail"}.
  Json to_dict() const;
  bool operator==(const RepairAction&) const = default;
};

struct DoctorReport {
  std::string source;
  std::string robot_name = "";
  bool was_xacro = false;
  // Why the run stopped before it had a parsed tree (expansion or parse).
  std::optional<std::string> xacro_error = std::nullopt;
  std::vector<Finding> findings = {};
  std::vector<RepairAction> repairs = {};
  std::optional<std::filesystem::path> fixed_urdf_path = std::nullopt;
  // The physics screen of the fixed file; never holds a bare NaN or
  // infinity (see doctor.h).
  std::optional<Json> sim_check = std::nullopt;
  // Why MuJoCo is not handed the fixed file (mujoco_size_refusal of the
  // fixed tree), for the formats written from it; not saved.
  std::optional<std::string> mujoco_refusal = std::nullopt;
  // What the commands say beside the report, on standard error, about the
  // fixed file (immovable_joint_warnings, unsized_collision_warnings); no
  // finding, not saved.
  std::vector<std::string> warnings = {};

  // False when `xacro_error` holds text, when any finding carries a
  // kinematic code, a non-finite or an absurd number or one of the
  // UNANSWERED_CODES, or
  // when an error finding has no applied repair of the same target (for an
  // inertial code, an applied "recompute_inertia"); true otherwise.
  bool ok() const;
  // "<N> finding(s) (<E> error, <W> warning) -- <A> repair(s) applied, <P>
  // proposed for human review".
  std::string summary() const;
  // The ten keys "source" ... "sim_check", "ok", "summary", in that order.
  Json to_dict() const;
  // Writes to_dict() as two-blank-indented, pure-ASCII JSON without a final
  // line feed to `path` (its folder must exist) and returns the path. The
  // whole text is made before the file is touched.
  std::filesystem::path save(const std::filesystem::path& path) const;
};

}  // namespace vantorel::ros2::doctor
