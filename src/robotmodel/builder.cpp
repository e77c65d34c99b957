#include "robotmodel/builder.h"

#include <cmath>
#include <unordered_set>

#include "robotmodel/errors.h"
#include "robotmodel/text.h"
#include "robotmodel/urdf_writer.h"
#include "robotmodel/validate.h"

namespace robotmodel {

namespace detail {

struct BuilderState {
  Robot robot;
  std::optional<std::string> root;
  // Name indexes of robot.links and robot.joints. The joint sequence may be
  // replaced from outside, so they are rebuilt whenever their size no longer
  // matches; build() re-checks everything from scratch.
  std::unordered_set<std::string> link_names;
  std::unordered_set<std::string> joint_names;

  void sync() {
    if (link_names.size() != robot.links.size()) {
      link_names.clear();
      for (const Link& link : robot.links) link_names.insert(link.name);
    }
    if (joint_names.size() != robot.joints.size()) {
      joint_names.clear();
      for (const Joint& joint : robot.joints) joint_names.insert(joint.name);
    }
  }
};

}  // namespace detail

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

void check_finite(const std::string& link, const char* what, const Vec3& v) {
  if (!all_finite(v)) {
    throw RobotModelError("link " + quoted(link) + ": " + what + " (" + format_vec3(v) + ") is not finite");
  }
}

void check_finite(const std::string& link, const char* what, double value) {
  if (!std::isfinite(value)) {
    throw RobotModelError("link " + quoted(link) + ": " + what + " " + format_number(value) + " is not finite");
  }
}

Pose make_pose(const std::string& link, const Vec3& xyz, const std::optional<Vec3>& rpy) {
  check_finite(link, "origin xyz", xyz);
  if (rpy) check_finite(link, "origin rpy", *rpy);
  return Pose{xyz, rpy};
}

}  // namespace

// ---------------------------------------------------------------------------
LinkBuilder::LinkBuilder(detail::BuilderState* state, std::string name, std::optional<std::string> parent)
    : state_(state), parent_(std::move(parent)) {
  link_.name = std::move(name);
}

LinkBuilder::LinkBuilder(LinkBuilder&&) noexcept = default;
LinkBuilder& LinkBuilder::operator=(LinkBuilder&&) noexcept = default;
LinkBuilder::~LinkBuilder() = default;

const std::string& LinkBuilder::name() const { return link_.name; }

void LinkBuilder::check_open(const char* operation) const {
  if (finished_) throw RobotModelError("link " + quoted(link_.name) + " is already finished; " + operation + "() comes too late");
}

LinkBuilder& LinkBuilder::visual(const Geometry& geometry, const VisualArgs& args) {
  check_open("visual");
  Visual visual{geometry, make_pose(link_.name, args.xyz, std::nullopt), args.name, args.material};
  if (visual.name && visual.name->empty()) visual.name.reset();
  if (visual.name) check_name("visual name", *visual.name);
  if (visual.material) check_name("material name", visual.material->name);
  link_.visuals.push_back(std::move(visual));
  return *this;
}

LinkBuilder& LinkBuilder::collision(const Geometry& geometry, const CollisionArgs& args) {
  check_open("collision");
  link_.collisions.push_back(Collision{geometry, make_pose(link_.name, args.xyz, args.rpy)});
  return *this;
}

LinkBuilder& LinkBuilder::collision() {
  check_open("collision");
  return *this;
}

LinkBuilder& LinkBuilder::mass(double kg, const MassArgs& args) {
  check_open("mass");
  if (link_.inertial) throw RobotModelError("link " + quoted(link_.name) + " already has its inertial");
  if (!(kg >= 0.0) || !std::isfinite(kg)) {
    throw RobotPhysicsError("link " + quoted(link_.name) + ": mass must be finite and not negative; got " +
                            format_number(kg));
  }
  link_.inertial = Inertial{kg, make_pose(link_.name, args.origin_xyz, std::nullopt), args.inertia};
  return *this;
}

void LinkBuilder::set_joint(Joint joint) {
  if (!parent_) {
    throw RobotModelError("link " + quoted(link_.name) + " has no parent, so it takes no joint (joint " +
                          quoted(joint.name) + ")");
  }
  if (joint_) {
    throw RobotModelError("link " + quoted(link_.name) + " already has joint " + quoted(joint_->name) +
                          "; a link has exactly one joint to its parent");
  }
  check_name("joint name", joint.name);
  joint.parent = *parent_;
  joint.child = link_.name;
  joint_ = std::move(joint);
}

LinkBuilder& LinkBuilder::revolute(const RangeJointArgs& args) {
  check_open("revolute");
  check_finite(link_.name, "joint axis", args.axis);
  check_finite(link_.name, "lower limit", args.limits.first);
  check_finite(link_.name, "upper limit", args.limits.second);
  set_joint(Joint{.name = args.name,
                  .type = JointType::REVOLUTE,
                  .origin = make_pose(link_.name, args.xyz, args.rpy),
                  .axis = args.axis,
                  .limits = JointLimits{args.limits.first, args.limits.second, kDefaultEffort, kDefaultVelocity}});
  return *this;
}

LinkBuilder& LinkBuilder::prismatic(const RangeJointArgs& args) {
  revolute(args);
  joint_->type = JointType::PRISMATIC;
  return *this;
}

LinkBuilder& LinkBuilder::continuous(const ContinuousJointArgs& args) {
  check_open("continuous");
  check_finite(link_.name, "joint axis", args.axis);
  const double effort = args.effort.value_or(kDefaultEffort);
  const double velocity = args.velocity.value_or(kDefaultVelocity);
  check_finite(link_.name, "effort", effort);
  check_finite(link_.name, "velocity", velocity);
  // A continuous joint has no position range: lower and upper stay absent.
  set_joint(Joint{.name = args.name,
                  .type = JointType::CONTINUOUS,
                  .origin = make_pose(link_.name, args.xyz, args.rpy),
                  .axis = args.axis,
                  .limits = JointLimits{std::nullopt, std::nullopt, effort, velocity}});
  return *this;
}

LinkBuilder& LinkBuilder::fixed(const FixedJointArgs& args) {
  check_open("fixed");
  set_joint(Joint{.name = args.name, .type = JointType::FIXED, .origin = make_pose(link_.name, args.xyz, args.rpy)});
  return *this;
}

Joint& LinkBuilder::joint_or_throw(const char* operation) {
  if (!joint_) {
    throw RobotModelError("link " + quoted(link_.name) + ": " + operation +
                          "() needs the joint first (revolute, prismatic, continuous or fixed)");
  }
  return *joint_;
}

LinkBuilder& LinkBuilder::mimic(const std::string& joint_name, double multiplier) {
  check_open("mimic");
  Joint& joint = joint_or_throw("mimic");
  check_name("mimic joint name", joint_name);
  check_finite(link_.name, "mimic multiplier", multiplier);
  joint.mimic = Mimic{joint_name, multiplier, 0.0};
  return *this;
}

void LinkBuilder::commit() {
  check_open("commit");
  if (!parent_) {
    throw RobotModelError("link " + quoted(link_.name) + " has no parent; finish it with root()");
  }
  joint_or_throw("commit");
  detail::BuilderState& state = *state_;
  state.sync();
  if (state.link_names.count(link_.name) != 0) {
    throw RobotModelError("robot " + quoted(state.robot.name) + " already has a link named " + quoted(link_.name));
  }
  if (state.link_names.count(*parent_) == 0) {
    throw RobotModelError("link " + quoted(link_.name) + ": parent " + quoted(*parent_) + " is not a finished link");
  }
  if (state.joint_names.count(joint_->name) != 0) {
    throw RobotModelError("robot " + quoted(state.robot.name) + " already has a joint named " +
                          quoted(joint_->name) + " (joint of link " + quoted(link_.name) + ")");
  }
  state.link_names.insert(link_.name);
  state.joint_names.insert(joint_->name);
  state.robot.links.push_back(std::move(link_));
  state.robot.joints.push_back(std::move(*joint_));
  finished_ = true;
}

void LinkBuilder::root() {
  check_open("root");
  detail::BuilderState& state = *state_;
  if (parent_) {
    throw RobotModelError("link " + quoted(link_.name) + " has parent " + quoted(*parent_) +
                          "; finish it with commit()");
  }
  if (state.root) {
    throw RobotModelError("robot " + quoted(state.robot.name) + " already has root link " + quoted(*state.root) +
                          "; link " + quoted(link_.name) + " needs a parent");
  }
  state.sync();
  if (state.link_names.count(link_.name) != 0) {
    throw RobotModelError("robot " + quoted(state.robot.name) + " already has a link named " + quoted(link_.name));
  }
  state.root = link_.name;
  state.link_names.insert(link_.name);
  state.robot.links.push_back(std::move(link_));
  finished_ = true;
}

// ---------------------------------------------------------------------------
RobotBuilder::RobotBuilder(std::string name) : state_(std::make_unique<detail::BuilderState>()) {
  check_name("robot name", name);
  state_->robot.name = std::move(name);
}

RobotBuilder::RobotBuilder(RobotBuilder&&) noexcept = default;
RobotBuilder& RobotBuilder::operator=(RobotBuilder&&) noexcept = default;
RobotBuilder::~RobotBuilder() = default;

LinkBuilder RobotBuilder::link(std::string name, std::optional<std::string> parent) {
  check_name("link name", name);
  detail::BuilderState& state = *state_;
  state.sync();
  if (state.link_names.count(name) != 0) {
    throw RobotModelError("robot " + quoted(state.robot.name) + " already has a link named " + quoted(name));
  }
  if (parent) {
    if (state.link_names.count(*parent) == 0) {
      throw RobotModelError("link " + quoted(name) + ": parent " + quoted(*parent) +
                            " is not a finished link (finish the parent with commit() or root() first)");
    }
  } else if (state.root) {
    throw RobotModelError("robot " + quoted(state.robot.name) + " already has root link " + quoted(*state.root) +
                          "; link " + quoted(name) + " needs a parent");
  }
  return LinkBuilder(state_.get(), std::move(name), std::move(parent));
}

Robot& RobotBuilder::robot() { return state_->robot; }
const Robot& RobotBuilder::robot() const { return state_->robot; }

Robot RobotBuilder::build(bool validate) const {
  if (validate) check_structure(state_->robot);
  return state_->robot;
}

std::string RobotBuilder::export_urdf() const { return write_urdf(state_->robot); }

}  // namespace robotmodel
