#pragma once
// The doctor's read-only audit of a parsed URDF: structure (duplicate names,
// dangling references, roots, orphans, mimic references, zero axes, limit
// sanity), then what a physics engine needs of every link with geometry
// (collision, inertial, a positive finite mass, a tensor that is present,
// no placeholder and physically possible), then that every number of a link
// or joint is finite, then what a ros2_control simulation needs (a
// <ros2_control> block, joint dynamics, sensor plugin blocks). Only direct
// children of the root and, inside them, their direct children are read;
// the tree is never changed, and malformed content becomes findings, never
// an error.

#include <array>
#include <optional>
#include <set>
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

// Every number of a link, a joint or a transmission's gear ratio that reads
// as a number but is not finite ("nan", "inf", "1e309", or text C's strtod
// reads as one: "nan(1)"): one "non_finite_value" error per attribute,
// naming the element ("<limit effort>", "<visual/origin xyz>"); one
// "absurd_value" error for a finite value past the shared ceilings
// (ceilings.h: origins and sizes 1e3 m, angles and travel 1e4 rad or m,
// masses 1e6 kg), a negative damping or friction, an axis whose length
// overflows, a zero gear ratio. Category "physical" for links, "structural"
// for joints, "sim_readiness" for transmissions. The mass and tensor of a
// link with geometry are left to the physical group, every tensor's ceiling
// too.
std::vector<Finding> audit_finite(const xml::Element& root);

// Simulation-readiness findings (category "sim_readiness").
std::vector<Finding> audit_sim_readiness(const xml::Element& root);

// The groups in order: structure, physical, finite numbers, simulation
// readiness.
std::vector<Finding> audit_urdf(const xml::Element& root, const corpus::MeshResolver& mesh_resolver);

// The six components ixx, iyy, izz, ixy, ixz, iyz of an <inertia> element,
// an absent or malformed one as 0.0.
std::array<double, 6> parse_inertia_values(const xml::Element& inertia);

// What MuJoCo's URDF import refuses of an inertial (audit_inertia_rules.cpp), as
// the reason of an "invalid_inertia_tensor" finding: the components an
// <inertia> lacks (it needs all six); principal moments of a tensor (in the
// order of parse_inertia_values) that break the triangle inequality at all.
std::optional<std::string> missing_components(const xml::Element& inertia);
std::optional<std::string> strict_triangle_refusal(const std::array<double, 6>& tensor);

// MuJoCo's floor (mjMINVAL) for the mass and the principal moments of a body
// that moves.
inline constexpr double MUJOCO_MIN_VALUE = 1e-15;

// An "invalid_inertia_tensor" error for each link that moves on a joint of
// its own (any type but "fixed") and whose body in MuJoCo, the link and the
// links fixed to it, weighs or turns below MUJOCO_MIN_VALUE (a massive link
// with a zero tensor, a massless link between two joints). Links named in
// `already` (found wanting before) are passed over.
std::vector<Finding> audit_moving_bodies(const xml::Element& root, const std::set<std::string>& already);

}  // namespace vantorel::ros2::doctor
