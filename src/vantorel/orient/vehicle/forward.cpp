#include "vantorel/orient/vehicle/forward.h"

#include <cmath>
#include <map>
#include <numbers>

#include <Eigen/Geometry>

#include "vantorel/joints/wheel_detection.h"

namespace vantorel::orient {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// An axle lies along a horizontal world axis when it is within 45 degrees
// of it; a wheel on a steep axle is no wheel to lay the frame by.
constexpr double kAlongCos = 0.7071067811865476;

std::optional<Vec3> unit_axis(const JointPrediction& joint) {
  if (!joint.axis) return std::nullopt;
  const double n = joint.axis->norm();
  if (!(n > 1e-12) || !joint.axis->allFinite()) return std::nullopt;
  return Vec3(*joint.axis / n);
}

// A joint about the vertical that turns a wheel hung from it: a knuckle, or
// a caster's swivel.
bool turns_about_up(const JointPrediction& joint) {
  if (joint.kind != JointKind::REVOLUTE && joint.kind != JointKind::CONTINUOUS) return false;
  const auto axis = unit_axis(joint);
  return axis && std::abs(axis->z()) >= kAlongCos;
}

Rotation quarter_turn(double sign) {
  return Eigen::AngleAxisd(sign * std::numbers::pi / 2.0, Vec3::UnitZ()).toRotationMatrix();
}

}  // namespace

std::optional<Rotation> forward_turn(const std::vector<JointPrediction>& joints, const std::set<std::string>& drive_wheels) {
  std::map<std::string, const JointPrediction*> into;
  for (const auto& joint : joints) into.emplace(joint.child, &joint);
  double along_x = 0.0;
  double along_y = 0.0;
  // Where the steered wheels stand along the input's y, and the others.
  double steered_y = 0.0, other_y = 0.0;
  int steered = 0, others = 0;
  for (const auto& joint : joints) {
    if (!drive_wheels.count(joint.child)) continue;
    const auto axis = unit_axis(joint);
    if (!axis || std::abs(axis->z()) > kAlongCos) continue;
    along_x += std::abs(axis->x());
    along_y += std::abs(axis->y());
    const auto knuckle = into.find(joint.parent);
    const bool is_steered = knuckle != into.end() && turns_about_up(*knuckle->second) &&
                            !knuckle->second->source.starts_with(joints::CASTER_SWIVEL_SOURCE);
    (is_steered ? steered_y : other_y) += joint.origin_xyz.y();
    ++(is_steered ? steered : others);
  }
  if (!(along_x > along_y)) return std::nullopt;
  // +90° takes the input's -y to +x; a steered axle at larger y than the
  // others is the front, so -90° brings it there.
  const bool steered_at_plus_y = steered > 0 && others > 0 && steered_y / steered > other_y / others;
  return quarter_turn(steered_at_plus_y ? -1.0 : 1.0);
}

std::vector<std::string> roll_wheels_forward(std::vector<JointPrediction>& joints, const std::set<std::string>& wheels) {
  std::set<std::string> carriers;
  for (const auto& joint : joints) {
    if (wheels.count(joint.child)) carriers.insert(joint.parent);
  }
  std::vector<std::string> turned;
  for (auto& joint : joints) {
    if (joints::detail::is_protected_source(joint.source)) continue;
    const auto axis = unit_axis(joint);
    if (!axis) continue;
    const bool backward_wheel = wheels.count(joint.child) && std::abs(axis->y()) >= kAlongCos && axis->y() < 0.0;
    const bool steers_right = carriers.count(joint.child) && turns_about_up(joint) && axis->z() < 0.0;
    if (!backward_wheel && !steers_right) continue;
    joint.axis = -*joint.axis;
    if (joint.limits) joint.limits = std::pair(-joint.limits->second, -joint.limits->first);
    turned.push_back(joint.child);
  }
  return turned;
}

}  // namespace vantorel::orient
