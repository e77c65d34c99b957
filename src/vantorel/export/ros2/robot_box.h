#pragma once
// The whole-robot box that frames the viewer's camera: the axis-aligned box
// around every link's collision geometry with the robot at rest (every
// joint at zero) and its base fixed at the origin. MuJoCo measures it in the
// physics worker; without the worker, or when the robot cannot be loaded
// there, there is no box and the camera takes its fallback framing.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "vantorel/validate/physics_model.h"

namespace vantorel::exporters {

struct RobotBox {
  double diagonal = 0.0;                             // |max corner - min corner|, m
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();  // per-axis midpoint of the corners, m
  bool operator==(const RobotBox&) const = default;
};

// The box with corners `lo` and `hi` (m).
RobotBox robot_box_from_corners(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi);

// The box around the links' boxes; nullopt for none.
std::optional<RobotBox> robot_box_from_links(const std::vector<validate::LinkBox>& links);

// How a robot's box is had from the URDF file at a path (its mesh
// references as written, resolved against the file's folder), or nullopt
// when it cannot be had. Never throws.
using RobotBoxFn = std::function<std::optional<RobotBox>(const std::filesystem::path& urdf)>;

// The box measured by MuJoCo in the physics worker on the URDF with its
// collision meshes (validate::screen_input: meshes only inside the URDF's
// folder); links without collision geometry are left out. nullopt when the
// worker is absent, the URDF or a mesh cannot be read, MuJoCo refuses the
// model, or no link has collision geometry.
std::optional<RobotBox> physics_robot_box(const std::filesystem::path& urdf);

// No box, whatever the robot.
std::optional<RobotBox> no_robot_box(const std::filesystem::path& urdf);

}  // namespace vantorel::exporters
