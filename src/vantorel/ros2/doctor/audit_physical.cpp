// The physical and simulation-readiness groups of the audit, and the entry
// that runs all three groups.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/ceilings.h"
#include "vantorel/engine/engine.h"
#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/unicase.h"

namespace vantorel::ros2::doctor {
namespace {

// Judges the mass, tensor and simulation readiness of a parsed URDF's links and joints, and joins
// these findings with those of the structural and finite-number groups. Each link is first judged
// alone; the names found wanting there are then handed to the moving-body check so that it passes
// them over. Helpers append to one vector, so the order of calls is the order of the report.
// Tensors travel as six plain numbers in the order of the names below, and that order must match
// wherever the array is indexed.
constexpr std::array<std::string_view, 6> kInertiaNames = {"ixx", "iyy", "izz", "ixy", "ixz", "iyz"};

Finding physical(std::string severity, std::string code, const std::string& target, std::string message) {
  return {std::move(severity), "physical", std::move(code), target, std::move(message)};
}

// The tensor checks: the backend's refusal, then MuJoCo's own. A link
// without geometry gets only these (an engine reads its inertial all the
// same), not the checks of what its geometry needs.
void audit_tensor(const xml::Element& inertia, const std::string& name, std::vector<Finding>& out) {
  // An absent component already reads as 0.0 here, so the array cannot tell a missing one from a
  // written zero; the element itself is still needed for that further down.
  const std::array<double, 6> v = parse_inertia_values(inertia);
  std::optional<std::string> reason;
  // Stops at the first component past the ceiling, so one tensor yields one reason however many of
  // its components are too large.
  for (std::size_t i = 0; i < v.size() && !reason; ++i) {
    // A non-finite component is the finite-number check's (or the backend's).
    if (std::isfinite(v[i]) && std::abs(v[i]) > ceilings::MAX_INERTIA_KG_M2) {
      reason = std::string(kInertiaNames[i]) + " is " + g4(v[i]) + " kg m^2, " + std::string(ABSURD_PHRASE) + " " +
               g4(ceilings::MAX_INERTIA_KG_M2) + " kg m^2";
    }
  }
  if (reason) {
    out.push_back(physical("error", "invalid_inertia_tensor", name,
                           "link '" + name + "' inertia tensor is unphysical: " + *reason));
    return;
  }
  try {
    // Built only for its checks: a refusal arrives as RobotPhysicsError, whose text becomes the
    // reason, and the object is then dropped.
    const engine::InertiaTensor tensor({.ixx = v[0], .iyy = v[1], .izz = v[2], .ixy = v[3], .ixz = v[4], .iyz = v[5]});
    static_cast<void>(tensor);
    // Reached only when the constructor accepted the values. Missing components come before the
    // triangle test, which would otherwise judge zeros that the description never wrote.
    reason = missing_components(inertia);
    if (!reason) reason = strict_triangle_refusal(v);
  } catch (const engine::RobotPhysicsError& e) {
    reason = e.what();
  }
  if (reason) {
    out.push_back(physical("error", "invalid_inertia_tensor", name,
                           "link '" + name + "' inertia tensor is unphysical: " + *reason));
  }
}

// Findings accumulate except where there is nothing further to read: a link with a visual, a mass
// of 0 and no tensor gets missing_collision, bad_mass and missing_inertia_tensor, while one
// without an inertial stops there.
void audit_link(const xml::Element& link, std::vector<Finding>& out) {
  const std::string name = label(link);
  const bool visual = has_child(link, "visual");
  const bool collision = has_child(link, "collision");
  if (!visual && !collision) {
    const std::vector<const xml::Element*> tensor = find_path(link, {"inertial", "inertia"});
    if (!tensor.empty()) audit_tensor(*tensor.back(), name, out);
    return;
  }
  if (visual && !collision) {
    out.push_back(physical("warning", "missing_collision", name,
                           "link '" + name + "' has visual geometry but no <collision>"));
  }
  const xml::Element* inertial = link.find("inertial");
  if (inertial == nullptr) {
    out.push_back(physical("error", "missing_inertial", name, "link '" + name + "' has geometry but no <inertial>"));
    return;
  }
  // Stays empty when there is no mass element, which the message shows as "None"; an element
  // without a value counts as 0.
  std::optional<double> mass;
  if (const xml::Element* m = inertial->find("mass")) mass = number_or_zero(attribute_or(*m, "value", "0"));
  // The order of the branches matters. NaN fails the <= 0 comparison and falls to the finiteness
  // test, which also has to take +inf before the ceiling comparison would; -inf ends in this first
  // branch.
  if (!mass || *mass <= 0) {
    out.push_back(physical("error", "bad_mass", name,
                           "link '" + name + "' has mass <= 0 (" + (mass ? number_text(*mass) : "None") + ")"));
  } else if (!std::isfinite(*mass)) {
    // nan or inf: an engine given it computes nothing but NaN.
    out.push_back(physical("error", "bad_mass", name,
                           "link '" + name + "' has a mass that is " + std::string(NON_FINITE_PHRASE) + " (" + number_text(*mass) + ")"));
  } else if (*mass > ceilings::MAX_LINK_MASS_KG) {
    out.push_back(physical("error", "bad_mass", name,
                           "link '" + name + "' has a mass of " + g4(*mass) + " kg, " + std::string(ABSURD_PHRASE) +
                               " " + g4(ceilings::MAX_LINK_MASS_KG) + " kg"));
  }
  const xml::Element* inertia = inertial->find("inertia");
  if (inertia == nullptr) {
    out.push_back(physical("error", "missing_inertia_tensor", name,
                           "link '" + name + "' <inertial> has no <inertia> tensor"));
    return;
  }
  const std::array<double, 6> v = parse_inertia_values(*inertia);
  // Exact comparison on the parsed values, so a tensor giving only ixx, iyy and izz as 1 matches
  // too. This is a warning and does not return: the tensor checks still run and can add an error.
  if (v[0] == 1.0 && v[1] == 1.0 && v[2] == 1.0 && v[3] == 0.0 && v[4] == 0.0 && v[5] == 0.0) {
    out.push_back(physical("warning", "placeholder_inertia", name,
                           "link '" + name + "' has an identity/placeholder inertia tensor (1,1,1,0,0,0)"));
  }
  audit_tensor(*inertia, name, out);
}

}  // namespace

std::array<double, 6> parse_inertia_values(const xml::Element& inertia) {
  std::array<double, 6> values{};
  for (std::size_t i = 0; i < kInertiaNames.size(); ++i) {
    values[i] = number_or_zero(attribute_or(inertia, kInertiaNames[i], "0"));
  }
  return values;
}

std::vector<Finding> audit_physical(const xml::Element& root, const corpus::MeshResolver&) {
  std::vector<Finding> out;
  for (const xml::Element* link : children(root, "link")) audit_link(*link, out);
  // A body judged above is not judged again as a moving one.
  std::set<std::string> judged;
  // Collected before the moving-body findings are appended. A link whose findings all have other
  // codes stays open to that check.
  for (const Finding& f : out) {
    if (f.target && is_inertial_code(f.code)) judged.insert(*f.target);
  }
  for (Finding& f : audit_moving_bodies(root, judged)) out.push_back(std::move(f));
  return out;
}

std::vector<Finding> audit_sim_readiness(const xml::Element& root) {
  std::vector<Finding> out;
  std::vector<const xml::Element*> movable;
  for (const xml::Element* j : children(root, "joint")) {
    // A joint without a type counts as fixed and so needs neither control nor dynamics here.
    if (is_movable_type(attribute_or(*j, "type", "fixed"))) movable.push_back(j);
  }
  // One finding for the whole robot, carrying the number of movable joints.
  if (!movable.empty() && !has_child(root, "ros2_control")) {
    out.push_back({"warning", "sim_readiness", "missing_ros2_control", std::string(ROBOT_TARGET),
                   std::to_string(movable.size()) +
                       " movable joint(s) but no <ros2_control> block -- nothing can command them in "
                       "ros2_control-based sim"});
  }
  for (const xml::Element* j : movable) {
    // Only the presence of the element counts; its damping may be absent or zero.
    if (has_child(*j, "dynamics")) continue;
    const std::string name = label(*j);
    out.push_back({"info", "sim_readiness", "missing_dynamics", name,
                   "joint '" + name + "' has no <dynamics damping=.../> -- may drift/vibrate in sim"});
  }
  const std::vector<const xml::Element*> gazebo = children(root, "gazebo");
  for (const xml::Element* link : children(root, "link")) {
    // The raw attribute, since it is compared with a gazebo reference below. An unnamed link gives
    // an empty string, which holds no token and is skipped.
    const std::string name = attribute_or(*link, "name", "");
    const std::string lower = util::py_lower(name);
    // A token may stand anywhere in the name: "Front_Camera_link" matches through "camera".
    const bool sensor_mount = std::any_of(SENSOR_NAME_TOKENS.begin(), SENSOR_NAME_TOKENS.end(),
                                          [&](std::string_view t) { return lower.find(t) != std::string::npos; });
    if (!sensor_mount) continue;
    // The reference must equal the link's name exactly, case included, and one matching block with
    // a sensor directly inside it is enough.
    const bool has_block = std::any_of(gazebo.begin(), gazebo.end(), [&](const xml::Element* g) {
      const std::string* reference = g->get("reference");
      return reference != nullptr && *reference == name && has_child(*g, "sensor");
    });
    if (!has_block) {
      out.push_back({"info", "sim_readiness", "missing_sensor_plugin", name,
                     "link '" + name + "' looks like a sensor mount but has no Gazebo <sensor> plugin block"});
    }
  }
  return out;
}

std::vector<Finding> audit_urdf(const xml::Element& root, const corpus::MeshResolver& mesh_resolver) {
  std::vector<Finding> out = audit_structure(root);
  for (Finding& f : audit_physical(root, mesh_resolver)) out.push_back(std::move(f));
  for (Finding& f : audit_finite(root)) out.push_back(std::move(f));
  for (Finding& f : audit_sim_readiness(root)) out.push_back(std::move(f));
  return out;
}

}  // namespace vantorel::ros2::doctor
