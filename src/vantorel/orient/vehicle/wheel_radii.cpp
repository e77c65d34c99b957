/*
 * Measures how far the named wheels reach from their axles and uses that to choose between a
 * fitted up direction and a nearby world axis. Radii come first, from vertices and joint axes. A
 * wheel's contact height is then its vertex mean along up less its radius, and the gap between the
 * highest and lowest contact tells how level the wheels stand. The choice between directions rests
 * on comparing those gaps.
 */
#include "vantorel/orient/vehicle/wheel_radii.h"

#include <algorithm>
#include <limits>

#include "vantorel/parts/wheels.h"
#include "vantorel/orient/common.h"
#include "vantorel/orient/long_axis.h"

namespace vantorel::orient {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool allclose(const models::Vec3& a, const models::Vec3& b) {
  return ((a - b).cwiseAbs().array() <= 1e-8 + 1e-5 * b.cwiseAbs().array()).all();
}

// wheel_contact_spread with each wheel's radius taken from `radii` (zero
// when it has none there).
double contact_spread(const std::vector<models::AssemblyPart>& parts, const std::set<std::string>& wheel_names,
                      const std::map<std::string, double>& radii, const models::Vec3& up) {
  const double n = up.norm();
  // A near-zero up has no direction to measure along; infinity marks the spread as unmeasurable.
  if (n < 1e-9) return kInf;
  const models::Vec3 u = up / n;
  double lo = kInf;
  double hi = -kInf;
  int count = 0;
  for (const auto& p : parts) {
    if (!wheel_names.count(p.mesh.name) || !detail::has_vertices(p)) continue;
    const auto it = radii.find(p.mesh.name);
    const double h = detail::vertex_mean(p).dot(u) - (it != radii.end() ? it->second : 0.0);
    lo = std::min(lo, h);
    hi = std::max(hi, h);
    ++count;
  }
  // A single wheel would give a spread of 0 and look perfectly level, so it counts as unmeasurable
  // too. Centres at 0.30 and 0.32 with radii of 0.30 give 0.02.
  return count < 2 ? kInf : hi - lo;
}

}  // namespace

std::map<std::string, double> wheel_radii(const std::vector<models::AssemblyPart>& parts,
                                          const std::vector<models::JointPrediction>& joints,
                                          const std::set<std::string>& wheel_names) {
  std::map<std::string, models::Vec3> axis_of;
  for (const auto& j : joints) {
    if (j.axis) axis_of[j.child] = *j.axis;
  }
  std::map<std::string, double> radii;
  for (const auto& p : parts) {
    if (!wheel_names.count(p.mesh.name) || !detail::has_vertices(p)) continue;
    models::Vec3 a = models::Vec3::Zero();
    if (auto it = axis_of.find(p.mesh.name); it != axis_of.end()) a = detail::unit_if_usable(it->second).value_or(a);
    // A zero axis measures from the vertex mean itself.
    const double best = parts::wheel_radius(p, a);
    radii[p.mesh.name] = best;
  }
  return radii;
}

double wheel_contact_spread(const std::vector<models::AssemblyPart>& parts,
                            const std::vector<models::JointPrediction>& joints,
                            const std::set<std::string>& wheel_names, const models::Vec3& up) {
  return contact_spread(parts, wheel_names, wheel_radii(parts, joints, wheel_names), up);
}

models::Vec3 prefer_canonical_up(const models::Vec3& up, const std::vector<models::AssemblyPart>& parts,
                                 const std::vector<models::JointPrediction>& joints,
                                 const std::set<std::string>& wheel_names) {
  const models::Vec3 canon = snap_to_canonical(up, 25.0);
  // When the snapped axis equals up within tolerance there is nothing to choose, so the radii need
  // not be measured.
  if (allclose(canon, up)) return up;
  // The radii do not depend on the direction: measured once for both spreads.
  const auto radii = wheel_radii(parts, joints, wheel_names);
  const double can_spread = contact_spread(parts, wheel_names, radii, canon);
  double largest = 0.0;
  for (const auto& [name, r] : radii) largest = std::max(largest, r);
  const double diameter = radii.empty() ? 0.0 : 2.0 * largest;
  // Good enough in absolute terms, even if up is more level: with a fraction of a quarter and a
  // largest radius of 0.1, a spread up to 0.05 is accepted.
  if (diameter > 0.0 && can_spread <= UPRIGHT_SPREAD_FRACTION * diameter) return canon;
  // A tie goes to the world axis, including when both spreads are infinite because fewer than two
  // wheels can be measured.
  if (can_spread <= contact_spread(parts, wheel_names, radii, up)) return canon;
  return up;
}

}  // namespace vantorel::orient
