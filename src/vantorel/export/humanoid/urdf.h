#pragma once
// What the performance package asks of a humanoid URDF before it writes
// anything: the root of the joint tree, the joints a motion can drive, the
// limits they declare, the rotation of an `rpy` attribute, and the split of
// a semantic joint name into its role and side. All read the parsed root
// element's direct <joint> and <link> children in document order and change
// nothing.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/export/humanoid/motion.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {

// Joint name to its [lower, upper] bounds, in the order first declared.
using JointLimits = std::vector<std::pair<std::string, std::array<double, 2>>>;

// The name of the first <link> that no <joint>'s <child> names (joints of
// every type count); "pelvis" when every link is a child or there is none.
// Links without a name are passed over. Throws std::invalid_argument for a
// <joint> without <child>.
std::string humanoid_root_link(const xml::Element& root);

// The names of the joints whose type is exactly "revolute", "continuous" or
// "prismatic", in document order (joints without a name are passed over).
std::vector<std::string> humanoid_movable_joints(const xml::Element& root);

// The revolute and prismatic joints whose first <limit> has both `lower` and
// `upper`, read as Python's float() reads them; continuous joints never
// appear. A later joint of the same name replaces the bounds in place.
// Throws std::invalid_argument for a bound that is no number.
JointLimits humanoid_joint_limits(const xml::Element& root);

// One leading "j_" dropped, then a "left_" or "right_" prefix gives the side
// and the rest the role; anything else is ("<name>", "center"). Exact,
// case-sensitive prefixes: "j_leftknee" is ("leftknee", "center").
BaseSide joint_base_side(std::string_view joint_name);

// Rz(yaw) * Ry(pitch) * Rx(roll) of an `rpy` text; the identity for none or
// "". Throws std::invalid_argument unless the text splits at white space
// into exactly three numbers.
Eigen::Matrix3d rpy_matrix(std::optional<std::string_view> rpy);

// The joint-bases mapping of `joints`, in their order.
JointBases joint_bases_of(const std::vector<std::string>& joints);

}  // namespace vantorel::exporters
