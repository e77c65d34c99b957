/*
 * Puts a steerable link between the chassis and each front wheel of a URDF tree. For each side the
 * wheel joint is found by its child link, its parent and pose are copied out, a knuckle link and a
 * revolute joint are appended to the root, and the wheel joint is then hung from the knuckle. The
 * copies must be made first, because appending can move the root's children and the wheel joint's
 * own pose is overwritten at the end. On a second run the new revolute joint is what makes the
 * side count as steering.
 */
#include "vantorel/ros2/adapt/steering.h"

#include <string>
#include <utility>

#include "vantorel/ros2/model/prepare.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::adapt {
namespace {

using model::set_attribute;

// These values are kept as text because they go into the attributes exactly as spelled here.
constexpr const char* kSteerAxis = "0.0 0.0 1.0";
constexpr const char* kSteerLower = "-0.6";
constexpr const char* kSteerUpper = "0.6";
constexpr const char* kSteerEffort = "10.0";
constexpr const char* kSteerVelocity = "1.0";
// Physics engines generally need positive mass and inertia on a link that a joint moves, and the
// knuckle has no geometry to derive them from.
constexpr const char* kKnuckleMass = "0.1";
constexpr const char* kKnuckleInertia = "4e-06";

// A null element and a missing attribute both give the fallback; an attribute that is present but
// empty is returned as it is.
std::string attribute_or(const xml::Element* e, std::string_view name, const char* fallback) {
  const std::string* v = e != nullptr ? e->get(name) : nullptr;
  return v != nullptr ? *v : fallback;
}

// The pointer can be written through, and holds only until children are added to or removed from
// `e`.
xml::Element* first_child(xml::Element& e, std::string_view tag) {
  for (xml::Element& c : e.children)
    if (c.tag == tag) return &c;
  return nullptr;
}

void add_knuckle(xml::Element& root, const std::string& name) {
  xml::Element& link = xml::add_child(root, "link", {{"name", name}});
  xml::Element& inertial = xml::add_child(link, "inertial");
  xml::add_child(inertial, "origin", {{"xyz", "0 0 0"}, {"rpy", "0 0 0"}});
  xml::add_child(inertial, "mass", {{"value", kKnuckleMass}});
  xml::add_child(inertial, "inertia", {{"ixx", kKnuckleInertia}, {"ixy", "0"}, {"ixz", "0"},
                                       {"iyy", kKnuckleInertia}, {"iyz", "0"}, {"izz", kKnuckleInertia}});
}

// The names come in by reference and are read after the root has grown, so they must not refer to
// strings inside the tree.
void add_steering_joint(xml::Element& root, const std::string& name, const std::string& chassis,
                        const std::string& knuckle, std::string xyz, std::string rpy) {
  xml::Element& joint = xml::add_child(root, "joint", {{"name", name}, {"type", "revolute"}});
  xml::add_child(joint, "parent", {{"link", chassis}});
  xml::add_child(joint, "child", {{"link", knuckle}});
  xml::add_child(joint, "origin", {{"xyz", std::move(xyz)}, {"rpy", std::move(rpy)}});
  xml::add_child(joint, "axis", {{"xyz", kSteerAxis}});
  xml::add_child(joint, "limit",
                 {{"lower", kSteerLower}, {"upper", kSteerUpper}, {"effort", kSteerEffort}, {"velocity", kSteerVelocity}});
}

}  // namespace

xml::Element* find_joint_by_child(xml::Element& root, const std::string& child_link) {
  for (xml::Element& joint : root.children) {
    if (joint.tag != "joint") continue;
    // A joint without a <child>, or whose child names no link, is passed over rather than treated
    // as an error.
    const xml::Element* child = joint.find("child");
    const std::string* link = child != nullptr ? child->get("link") : nullptr;
    if (link != nullptr && *link == child_link) return &joint;
  }
  return nullptr;
}

bool has_steering_knuckle(xml::Element& root, const xml::Element& wheel_joint) {
  const xml::Element* parent = wheel_joint.find("parent");
  const std::string* link = parent != nullptr ? parent->get("link") : nullptr;
  if (link == nullptr) return false;
  // Looks exactly one joint up. A fixed link between hinge and wheel therefore hides the hinge,
  // and the wheel counts as not steering.
  const xml::Element* hinge = find_joint_by_child(root, *link);
  if (hinge == nullptr) return false;
  const std::string* type = hinge->get("type");
  return type != nullptr && (*type == "revolute" || *type == "continuous");
}

void synthesize_ackermann_steering(xml::Element& root, const schema::AckermannAxles& axles) {
  const std::pair<const char*, const std::string*> sides[] = {{"front_left", &axles.front_left},
                                                                {"front_right", &axles.front_right}};
  for (const auto& [side, wheel_link] : sides) {
    // Found again per side: appending to the root moves its children.
    xml::Element* wheel_joint = find_joint_by_child(root, *wheel_link);
    if (wheel_joint == nullptr || has_steering_knuckle(root, *wheel_joint)) continue;
    const std::string* chassis_attr = wheel_joint->find("parent") != nullptr ? wheel_joint->find("parent")->get("link") : nullptr;
    if (chassis_attr == nullptr) continue;  // no chassis to hinge from
    // A copy, since the attribute it comes from lives in an element that the appends below may
    // move.
    const std::string chassis = *chassis_attr;
    const std::string knuckle = std::string(side) + "_steering_knuckle";
    const xml::Element* origin = wheel_joint->find("origin");
    // Taken as text, so the pose reaches the new joint without rounding; a missing origin or
    // attribute becomes the identity.
    std::string xyz = attribute_or(origin, "xyz", "0 0 0");
    std::string rpy = attribute_or(origin, "rpy", "0 0 0");
    add_knuckle(root, knuckle);
    add_steering_joint(root, std::string(side) + "_steer_knuckle_joint", chassis, knuckle, std::move(xyz), std::move(rpy));
    // The earlier pointer may be stale after two appends to the root. The lookup still succeeds
    // because the new joint's child is the knuckle, not the wheel, and the <parent> was already
    // seen above.
    wheel_joint = find_joint_by_child(root, *wheel_link);
    set_attribute(*first_child(*wheel_joint, "parent"), "link", knuckle);
    // Chassis to knuckle now carries the whole old pose, so knuckle to wheel must be the identity
    // or the offset would count twice: 0.25 forward would become 0.5. A joint without an <origin>
    // already means identity and needs no change.
    if (xml::Element* wheel_origin = first_child(*wheel_joint, "origin")) {
      set_attribute(*wheel_origin, "xyz", "0 0 0");
      set_attribute(*wheel_origin, "rpy", "0 0 0");
    }
  }
}

}  // namespace vantorel::ros2::adapt
