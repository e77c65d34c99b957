/*
 * Decides whether a part is barred from being the root because it is a wheel. The name can settle
 * it at once; otherwise the part must pass the moment ratio, have an axle and be narrow enough
 * before its outline is measured. That axle then sets the plane in which the vertices are sorted
 * into sectors around their mean.
 */
#include "vantorel/features/wheelish.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/parts/wheels.h"

namespace vantorel::features {

bool is_round_about(const models::AssemblyPart& part, const models::Vec3& axle) {
  constexpr int kSectors = 24;
  constexpr Eigen::Index kMinVertices = 12;
  constexpr int kMinRimSectors = 12;
  const auto& v = part.mesh.vertices;
  // A vertex fills one sector, so fewer than 12 could never reach the 12 rim sectors required
  // below.
  if (v.rows() < kMinVertices) return false;
  // Non-finite coordinates cannot be judged: not round.
  if (!v.allFinite() || !axle.allFinite()) return false;
  const double len = axle.norm();
  // A zero axle stays zero, which makes every radius 0 and ends in false at the rmax check.
  const models::Vec3 a = len != 0.0 ? models::Vec3(axle / len) : axle;
  // Crossing with a nearly parallel axis would leave e1 almost zero, so an axle close to x takes y
  // instead.
  const models::Vec3 ref = std::abs(a.x()) < 0.9 ? models::Vec3(1, 0, 0) : models::Vec3(0, 1, 0);
  models::Vec3 e1 = a.cross(ref);
  if (const double n1 = e1.norm(); n1 != 0.0) e1 /= n1;
  const models::Vec3 e2 = a.cross(e1);
  const models::Vec3 centroid = v.colwise().mean().transpose();

  std::vector<double> radius(static_cast<std::size_t>(v.rows()));
  std::vector<int> sector(radius.size());
  double rmax = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const models::Vec3 d = v.row(i).transpose() - centroid;
    const models::Vec3 perp = d - d.dot(a) * a;
    const double x = perp.dot(e1);
    const double y = perp.dot(e2);
    const double r = std::hypot(x, y);
    const double theta = std::atan2(y, x);
    auto k = static_cast<int>((theta + std::numbers::pi) / (2.0 * std::numbers::pi) * kSectors);
    radius[static_cast<std::size_t>(i)] = r;
    // atan2 can return pi, which maps to 24; the wrap puts it in sector 0.
    sector[static_cast<std::size_t>(i)] = ((k % kSectors) + kSectors) % kSectors;
    // NaN never raises the maximum, as with max() over an array holding none.
    if (r > rmax) rmax = r;
  }
  if (!(rmax > 0.0)) return false;

  std::array<double, kSectors> rim{};
  for (std::size_t i = 0; i < radius.size(); ++i) {
    auto& slot = rim[static_cast<std::size_t>(sector[i])];
    // Only a sector's farthest vertex counts, so bore and centre vertices do not disturb a filled
    // rim.
    if (radius[i] > slot) slot = radius[i];
  }
  std::vector<double> kept;
  for (const double r : rim) {
    if (r > 0.3 * rmax) kept.push_back(r);
  }
  if (static_cast<int>(kept.size()) < kMinRimSectors) return false;
  double mean = 0.0;
  for (const double r : kept) mean += r;
  mean /= static_cast<double>(kept.size());
  double var = 0.0;
  for (const double r : kept) var += (r - mean) * (r - mean);
  const double cv = std::sqrt(var / static_cast<double>(kept.size())) / mean;
  return cv < 0.12;
}

bool is_wheelish_for_root(const models::AssemblyPart& part) {
  if (parts::is_wheel_name(part.mesh.name)) return true;
  try {
    if (parts::revolution_ratio(part) >= 0.12) return false;
    const auto axle = parts::wheel_axle(part);
    if (!axle) return false;
    const double radius = parts::wheel_radius(part, *axle);
    const double width = parts::axis_width(part, *axle);
    // Spheres, cubes and long cylinders pass the moment test too.
    if (!(radius > 0.0 && width < 1.2 * radius)) return false;
    // A square plate has equal moments about its two in-plane axes, so the moment test cannot tell
    // it from a disc; the outline has to.
    return is_round_about(part, *axle);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vantorel::features
