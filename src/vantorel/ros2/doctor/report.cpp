/*
 * Sorts findings into the classes the verdict depends on, derives verdict and summary from the
 * findings and the repair log, and turns all of it into JSON. Nothing is cached: to_dict() calls
 * ok() and summary() anew and save() goes through to_dict(), so a saved verdict matches the lists
 * as they stand at that moment.
 */
#include "vantorel/ros2/doctor/report.h"

#include <algorithm>

#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::doctor {

bool is_kinematic_code(std::string_view code) {
  return std::find(KINEMATIC_CODES.begin(), KINEMATIC_CODES.end(), code) != KINEMATIC_CODES.end();
}

bool is_inertial_code(std::string_view code) {
  return std::find(INERTIAL_CODES.begin(), INERTIAL_CODES.end(), code) != INERTIAL_CODES.end();
}

// The pointer leads into `findings` and holds only while that vector lives unchanged; do not pass
// a temporary.
const Finding* no_robot_finding(const std::vector<Finding>& findings) {
  const auto found = std::ranges::find_if(
      findings, [](const Finding& f) { return f.code == NOT_A_ROBOT_CODE || f.code == NO_LINKS_CODE; });
  return found == findings.end() ? nullptr : &*found;
}

// The phrase counts only in an error, so a warning may quote it without failing the report. The
// message must contain the constant letter for letter.
bool is_non_finite(const Finding& finding) {
  return finding.code == NON_FINITE_CODE ||
         (finding.severity == "error" && finding.message.find(NON_FINITE_PHRASE) != std::string::npos);
}

bool is_absurd(const Finding& finding) {
  return finding.code == ABSURD_CODE ||
         (finding.severity == "error" && finding.message.find(ABSURD_PHRASE) != std::string::npos);
}

bool is_movable_type(std::string_view type) {
  return type == "revolute" || type == "prismatic" || type == "continuous";
}

Json Finding::to_dict() const {
  return Json{{"severity", severity},
              {"category", category},
              {"code", code},
              {"target", target ? Json(*target) : Json(nullptr)},
              {"message", message}};
}

Json RepairAction::to_dict() const {
  return Json{{"target", target}, {"action", action}, {"applied", applied}, {"detail", detail}};
}

// An empty report is ok. Otherwise the first finding that blocks or stays unanswered decides.
bool DoctorReport::ok() const {
  // An error that is present but empty counts as none.
  if (xacro_error && !xacro_error->empty()) return false;
  for (const Finding& f : findings) {
    // A kinematic fault stays in the fixed file: a robot that holds one is
    // not usable as it stands, whoever resolves it.
    if (is_kinematic_code(f.code) || is_non_finite(f) || is_absurd(f) ||
        std::ranges::find(UNANSWERED_CODES, f.code) != UNANSWERED_CODES.end()) {
      return false;
    }
    // Reached only after the codes above, which fail the report even as a warning.
    if (f.severity != "error") continue;
    const bool inertial = is_inertial_code(f.code);
    // An error without a target can never be addressed. For a "bad_mass" on "arm", an applied
    // "add_collision_hull" on "arm" is not enough; for an error that is not inertial, any applied
    // repair on the same target is.
    const bool addressed = f.target && std::any_of(repairs.begin(), repairs.end(), [&](const RepairAction& r) {
                             return r.applied && r.target == *f.target && (!inertial || r.action == "recompute_inertia");
                           });
    if (!addressed) return false;
  }
  return true;
}

std::string DoctorReport::summary() const {
  const auto count = [](const auto& items, const auto& pred) {
    return std::to_string(std::count_if(items.begin(), items.end(), pred));
  };
  // "info" findings enter the total only, so error and warning counts may add up to less. Every
  // entry not applied counts as proposed, failed repairs included.
  return std::to_string(findings.size()) + " finding(s) (" +
         count(findings, [](const Finding& f) { return f.severity == "error"; }) + " error, " +
         count(findings, [](const Finding& f) { return f.severity == "warning"; }) + " warning) -- " +
         count(repairs, [](const RepairAction& r) { return r.applied; }) + " repair(s) applied, " +
         count(repairs, [](const RepairAction& r) { return !r.applied; }) + " proposed for human review";
}

Json DoctorReport::to_dict() const {
  Json found = Json::array();
  for (const Finding& f : findings) found.push_back(f.to_dict());
  Json repaired = Json::array();
  for (const RepairAction& r : repairs) repaired.push_back(r.to_dict());
  // Absent optionals are written as null, so the set of keys stays the same for every run.
  return Json{{"source", source},
              {"robot_name", robot_name},
              {"was_xacro", was_xacro},
              {"xacro_error", xacro_error ? Json(*xacro_error) : Json(nullptr)},
              {"findings", std::move(found)},
              {"repairs", std::move(repaired)},
              {"fixed_urdf_path", fixed_urdf_path ? Json(fixed_urdf_path->string()) : Json(nullptr)},
              {"sim_check", sim_check ? *sim_check : Json(nullptr)},
              {"ok", ok()},
              {"summary", summary()}};
}

std::filesystem::path DoctorReport::save(const std::filesystem::path& path) const {
  const std::string text = util::json_dumps(to_dict(), {.indent = 2});
  util::write_file_atomic(path, text);
  return path;
}

}  // namespace vantorel::ros2::doctor
