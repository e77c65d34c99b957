#pragma once
// The export package's public names, from one place: the ROS 2 description
// package with its Gazebo ros2_control block, the MoveIt configuration
// package with its planning groups and SRDF, and the simulator formats (SDF
// model and world, USD stage, MJCF model, Drake model directives) with the
// availability probes. USD is written here as text, so it is always
// available; MJCF needs the physics worker; Drake is not installed, and the
// directives need none.
//
// `exporters::api` holds exactly these sixteen names, each the very function
// or record of its module (a using-declaration, no wrapper), so
// `&api::export_sdf == &exporters::export_sdf`. The finish takes its
// exporters from here. The modules `diff_drive`, `multirotor/gazebo` and
// `multirotor/package` belong to the package too and are addressed directly.

#include <string_view>

#include "vantorel/export/sim/drake.h"
#include "vantorel/export/ros2/gazebo_config.h"
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/export/sim/sdf.h"
#include "vantorel/export/sim/usd.h"
#include "vantorel/export/sim/world.h"

namespace vantorel::exporters::api {

using exporters::build_planning_groups;
using exporters::drake_available;
using exporters::export_drake;
using exporters::export_mjcf;
using exporters::export_moveit_config;
using exporters::export_ros2_package;
using exporters::export_sdf;
using exporters::export_usd;
using exporters::export_world;
using exporters::generate_ros2_control_block;
using exporters::generate_srdf;
using exporters::inject_ros2_control;
using exporters::mjcf_available;
using exporters::Obstacle;
using exporters::usd_available;
using exporters::WorldOptions;

// The sixteen names, in the package's declared order.
inline constexpr std::string_view PUBLIC_NAMES[] = {"export_ros2_package",
                                                    "export_mjcf",
                                                    "mjcf_available",
                                                    "export_sdf",
                                                    "export_usd",
                                                    "usd_available",
                                                    "export_drake",
                                                    "drake_available",
                                                    "export_world",
                                                    "WorldOptions",
                                                    "Obstacle",
                                                    "generate_ros2_control_block",
                                                    "inject_ros2_control",
                                                    "build_planning_groups",
                                                    "export_moveit_config",
                                                    "generate_srdf"};

}  // namespace vantorel::exporters::api

// The module at large (its place in the map, its rules and what it leans on):
//
// The simulator formats beyond the URDF (namespace `vantorel::exporters`, as `export` is a C++
// keyword; `export.h` gathers the package's sixteen public names in `exporters::api`, each a
// using-declaration of its module's own function or record, which the finish takes its exporters
// from): the SDFormat 1.9 model (`sdf`, link contents `sdf_link`, joints `sdf_joint`) and its
// world (`world`), the USD stage written as USDA text (`usd`, bodies `usd_body`, joints
// `usd_joint`, text layout `usda_text`; its reader is `validate/usd_read`), Drake model directives
// (`drake`), the MJCF model (`mjcf`: MuJoCo's own save of the URDF through the physics worker,
// then the fidelity pass, the robot's setup (a free joint exactly when free, excluded contacts), a
// motor per joint and loop closures on our XML tree, with the URDF's digits put back into what
// MuJoCo saved with six, `mjcf_precision`; the scene with a floor beside it, `write_mjcf_scene`);
// links (named as in the URDF), frames, welds of unreached parts and unique loop-joint names
// shared by SDF and USD, and how the robot stands in every format (`link_plan`: `RobotSetup`, the
// weld to the world, the root's frame, the excluded contacts), every number text through
// `number_text`; may use `util`, `xml` (the writer), `models`, `mesh`, `inertia`, `engine`,
// `assemble`, `corpus` (the URDF reader) and `validate` (the physics worker's client)
//
// Its place in the module order: the simulator formats, over `assemble`'s frames and visual files
// and `inertia`.
