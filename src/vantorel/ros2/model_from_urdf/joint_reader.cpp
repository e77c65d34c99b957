/*
 * Reads the joints of a URDF tree into joint records and, on request, decides which of them are
 * driven. One pass over the root's direct children fills the records, a parallel list of joint
 * names and a list of open mimic references; the references are resolved once all the names are
 * known. Intent comes last, because it matches the names against those declared under transmission
 * or ros2_control elements.
 */
#include "vantorel/ros2/model_from_urdf/joint_reader.h"

#include <map>
#include <optional>
#include <utility>

#include "vantorel/errors.h"
#include "vantorel/joints/actuation.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::model_from_urdf {
namespace {

using models::JointKind;

// The URDF types a joint record can hold, matched case-sensitively.
std::optional<JointKind> kind_of_urdf_type(std::string_view type) {
  // std::less<> allows the lookup with a string_view, without building a string first.
  static const std::map<std::string, JointKind, std::less<>> kTable = {{"fixed", JointKind::FIXED},
                                                                      {"revolute", JointKind::REVOLUTE},
                                                                      {"continuous", JointKind::CONTINUOUS},
                                                                      {"prismatic", JointKind::PRISMATIC},
                                                                      {"planar", JointKind::PLANAR}};
  const auto it = kTable.find(type);
  if (it == kTable.end()) return std::nullopt;
  return it->second;
}

// Shown in the error for an unknown type. It is a hand-written copy of the table's keys in sorted
// order, so a type added there must be added here too.
constexpr std::string_view kSupportedTypes = "['continuous', 'fixed', 'planar', 'prismatic', 'revolute']";

// Decides which joints get an axis and an imported actuation flag; fixed and planar joints get
// neither.
bool is_movable(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

std::string text_or(const std::string* text, std::string_view fallback) {
  return text != nullptr ? *text : std::string(fallback);
}

const std::string* attribute(const xml::Element* element, std::string_view name) {
  return element != nullptr ? element->get(name) : nullptr;
}

models::Vec3 vec3(const std::string* text) {
  const std::vector<double> v = floats(text, 3);
  return {v[0], v[1], v[2]};
}

// A mimic reference noted while reading: the leader's joint name and the multiplier.
struct MimicRef {
  // Index into the joints vector, which stays valid because joints are only appended during the
  // read.
  std::size_t position;
  std::string leader;
  double multiplier;
};

}  // namespace

std::vector<double> floats(const std::string* text, std::size_t n, double fallback) {
  std::vector<double> values;
  if (text != nullptr && !text->empty()) {
    for (const std::string_view piece : util::py_split(*text)) values.push_back(util::py_float(piece));
  }
  // Resizing both pads and cuts: "0.5" with n = 3 and fallback 1 gives 0.5, 1, 1, and a fourth
  // number is dropped. The dropped pieces have been parsed by then, so a malformed one still
  // throws.
  values.resize(n, fallback);
  return values;
}

Joints joints_from_urdf(const xml::Element& root, bool infer_intent) {
  Joints joints;
  std::vector<std::string> joint_names;
  std::vector<MimicRef> mimic_refs;
  for (const xml::Element& el : root.children) {
    if (el.tag != "joint") continue;
    const std::string name = text_or(el.get("name"), "");
    // A joint without a type is read as fixed. An empty type is not replaced and ends in the error
    // below.
    const std::string type = text_or(el.get("type"), "fixed");
    const std::optional<JointKind> kind = kind_of_urdf_type(type);
    if (!kind) {
      throw errors::ModelFromUrdfError("joint '" + name + "' has URDF type '" + type +
                                       "', which this pipeline's JointKind model has no equivalent for (supported: " +
                                       std::string(kSupportedTypes) + ")");
    }
    const xml::Element* parent = el.find("parent");
    const xml::Element* child = el.find("child");
    // The two elements are required, but a missing link attribute on either is accepted and leaves
    // an empty name.
    if (parent == nullptr || child == nullptr) {
      throw errors::ModelFromUrdfError("joint '" + name + "' is missing <parent>/<child>");
    }
    models::JointPrediction j;
    j.parent = text_or(parent->get("link"), "");
    j.child = text_or(child->get("link"), "");
    j.kind = *kind;
    const xml::Element* origin = el.find("origin");
    j.origin_xyz = vec3(attribute(origin, "xyz"));
    j.origin_rpy = vec3(attribute(origin, "rpy"));
    if (is_movable(*kind)) {
      // A missing axis reads as zero and becomes x, as does an explicit "0 0 0". Other axes are
      // kept at the length given, so "0 0 2" is not normalised.
      const models::Vec3 axis = vec3(attribute(el.find("axis"), "xyz"));
      // Numeric comparison, so -0.0 counts as zero too.
      j.axis = axis == models::Vec3::Zero() ? models::Vec3(1.0, 0.0, 0.0) : axis;
    }
    if (*kind == JointKind::REVOLUTE || *kind == JointKind::PRISMATIC) {
      const xml::Element* limit = el.find("limit");
      const std::string* lower = attribute(limit, "lower");
      const std::string* upper = attribute(limit, "upper");
      // Limits are set only when both ends are given. A lone lower="-1" leaves them unset instead
      // of pairing it with a made-up upper end.
      if (lower != nullptr && upper != nullptr) j.limits = std::pair(util::py_float(*lower), util::py_float(*upper));
    }
    if (const xml::Element* mimic = el.find("mimic")) {
      const std::string* leader = mimic->get("joint");
      if (leader != nullptr && !leader->empty()) {
        const std::string* multiplier = mimic->get("multiplier");
        const double m = multiplier != nullptr && !multiplier->empty() ? util::py_float(*multiplier) : 1.0;
        // size() is taken before this joint is appended, so it is the index the joint is about to
        // get.
        mimic_refs.push_back({joints.size(), *leader, m});
      }
    }
    j.confidence = 1.0;
    j.source = std::string(kGroundTruthSource);
    // Must grow in step with joints, since both are indexed together below. An unnamed joint with
    // the child arm is entered as j_arm, and a mimic can refer to it by that name.
    joint_names.push_back(!name.empty() ? name : "j_" + j.child);
    joints.push_back(std::move(j));
  }
  // Resolved after the whole read, so a mimic may name a joint declared
  // later; of two joints of one name the later one's child wins.
  std::map<std::string, std::string> child_by_joint_name;
  for (std::size_t i = 0; i < joints.size(); ++i) child_by_joint_name[joint_names[i]] = joints[i].child;
  for (const MimicRef& ref : mimic_refs) {
    const auto it = child_by_joint_name.find(ref.leader);
    // The record stores the leader's child link, not its joint name. A reference to an unknown
    // joint is dropped without an error.
    if (it != child_by_joint_name.end()) joints[ref.position].mimic = std::pair(it->second, ref.multiplier);
  }
  if (infer_intent) apply_imported_intent(joints, joint_names, declared_actuated_joints(root));
  return joints;
}

std::set<std::string> declared_actuated_joints(const xml::Element& root) {
  std::set<std::string> declared;
  xml::walk(root, [&](const xml::Element& el) {
    if (el.tag == "transmission" || el.tag == "ros2_control") {
      for (const xml::Element& child : el.children) {
        // Only joints directly under the two elements count; one nested deeper, such as inside a
        // group, is not collected here.
        const std::string* name = child.tag == "joint" ? child.get("name") : nullptr;
        if (name != nullptr && !name->empty()) declared.insert(*name);
      }
    }
    return true;
  });
  return declared;
}

void apply_imported_intent(Joints& joints, const std::vector<std::string>& joint_names,
                           const std::set<std::string>& declared) {
  // Without declarations the joints library's defaults decide. A single declaration switches to
  // the strict reading, in which being listed is what makes a joint driven.
  if (declared.empty()) {
    joints::default_actuated(joints);
    joints = joints::mark_actuation(std::move(joints));
    return;
  }
  for (std::size_t i = 0; i < joints.size() && i < joint_names.size(); ++i) {
    // Undeclared movable joints are set to false, not left open: if only j_a is declared, a
    // revolute j_b becomes not actuated. Joints of other kinds keep the value they had.
    if (is_movable(joints[i].kind)) joints[i].actuated = declared.count(joint_names[i]) != 0;
  }
}

}  // namespace vantorel::ros2::model_from_urdf
