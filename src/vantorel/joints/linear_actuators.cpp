/*
 * Grounds cylinder bodies in two passes over the joints: the first gathers the slide axes under
 * each prismatic joint's parent, the second fixes inferred rotary joints whose child is such a
 * parent and whose axis runs along one of them.
 */
#include "vantorel/joints/linear_actuators.h"

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>

#include "vantorel/joints/demote.h"
#include "vantorel/joints/structural.h"
#include "vantorel/parts/axis_fit.h"

namespace vantorel::joints {
namespace {

constexpr double kParallelTolDeg = 15.0;
constexpr double kActuatorConfidence = 0.9;
constexpr std::array<std::string_view, 6> kInferredPrefixes = {"brep:", "geometric", "geom:",
                                                               "ml:",   "pattern:",  "corpus:"};

std::optional<models::Vec3> unit(const std::optional<models::Vec3>& v) {
  return v ? parts::unit_if_usable(*v) : std::nullopt;
}

}  // namespace

JointsAndNames demote_cylinder_bodies(const Parts& /*parts*/, Joints joints) {
  const double cos_tol = std::cos(kParallelTolDeg * std::numbers::pi / 180.0);
  // Filled completely before any joint is changed, since a ram may come later in the list than the
  // joint that carries its body.
  std::map<std::string, std::vector<models::Vec3>> rams;
  for (const auto& j : joints) {
    if (j.kind != models::JointKind::PRISMATIC) continue;
    if (const auto u = unit(j.axis)) rams[j.parent].push_back(*u);
  }
  std::vector<std::string> demoted;
  for (auto& j : joints) {
    if (!is_rotary(j.kind) || !j.axis || !starts_with_any(j.source, kInferredPrefixes)) continue;
    const auto axis = unit(j.axis);
    const auto it = rams.find(j.child);
    if (!axis || it == rams.end()) continue;
    for (const auto& r : it->second) {
      // The absolute value accepts opposite axes. The threshold is about 0.966: a 10 degree tilt
      // gives 0.985 and is demoted, a perpendicular pin gives 0 and stays.
      if (std::abs(axis->dot(r)) >= cos_tol) {
        demote_to_fixed(j, "actuator:cylinder-grounded", kActuatorConfidence);
        demoted.push_back(j.child);
        // One matching ram is enough; going on could list the same child twice.
        break;
      }
    }
  }
  return {std::move(joints), std::move(demoted)};
}

}  // namespace vantorel::joints
