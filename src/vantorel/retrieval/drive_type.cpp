/*
 * Sorts a robot into a drive type and measures its size. `classify_drive_type` lets the robot
 * class decide first, then the names and number of the wheel joints, and runs the corner detector
 * for four wheels alone. `dims` trusts the drive type it is given to choose the wheel keys and
 * runs the detectors itself, so the two functions share no state.
 */
#include "vantorel/retrieval/drive_type.h"

#include <set>

#include "vantorel/parts/wheels.h"
#include "vantorel/ros2/model_from_urdf/wheels.h"
#include "vantorel/ros2/model_from_urdf/world_bounds.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::retrieval {
namespace {

using models::JointKind;
using models::JointPrediction;
namespace mfu = ros2::model_from_urdf;

// A fixed joint does not count even when its child is named as a wheel, so a model with its wheels
// welded on ends as "none".
bool is_wheel_joint(const JointPrediction& j) {
  return (j.kind == JointKind::CONTINUOUS || j.kind == JointKind::REVOLUTE) && parts::is_wheel_name(j.child);
}

double metres(double value) { return util::py_round(value, 4); }

}  // namespace

bool has_steering_knuckle(const std::vector<JointPrediction>& joints, const JointPrediction& wheel_joint) {
  for (const auto& j : joints) {
    // Links are matched by name: with chassis -> knuckle_l -> fl_wheel, the wheel's parent
    // knuckle_l is the child of the revolute joint.
    if (j.kind == JointKind::REVOLUTE && j.child == wheel_joint.parent) return true;
  }
  return false;
}

std::string classify_drive_type(const xml::Element& root, const std::vector<JointPrediction>& joints,
                                const std::string& robot_class) {
  if (robot_class == "humanoid" || robot_class == "quadruped" || robot_class == "leg") return "legged";
  if (robot_class == "arm" || robot_class == "gripper") return "arm";
  std::vector<const JointPrediction*> wheels;
  for (const auto& j : joints) {
    if (is_wheel_joint(j)) wheels.push_back(&j);
  }
  if (wheels.empty()) return "none";
  // Names come before the count, so a single omni wheel suffices and four mecanum wheels do not
  // reach the axle test.
  for (const JointPrediction* w : wheels) {
    const std::string lower = util::py_lower(w->child);
    if (lower.find("omni") != std::string::npos || lower.find("mecanum") != std::string::npos) return "omni";
  }
  if (wheels.size() == 2) return "diff_drive";
  if (wheels.size() != 4) return "none";
  const auto axles = mfu::detect_ackermann_axles(root, joints);
  if (!axles) return "diff_drive";
  // Knuckles above the rear wheels do not count; one steered front wheel is enough.
  const std::set<std::string> front = {axles->front_left, axles->front_right};
  for (const JointPrediction* w : wheels) {
    if (front.count(w->child) != 0 && has_steering_knuckle(joints, *w)) return "ackermann";
  }
  return "diff_drive";  // a four-wheel skid-steer base
}

Json dims(const xml::Element& root, const std::vector<JointPrediction>& joints, const std::string& drive_type,
          const mfu::MeshSearch& search) {
  Json out = Json::object();
  // A box missing some of the robot's meshes would be too small, and would
  // mislead every rescaling that trusts it: no box is better.
  if (const mfu::BoxMeasure measured = mfu::measure_world_aabb(root, search);
      measured.box && measured.missed_meshes == 0) {
    // Largest corner minus smallest: a side from -0.4 to 0.4 gives 0.8.
    const models::Vec3 extent = measured.box->second - measured.box->first;
    out["bbox_m"] = Json::array({metres(extent.x()), metres(extent.y()), metres(extent.z())});
  }
  const bool wheeled = drive_type == "ackermann" || drive_type == "diff_drive";
  // Other drive types skip the detection. An "ackermann" robot without detected corners gets no
  // wheel keys, since the fallback below serves "diff_drive" alone.
  if (const auto axles = wheeled ? mfu::detect_ackermann_axles(root, joints) : std::nullopt) {
    out["wheelbase_m"] = metres(axles->wheelbase);
    out["track_m"] = metres(axles->track);
    out["wheel_radius_m"] = metres(axles->wheel_radius);
  } else if (drive_type == "diff_drive") {
    if (const auto wheels = mfu::detect_diff_drive_wheels(root, joints)) {
      out["track_m"] = metres(wheels->separation);
      out["wheel_radius_m"] = metres(wheels->radius);
    }
  }
  return out;
}

}  // namespace vantorel::retrieval
