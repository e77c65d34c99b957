#pragma once
// The robot model: links with their visuals, collisions and inertial, and the
// joints between them. Plain records; a stage that changes joints copies
// them, changes the copies and assigns the whole sequence back.
//
// Frames: a joint's origin is the child link's frame in the parent link's
// frame; every visual, collision and inertial origin is in its link's frame.
// rpy is roll, pitch, yaw about the fixed x, y, z axes (Rz * Ry * Rx).

#include <optional>
#include <string>
#include <vector>

#include "robotmodel/geometry.h"
#include "robotmodel/values.h"

namespace robotmodel {

struct Pose {
  Vec3 xyz = Vec3::Zero();
  // Absent: no rotation (no rpy attribute is written).
  std::optional<Vec3> rpy = std::nullopt;
  bool operator==(const Pose&) const = default;
};

struct Visual {
  Geometry geometry = {};
  Pose origin = {};
  std::optional<std::string> name = std::nullopt;
  std::optional<Material> material = std::nullopt;
  bool operator==(const Visual&) const = default;
};

struct Collision {
  Geometry geometry = {};
  Pose origin = {};
  bool operator==(const Collision&) const = default;
};

// Mass in kg, centre of mass as `origin`, tensor about the centre of mass in
// axes parallel to the link frame (turned by origin.rpy when present).
struct Inertial {
  double mass = 0.0;
  Pose origin = {};
  InertiaTensor inertia = {};
  bool operator==(const Inertial&) const = default;
};

struct Link {
  std::string name = {};
  std::vector<Visual> visuals = {};
  std::vector<Collision> collisions = {};
  std::optional<Inertial> inertial = std::nullopt;
  bool operator==(const Link&) const = default;
};

// The joint follows `joint`: position = multiplier * leader + offset.
struct Mimic {
  std::string joint = {};
  double multiplier = 1.0;
  double offset = 0.0;
  bool operator==(const Mimic&) const = default;
};

struct Joint {
  std::string name = {};
  JointType type = JointType::FIXED;
  std::string parent = {};
  std::string child = {};
  std::optional<Pose> origin = std::nullopt;
  // In the joint frame; absent on fixed joints.
  std::optional<Vec3> axis = std::nullopt;
  std::optional<JointLimits> limits = std::nullopt;
  std::optional<JointDynamics> dynamics = std::nullopt;
  std::optional<Mimic> mimic = std::nullopt;
  bool operator==(const Joint&) const = default;
};

struct Robot {
  std::string name = {};
  std::vector<Link> links = {};
  std::vector<Joint> joints = {};
  bool operator==(const Robot&) const = default;
};

}  // namespace robotmodel
