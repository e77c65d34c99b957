#include "vantorel/export/sim/sdf_joint.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "vantorel/assemble/chains.h"
#include "vantorel/export/number_text.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters::sdf_detail {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using Limits = std::pair<double, double>;

namespace {

xml::Element& joint_element(xml::Element& model, const std::string& name, const char* type, const std::string& parent,
                            const std::string& child) {
  xml::Element& joint = xml::add_child(model, "joint", {{"name", name}, {"type", type}});
  xml::add_child(joint, "parent", parent);
  xml::add_child(joint, "child", child);
  return joint;
}

void add_axis(xml::Element& joint, const std::string& name, const Vec3& axis, const Limits& limits,
              const JointRates& rates) {
  xml::Element& a = xml::add_child(joint, "axis");
  xml::add_child(a, "xyz", {{"expressed_in", "__model__"}}, vector_text(axis));
  xml::Element& limit = xml::add_child(a, "limit");
  xml::add_child(limit, "lower", general9(limits.first));
  xml::add_child(limit, "upper", general9(limits.second));
  const auto rate = rates.find(name);
  if (rate == rates.end()) return;
  // Without them SDFormat reads an unbounded effort and speed.
  const JointRate& r = rate->second;
  if (r.effort && r.velocity) {
    xml::add_child(limit, "effort", general9(*r.effort));
    xml::add_child(limit, "velocity", general9(*r.velocity));
  }
  // Without them the joint swings free of the friction and damping the
  // URDF gives it for the weight it bears, which MuJoCo reads there.
  if (r.damping || r.friction) {
    xml::Element& dynamics = xml::add_child(a, "dynamics");
    if (r.damping) xml::add_child(dynamics, "damping", general9(*r.damping));
    if (r.friction) xml::add_child(dynamics, "friction", general9(*r.friction));
  }
}

void tiny_link(xml::Element& model, const std::string& name, const Vec3& position) {
  xml::Element& link = xml::add_child(model, "link", {{"name", name}});
  xml::add_child(link, "pose", pose_text(position));
  xml::Element& inertial = xml::add_child(link, "inertial");
  xml::add_child(inertial, "mass", "1e-6");
  xml::Element& inertia = xml::add_child(inertial, "inertia");
  for (const char* name_ : {"ixx", "iyy", "izz"}) xml::add_child(inertia, name_, "1e-9");
  for (const char* name_ : {"ixy", "ixz", "iyz"}) xml::add_child(inertia, name_, "0");
}

void axis_joint(xml::Element& model, const std::string& name, const char* type, const std::string& parent,
                const std::string& child, const Vec3& axis, const Limits& limits, const JointRates& rates) {
  add_axis(joint_element(model, name, type, parent, child), name, axis, limits, rates);
}

void emit_screw(xml::Element& model, const JointPrediction& joint, const std::string& name, const JointRates& rates) {
  const double lead = joint.screw_lead.value_or(assemble::kDefaultScrewLead);
  if (lead == 0.0 || !std::isfinite(lead)) {
    throw std::invalid_argument("screw joint '" + name + "' has a lead of " + general9(lead) +
                                " m per turn; a screw needs a finite, non-zero lead");
  }
  xml::Element& screw = joint_element(model, name, "screw", joint.parent, joint.child);
  xml::add_child(screw, "thread_pitch", general9(thread_pitch(lead)));
  add_axis(screw, name, joint.axis.value_or(assemble::kDefaultAxis), joint.limits.value_or(assemble::kScrewLimits),
           rates);
}

void emit_planar(xml::Element& model, const JointPrediction& joint, const assemble::FrameTable& frame,
                 std::string_view suffix, const JointRates& rates) {
  const std::string& c = joint.child;
  const auto [u, v, n] = assemble::orthonormal_basis(joint.axis);
  const auto it = frame.find(c);
  const Vec3 at = it == frame.end() ? Vec3::Zero() : it->second;
  // A loop joint's intermediate links take its suffix, so they never clash
  // with those of the child's tree joint or of another loop.
  const std::string x_link = c + "__planar_x" + std::string(suffix);
  const std::string y_link = c + "__planar_y" + std::string(suffix);
  tiny_link(model, x_link, at);
  tiny_link(model, y_link, at);
  const std::string name = assemble::joint_name(c);
  const std::string s(suffix);
  // The joint's own range bounds both slides, as the URDF's chain has it.
  const Limits travel = joint.limits.value_or(assemble::kPlanarLimits);
  axis_joint(model, name + "_px" + s, "prismatic", joint.parent, x_link, u, travel, rates);
  axis_joint(model, name + "_py" + s, "prismatic", x_link, y_link, v, travel, rates);
  axis_joint(model, name + s, "revolute", y_link, c, n, assemble::kRevoluteLimits, rates);
}

}  // namespace

double thread_pitch(double lead_m) { return -2.0 * std::numbers::pi / lead_m; }

void emit_joint(xml::Element& model, const JointPrediction& joint, const assemble::FrameTable& frame,
                std::string_view loop_suffix, const JointRates& rates) {
  const std::string name = assemble::joint_name(joint.child) + std::string(loop_suffix);
  const char* type = "fixed";
  switch (joint.kind) {
    case JointKind::PRISMATIC: type = "prismatic"; break;
    case JointKind::SPHERICAL: type = "ball"; break;
    case JointKind::SCREW: return emit_screw(model, joint, name, rates);
    case JointKind::PLANAR: return emit_planar(model, joint, frame, loop_suffix, rates);
    case JointKind::REVOLUTE:
    case JointKind::CONTINUOUS: type = "revolute"; break;
    case JointKind::FIXED: break;
  }
  xml::Element& element = joint_element(model, name, type, joint.parent, joint.child);
  if (!loop_suffix.empty()) xml::add_child(element, "pose", pose_text(joint.origin_xyz - frame.at(joint.child)));
  if (joint.kind == JointKind::FIXED || joint.kind == JointKind::SPHERICAL) return;
  Limits limits = joint.kind == JointKind::PRISMATIC ? assemble::kPrismaticLimits : assemble::kRevoluteLimits;
  if (joint.kind == JointKind::CONTINUOUS) {
    limits = {-kContLimit, kContLimit};
  } else if (joint.limits) {
    limits = *joint.limits;
  }
  add_axis(element, name, joint.axis.value_or(assemble::kDefaultAxis), limits, rates);
}

}  // namespace vantorel::exporters::sdf_detail
