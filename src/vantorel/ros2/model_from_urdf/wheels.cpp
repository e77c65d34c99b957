/*
 * Recognises two wheel layouts in a robot model and measures them. The differential-drive detector
 * takes continuous joints that belong to no caster and splits them by the sign of their lateral
 * position, while the Ackermann detector takes four joints with wheel names and splits them by x,
 * then y. Both read link poses at rest and take one wheel radius from a collision cylinder, and
 * both answer nullopt as soon as a condition fails. turns_about_up serves both, to exclude caster
 * swivels in the first and to find steering knuckles in the second.
 */
#include "vantorel/ros2/model_from_urdf/wheels.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "vantorel/parts/wheels.h"
#include "vantorel/ros2/model_from_urdf/link_transforms.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::model_from_urdf {
namespace {

using models::JointKind;
using models::JointPrediction;
using Group = std::vector<const JointPrediction*>;

// Where each wheel stands across the base: its link's y in the root link's
// frame at rest, its joint origin's y where the URDF does not place it.
class Lateral {
 public:
  // The joints are read again from the text, without intent, so that the poses follow the URDF and
  // not the caller's records. When that throws, `frames_` has not been assigned and stays empty,
  // so lookups fall back to the joint origin's y.
  explicit Lateral(const xml::Element& root) {
    try {
      const Joints joints = joints_from_urdf(root, false);
      for (const auto& j : joints) placed_.insert(j.child);
      frames_ = link_world_transforms(root, joints);
    } catch (const std::exception&) {
      // A URDF whose joints do not read places nothing.
      placed_.clear();
    }
  }
  double operator()(const JointPrediction* j) const {
    // Root links have an identity entry too. Without the `placed_` test, a record whose child is a
    // root in the text would read y = 0 and end the detection.
    const Transform* t = placed_.contains(j->child) ? frames_.find(j->child) : nullptr;
    return t != nullptr ? (*t)(1, 3) : j->origin_xyz.y();
  }
  const LinkTransforms& frames() const { return frames_; }

 private:
  std::set<std::string> placed_;  // the links a joint of the text leads to
  LinkTransforms frames_;
};

// One side's wheels share a track: their |y| spread is within a quarter of
// the largest |y| (the bound itself passes).
bool consistent_track(const Group& side, const Lateral& lateral) {
  // The side must not be empty. With |y| of 0.75 and 1.0 the spread 0.25 equals the bound and
  // passes; 0.5 and 1.0 fail.
  double lo = std::abs(lateral(side.front())), hi = lo;
  for (const JointPrediction* j : side) {
    lo = std::min(lo, std::abs(lateral(j)));
    hi = std::max(hi, std::abs(lateral(j)));
  }
  return hi - lo <= 0.25 * hi;
}

double mean_lateral(const Group& side, const Lateral& lateral) {
  double sum = 0.0;
  for (const JointPrediction* j : side) sum += lateral(j);
  return sum / static_cast<double>(side.size());
}

// Makes the reported order depend on link names and not on the order of joints in the document.
void sort_by_child(Group& side) {
  std::stable_sort(side.begin(), side.end(),
                   [](const JointPrediction* a, const JointPrediction* b) { return a->child < b->child; });
}

std::vector<std::string> children_of(const Group& side) {
  std::vector<std::string> names;
  for (const JointPrediction* j : side) names.push_back(j->child);
  return names;
}

}  // namespace

// A matching link without a cylinder radius does not end the search, so a later link of the same
// name can still supply one.
std::optional<double> cylinder_radius(const xml::Element& root, const std::string& link_name) {
  for (const xml::Element& link : root.children) {
    if (link.tag != "link") continue;
    const std::string* name = link.get("name");
    if (name == nullptr || *name != link_name) continue;
    const xml::Element* collision = link.find("collision");
    const xml::Element* geometry = collision != nullptr ? collision->find("geometry") : nullptr;
    const xml::Element* cylinder = geometry != nullptr ? geometry->find("cylinder") : nullptr;
    const std::string* radius = cylinder != nullptr ? cylinder->get("radius") : nullptr;
    if (radius != nullptr) return util::py_float(*radius);
  }
  return std::nullopt;
}

std::optional<schema::DiffDriveWheels> detect_diff_drive_wheels(const xml::Element& root, const Joints& joints) {
  const Lateral lateral(root);
  // A caster rolls where the base pushes it: its swivel about the vertical
  // and the wheel hung from that swivel drive nothing.
  std::set<std::string> swivels;
  for (const auto& j : joints) {
    if (j.kind == JointKind::CONTINUOUS && turns_about_up(j, &lateral.frames())) swivels.insert(j.child);
  }
  Group candidates;
  // Testing the parent as well drops the wheel below a swivel: for base to fork to caster, with
  // the fork turning about the vertical, neither joint is a candidate.
  for (const auto& j : joints) {
    if (j.kind == JointKind::CONTINUOUS && !swivels.contains(j.child) && !swivels.contains(j.parent)) {
      candidates.push_back(&j);
    }
  }
  if (candidates.size() < 2 || candidates.size() % 2 != 0) return std::nullopt;
  Group left, right;
  for (const JointPrediction* j : candidates) {
    if (lateral(j) == 0.0) return std::nullopt;  // exact: -0.0 too, 1e-9 not
    // A y that is not a number lands on neither side.
    if (lateral(j) > 0.0) left.push_back(j);
    if (lateral(j) < 0.0) right.push_back(j);
  }
  if (left.empty() || right.empty() || left.size() != right.size()) return std::nullopt;
  if (!consistent_track(left, lateral) || !consistent_track(right, lateral)) return std::nullopt;
  sort_by_child(left);
  sort_by_child(right);
  // Left wheels at y 0.25 and right wheels at -0.25 give a separation of 0.5.
  const double separation = std::abs(mean_lateral(left, lateral) - mean_lateral(right, lateral));
  // One radius stands for all wheels: the first one found, left side before right, each in name
  // order.
  std::optional<double> radius;
  for (const Group* side : {&left, &right}) {
    for (const JointPrediction* j : *side) {
      if (!radius) radius = cylinder_radius(root, j->child);
    }
  }
  if (!radius) return std::nullopt;
  return schema::DiffDriveWheels{children_of(left), children_of(right), separation, *radius};
}

// The axis is in the joint's frame, which at rest is the child link's frame, so the child's pose
// turns it into the world frame. Without frames or a pose it is judged as written. The division
// matters because axes are not normalised: (0, 0, 2) gives 2 / 2 = 1. The absolute value accepts
// an axis pointing down, and a zero axis never qualifies.
bool turns_about_up(const JointPrediction& joint, const LinkTransforms* frames) {
  if (joint.kind != JointKind::REVOLUTE && joint.kind != JointKind::CONTINUOUS) return false;
  // URDF's default axis is x, which no knuckle turns about.
  models::Vec3 axis = joint.axis.value_or(models::Vec3::UnitX());
  if (frames != nullptr) {
    if (const Transform* pose = frames->find(joint.child)) axis = pose->block<3, 3>(0, 0) * axis;
  }
  const double norm = axis.norm();
  return norm > 0.0 && std::abs(axis.z()) / norm >= std::cos(kMaxKnuckleTilt);
}

// Climbs two joints: the one leading to the wheel, then the one leading to that joint's parent
// link. Where several joints share a child, the first in order is used. A wheel hung directly from
// a root link has no second joint and gives null. The result points into `joints`, so it is valid
// only as long as that vector is unchanged.
const JointPrediction* steering_joint(const Joints& joints, const std::string& wheel, const LinkTransforms* frames) {
  const auto into = [&](const std::string& child) -> const JointPrediction* {
    for (const auto& joint : joints) {
      if (joint.child == child) return &joint;
    }
    return nullptr;
  };
  const JointPrediction* wheel_joint = into(wheel);
  const JointPrediction* knuckle = wheel_joint != nullptr ? into(wheel_joint->parent) : nullptr;
  return knuckle != nullptr && turns_about_up(*knuckle, frames) ? knuckle : nullptr;
}

std::optional<schema::AckermannAxles> detect_ackermann_axles(const xml::Element& root, const Joints& joints) {
  Group wheels;
  for (const auto& j : joints) {
    if ((j.kind == JointKind::CONTINUOUS || j.kind == JointKind::REVOLUTE) && parts::is_wheel_name(j.child)) {
      wheels.push_back(&j);
    }
  }
  if (wheels.size() != 4) return std::nullopt;
  const LinkTransforms transforms = link_world_transforms(root, joints);
  const auto pos = [&](const JointPrediction* j) -> models::Vec3 {
    const Transform* t = transforms.find(j->child);
    return t != nullptr ? models::Vec3(t->block<3, 1>(0, 3)) : j->origin_xyz;
  };
  std::vector<std::pair<const JointPrediction*, models::Vec3>> placed;
  for (const JointPrediction* j : wheels) placed.emplace_back(j, pos(j));
  // Descending x puts the front pair in places 0 and 1 and the rear pair in 2 and 3. With x of
  // 1.5, 1.5, -1 and -1 the wheelbase returned below is 1.5 - (-1) = 2.5.
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.second.x() > b.second.x(); });
  const double front_x = (placed[0].second.x() + placed[1].second.x()) / 2.0;
  const double rear_x = (placed[2].second.x() + placed[3].second.x()) / 2.0;
  if (!(front_x > rear_x)) return std::nullopt;
  // (left, right) of one axle: the larger y is left, whatever its sign.
  using Placed = std::pair<const JointPrediction*, models::Vec3>;
  const auto split_lr = [](const Placed& a, const Placed& b) -> std::optional<std::pair<Placed, Placed>> {
    // Two wheels of one axle at the same y have no left and right, and the whole detection then
    // gives nothing.
    if (a.second.y() == b.second.y()) return std::nullopt;
    return a.second.y() > b.second.y() ? std::pair(a, b) : std::pair(b, a);
  };
  const auto front = split_lr(placed[0], placed[1]);
  const auto rear = split_lr(placed[2], placed[3]);
  if (!front || !rear) return std::nullopt;
  std::optional<double> radius;
  for (const JointPrediction* j : wheels) {
    if (!radius) radius = cylinder_radius(root, j->child);
  }
  if (!radius) return std::nullopt;
  const double front_track = std::abs(front->first.second.y() - front->second.second.y());
  const double rear_track = std::abs(rear->first.second.y() - rear->second.second.y());
  // A front wheel without a knuckle yields an empty name and does not undo the detection.
  const auto steer = [&](const JointPrediction* wheel) {
    const JointPrediction* knuckle = steering_joint(joints, wheel->child, &transforms);
    return knuckle != nullptr ? knuckle->child : std::string();
  };
  // The values are matched by position, and several neighbours share a type, so a swapped pair
  // would still compile. Tracks of 1.5 in front and 1.0 at the rear give a mean of 1.25, with both
  // kept alongside it.
  return schema::AckermannAxles{front->first.first->child,
                                front->second.first->child,
                                rear->first.first->child,
                                rear->second.first->child,
                                front_x - rear_x,
                                (front_track + rear_track) / 2.0,
                                *radius,
                                front_track,
                                rear_track,
                                steer(front->first.first),
                                steer(front->second.first)};
}

}  // namespace vantorel::ros2::model_from_urdf
