// The gravity load each joint of a brought-in description carries, for the
// effort the limit repair seeds: the description read into the robot
// model's records (masses and centres of mass of the inertials, origins and
// axes of the joints) and weighed by joint_dynamics, gravity along the root
// frame's -z as a URDF stands. Numbers that are no finite number count as
// absent, so a damaged value weighs nothing rather than everything.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/joint_dynamics/gravity_holding.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/repair.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::doctor {
namespace {

using Robot = engine::RobotBuilder::Robot;

std::optional<Eigen::Vector3d> finite_triple(const xml::Element* e, std::string_view name) {
  if (e == nullptr) return std::nullopt;
  const std::string* text = e->get(name);
  if (text == nullptr) return std::nullopt;
  const std::vector<std::string_view> pieces = util::py_split(*text);
  if (pieces.size() != 3) return std::nullopt;
  Eigen::Vector3d v;
  for (int i = 0; i < 3; ++i) {
    const std::optional<double> x = read_number(pieces[static_cast<std::size_t>(i)]);
    if (!x || !std::isfinite(*x)) return std::nullopt;
    v[i] = *x;
  }
  return v;
}

engine::RobotBuilder::Pose pose_of(const xml::Element* origin) {
  return {finite_triple(origin, "xyz").value_or(Eigen::Vector3d::Zero()), finite_triple(origin, "rpy")};
}

engine::JointType type_of(std::string_view type) {
  if (type == "revolute") return engine::JointType::REVOLUTE;
  if (type == "prismatic") return engine::JointType::PRISMATIC;
  if (type == "continuous") return engine::JointType::CONTINUOUS;
  return engine::JointType::FIXED;
}

Robot robot_records(const xml::Element& root) {
  Robot robot;
  for (const xml::Element* link : children(root, "link")) {
    engine::RobotBuilder::Link record{.name = attribute_or(*link, "name", "")};
    if (const xml::Element* inertial = link->find("inertial")) {
      const xml::Element* mass = inertial->find("mass");
      const std::optional<double> kg = mass ? read_number(attribute_or(*mass, "value", "0")) : std::nullopt;
      if (kg && std::isfinite(*kg) && *kg > 0) {
        record.inertial = engine::RobotBuilder::Inertial{.mass = *kg, .origin = pose_of(inertial->find("origin"))};
      }
    }
    robot.links.push_back(std::move(record));
  }
  for (const xml::Element* joint : children(root, "joint")) {
    engine::RobotBuilder::Joint record{.name = attribute_or(*joint, "name", ""),
                                       .type = type_of(attribute_or(*joint, "type", "fixed"))};
    if (const xml::Element* parent = joint->find("parent")) record.parent = attribute_or(*parent, "link", "");
    if (const xml::Element* child = joint->find("child")) record.child = attribute_or(*child, "link", "");
    record.origin = pose_of(joint->find("origin"));
    // A joint without <axis xyz> turns about x, as URDF readers take it.
    const xml::Element* axis = joint->find("axis");
    record.axis = axis == nullptr || axis->get("xyz") == nullptr
                      ? Eigen::Vector3d::UnitX()
                      : finite_triple(axis, "xyz").value_or(Eigen::Vector3d::Zero());
    robot.joints.push_back(std::move(record));
  }
  return robot;
}

}  // namespace

std::vector<std::optional<double>> joint_loads(const xml::Element& root) {
  return joint_dynamics::gravity_loads(robot_records(root));
}

}  // namespace vantorel::ros2::doctor
