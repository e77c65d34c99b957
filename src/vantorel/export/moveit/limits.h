#pragma once
// Three YAML documents of the MoveIt package: config/joint_limits.yaml (the
// limits MoveIt's time parameterisation scales a plan by, taken from the
// URDF's own <limit> elements before seeded placeholders),
// config/kinematics.yaml (the portable KDL solver for every group) and
// config/ompl_planning.yaml (RRTConnect for every group), and the number
// text they share with other callers. Pure text; no document ends with a
// line feed. Names are YAML scalars (yaml_scalar), so ordinary names stand
// as they are and no name can add keys.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/export/moveit/groups.h"
#include "vantorel/models.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {

// Seeds for a joint the URDF gives no number for, in the URDF's units
// (rad/s or m/s; N m or N). A joint's maximum acceleration is always
// kAccelerationFactor times its maximum velocity.
inline constexpr double kSeedVelocity = 1.0;
inline constexpr double kSeedEffort = 10.0;
inline constexpr double kAccelerationFactor = 2.0;

// A number as a YAML scalar that a YAML reader, and ROS 2's strict parameter
// typing, always takes as a double: "%.6g", with ".0" added when the text
// has no ".", "e" or "E" (2.0 -> "2.0", 1234567 -> "1.23457e+06", -0.0 ->
// "-0.0"). Infinities and NaN are YAML's ".inf", "-.inf" and ".nan".
std::string yaml_float(double x);

// The numbers of one joint's <limit> element that parse as Python's float()
// reads them; an attribute that is absent or no number is none.
struct UrdfLimit {
  std::optional<double> lower = std::nullopt;
  std::optional<double> upper = std::nullopt;
  std::optional<double> effort = std::nullopt;
  std::optional<double> velocity = std::nullopt;
  bool operator==(const UrdfLimit&) const = default;
};

// Joint name -> limit numbers, for the `joint` children of the root element
// (never those nested deeper, such as in a transmission) that have a name and
// a <limit> child (the first) with at least one number; a later joint of the
// same name replaces an earlier one. Empty when the text is not well-formed
// XML.
std::map<std::string, UrdfLimit> urdf_joint_limits(std::string_view urdf_text);
// The same of a URDF already parsed (its root element).
std::map<std::string, UrdfLimit> urdf_joint_limits(const xml::Element& root);

// config/joint_limits.yaml: every movable joint in list order with its
// velocity (URDF, else the seed), acceleration (2 x velocity), effort (URDF,
// else the seed) and position limits. The URDF decides the position as soon
// as it gives either bound: both give the range, one alone gives none; only
// when it gives neither does the joint's own pair count. No URDF text, an
// empty one or one that is not XML: seeds and the joints' own pairs.
std::string joint_limits_yaml(const std::vector<models::JointPrediction>& joints,
                              const std::optional<std::string>& urdf_text = std::nullopt);
// The same from the URDF's limits as urdf_joint_limits reads them.
std::string joint_limits_yaml(const std::vector<models::JointPrediction>& joints,
                              const std::map<std::string, UrdfLimit>& from_urdf);

// config/kinematics.yaml: the KDL solver, search resolution 0.005 and
// timeout 0.05 s for every group, "all_joints" included.
std::string kinematics_yaml(const std::vector<PlanningGroup>& groups);

// config/ompl_planning.yaml: the OMPL pipeline's plugin, request adapters
// and the RRTConnect configuration "RRTConnectkConfigDefault", then every
// group with it as default planner, a joint-space projection over its first
// two joints when it has two or more, and the longest valid segment fraction.
std::string ompl_planning_yaml(const std::vector<PlanningGroup>& groups);

}  // namespace vantorel::exporters
