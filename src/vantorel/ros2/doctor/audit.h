#pragma once
// The doctor's read-only audit of a parsed URDF: structure (duplicate names,
// dangling references, roots, orphans, mimic references, zero axes, limit
// sanity), then what a physics engine needs of every link with geometry
// (collision, inertial, mass, a tensor that is present, no placeholder and
// physically possible), then what a ros2_control simulation needs (a
// <ros2_control> block, joint dynamics, sensor plugin blocks). Only direct
// children of the root and, inside them, their direct children are read;
// the tree is never changed, and malformed content becomes findings, never
// an error.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/corpus/mesh_resolver.h"
#include "vantorel/ros2/doctor/report.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::doctor {

// A link is a sensor mount when its lower-cased name holds one of these.
inline constexpr std::array<std::string_view, 6> SENSOR_NAME_TOKENS = {"lidar", "laser", "camera",
                                                                        "imu",   "gps",   "depth"};

// Tensor components below this magnitude count as zero in an axis.
inline constexpr double ZERO_AXIS_TOLERANCE = 1e-12;

// Structural findings of `root` in emission order (category "structural").
std::vector<Finding> audit_structure(const xml::Element& root);

// Physical findings (category "physical"); the resolver is accepted for the
// callers' sake and never consulted: no mesh file is opened.
std::vector<Finding> audit_physical(const xml::Element& root, const corpus::MeshResolver& mesh_resolver);

// Simulation-readiness findings (category "sim_readiness").
std::vector<Finding> audit_sim_readiness(const xml::Element& root);

// The three groups in order: structure, physical, simulation readiness.
std::vector<Finding> audit_urdf(const xml::Element& root, const corpus::MeshResolver& mesh_resolver);

// The six components ixx, iyy, izz, ixy, ixz, iyz of an <inertia> element,
// an absent or malformed one as 0.0.
std::array<double, 6> parse_inertia_values(const xml::Element& inertia);

}  // namespace vantorel::ros2::doctor
