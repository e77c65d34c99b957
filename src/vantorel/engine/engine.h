#pragma once
// The boundary to the robot-model backend: the one place in vantorel that
// includes the robot-model library. It offers the backend's facilities under
// these names and adds no behaviour; every other module takes them from here.
// Replacing the backend is a change of this header alone.

#include <string_view>

#include "robotmodel/robotmodel.h"

namespace vantorel::engine {

// The name of the backend behind the boundary.
inline constexpr std::string_view BACKEND = robotmodel::kLibraryName;

using robotmodel::Color;
using robotmodel::InertiaTensor;
using robotmodel::JointDynamics;
using robotmodel::JointLimits;
using robotmodel::JointType;
using robotmodel::Material;
using robotmodel::RobotBuilder;
using robotmodel::RobotPhysicsError;
using robotmodel::Severity;
using robotmodel::box;
using robotmodel::calculate_mesh_inertia_from_triangles;
using robotmodel::cylinder;
using robotmodel::mesh;
using robotmodel::sphere;
using robotmodel::validate_robot;

}  // namespace vantorel::engine

// The module at large (its place in the map, its rules and what it leans on):
//
// The backend boundary (`vantorel::engine`): the one place in vantorel that includes `robotmodel`;
// re-exports its sixteen names (`BACKEND`, `RobotBuilder`, `InertiaTensor`, `validate_robot`, ...)
// and adds no behaviour.
//
// `engine` depends on the `robotmodel` library only; every module that builds, validates or writes
// a robot model, or needs inertia from triangles, takes those names from `engine` and never
// includes `robotmodel/` itself (a test checks this), so replacing the backend is a change of
// `engine/` alone; the library links `robotmodel` privately.
