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
inline constexpr std::array<std::string_view, 9> KINEMATIC_CODES = {
    "multiple_roots", "no_root",         "orphan_link",   "duplicate_link", "duplicate_joint",
    "dangling_parent", "dangling_child", "bad_mimic_ref", "zero_axis"};
bool is_kinematic_code(std::string_view code);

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

  // False when `xacro_error` holds text, when any finding carries a
  // kinematic code, or when an error finding has no applied repair of the
  // same target; true otherwise.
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
