/*
 * Derives an up direction by comparing the mean position of all parts with that of the parts hung
 * from the root by movable joints. The joints must first agree on one axle line; the offset
 * between the two means then loses its component along that axle and is normalised. A failed check
 * gives nullopt.
 */
#include "vantorel/orient/vehicle/axle_fallback.h"

#include <cmath>

#include "vantorel/orient/common.h"
#include "vantorel/orient/joint_axis.h"

namespace vantorel::orient {

std::optional<models::Vec3> wheel_axle_up_fallback(const std::vector<models::AssemblyPart>& parts,
                                                   const std::vector<models::JointPrediction>& joints) {
  using models::Vec3;
  const auto root = root_link_name(joints);
  if (!root) return std::nullopt;
  std::vector<const models::JointPrediction*> root_movable;
  for (const auto& j : joints) {
    if (j.parent == *root && is_movable(j.kind) && j.axis) root_movable.push_back(&j);
  }
  // Counted before unusable axes are dropped, so a zero axis still counts here and its child still
  // enters the wheel mean.
  if (root_movable.size() < 2) return std::nullopt;
  std::vector<Vec3> axes;
  for (const auto* j : root_movable) {
    if (auto u = detail::unit_if_usable(*j->axis)) axes.push_back(*u);
  }
  if (axes.empty()) return std::nullopt;
  const Vec3 ref = axes.front();
  for (const auto& a : axes) {
    if (!(std::abs(ref.dot(a)) > 0.95)) return std::nullopt;
  }

  // A part listed under two joints counts twice.
  Vec3 wheel_sum = Vec3::Zero();
  int wheels = 0;
  for (const auto* j : root_movable) {
    for (const auto& p : parts) {
      if (p.mesh.name != j->child || !detail::has_vertices(p)) continue;
      wheel_sum += detail::vertex_mean(p);
      ++wheels;
    }
  }
  Vec3 cent_sum = Vec3::Zero();
  int with_vertices = 0;
  for (const auto& p : parts) {
    if (!detail::has_vertices(p)) continue;
    cent_sum += detail::vertex_mean(p);
    ++with_vertices;
  }
  if (with_vertices == 0 || wheels == 0) return std::nullopt;

  const Vec3 assembly_centroid = cent_sum / with_vertices;
  const Vec3 wheel_mid = wheel_sum / wheels;
  Vec3 up_raw = assembly_centroid - wheel_mid;
  up_raw -= up_raw.dot(ref) * ref;
  const auto box = detail::vertex_box(parts);
  double range = (box->max - box->min).maxCoeff();
  // With all vertices at one point, n and range are both zero; a range of 1 makes the test below
  // reject that instead of dividing zero by zero.
  if (range == 0.0) range = 1.0;
  const double n = up_raw.norm();
  if (n < 0.04 * range) return std::nullopt;
  return Vec3(up_raw / n);
}

}  // namespace vantorel::orient
