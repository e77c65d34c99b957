#include "vantorel/joint_dynamics/gravity_holding.h"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/util/pytext.h"

namespace vantorel::joint_dynamics {

namespace {

using engine::JointType;
using Joint = engine::RobotBuilder::Joint;
using Link = engine::RobotBuilder::Link;
using Pose = engine::RobotBuilder::Pose;
using Vec3 = Eigen::Vector3d;

// A link frame in the root frame.
struct Placement {
  Vec3 t = Vec3::Zero();
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
};

Placement pose_of(const std::optional<Pose>& origin) {
  if (!origin) return {};
  return {origin->xyz, origin->rpy ? rpy_to_matrix(*origin->rpy) : Eigen::Matrix3d::Identity()};
}

// The per-call tables, keyed by link name.
class Tree {
 public:
  explicit Tree(const engine::RobotBuilder::Robot& robot) {
    for (const Link& link : robot.links) links_[link.name] = &link;
    for (const Joint& joint : robot.joints) {
      inbound_[joint.child] = &joint;
      kids_[joint.parent].push_back(joint.child);
    }
    for (const Link& link : robot.links) place(link.name);
    sum_subtrees(robot);
  }

  // The mass a link carries (itself and everything below it) and that
  // mass's first moment (sum of mass times centre of mass, root frame).
  struct Carried {
    double mass = 0.0;
    Vec3 moment = Vec3::Zero();
  };
  Carried carried(const std::string& name) const {
    if (const auto it = sums_.find(name); it != sums_.end()) return it->second;
    Carried out;
    for (const auto& below : subtree(name)) {
      out.mass += mass_of(below);
      out.moment += mass_of(below) * com_of(below);
    }
    return out;
  }

  const Placement* world(const std::string& name) const {
    const auto it = world_.find(name);
    return it == world_.end() ? nullptr : &it->second;
  }

  double mass_of(const std::string& name) const {
    const auto it = links_.find(name);
    return it != links_.end() && it->second->inertial ? it->second->inertial->mass : 0.0;
  }

  Vec3 com_of(const std::string& name) const {
    const Placement* w = world(name);
    const Placement at = w ? *w : Placement{};
    const auto it = links_.find(name);
    if (it == links_.end() || !it->second->inertial) return at.t;
    return at.t + at.R * it->second->inertial->origin.xyz;
  }

  // The link and everything below it, depth first with later-listed children
  // first; each name once, so a cycle ends the walk.
  std::vector<std::string> subtree(const std::string& name) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::vector<std::string> stack = {name};
    while (!stack.empty()) {
      std::string next = std::move(stack.back());
      stack.pop_back();
      if (!seen.insert(next).second) continue;
      if (const auto it = kids_.find(next); it != kids_.end()) {
        stack.insert(stack.end(), it->second.begin(), it->second.end());
      }
      out.push_back(std::move(next));
    }
    return out;
  }

 private:
  // Walks up to a placed link, a root or the start of a cycle (placed at the
  // origin like a root), then places the links on the way back down.
  void place(const std::string& name) {
    std::vector<std::string> path;
    std::set<std::string> on_path;
    std::string at = name;
    while (!world_.contains(at) && inbound_.contains(at) && on_path.insert(at).second) {
      path.push_back(at);
      at = inbound_.at(at)->parent;
    }
    if (!world_.contains(at)) world_[at] = Placement{};
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (world_.contains(*it)) continue;
      const Joint& joint = *inbound_.at(*it);
      const Placement parent = world_.at(joint.parent);
      const Placement local = pose_of(joint.origin);
      world_[*it] = Placement{parent.t + parent.R * local.t, parent.R * local.R};
    }
  }

  // The carried sums of every link in one pass from the roots down and back
  // up, so a long chain costs its length, not its length squared. Where the
  // joints do not form a tree (a link with two parents, a cycle), the links
  // left without a sum are summed by walking their subtree.
  void sum_subtrees(const engine::RobotBuilder::Robot& robot) {
    std::map<std::string, int> parents;
    for (const Joint& joint : robot.joints) {
      if (++parents[joint.child] > 1) return;
    }
    std::vector<std::pair<std::string, bool>> stack;  // (link, its children summed)
    for (const Link& link : robot.links) {
      if (!inbound_.contains(link.name)) stack.emplace_back(link.name, false);
    }
    std::set<std::string> entered;
    while (!stack.empty()) {
      auto [name, done] = stack.back();
      stack.pop_back();
      if (done) {
        Carried sum{mass_of(name), mass_of(name) * com_of(name)};
        if (const auto it = kids_.find(name); it != kids_.end()) {
          for (const std::string& kid : it->second) {
            const auto below = sums_.find(kid);
            if (below == sums_.end()) continue;
            sum.mass += below->second.mass;
            sum.moment += below->second.moment;
          }
        }
        sums_[name] = sum;
        continue;
      }
      if (!entered.insert(name).second) continue;
      stack.emplace_back(name, true);
      if (const auto it = kids_.find(name); it != kids_.end()) {
        for (const std::string& kid : it->second) stack.emplace_back(kid, false);
      }
    }
  }

  std::map<std::string, const Link*> links_;
  std::map<std::string, const Joint*> inbound_;
  std::map<std::string, std::vector<std::string>> kids_;
  std::map<std::string, Placement> world_;
  std::map<std::string, Carried> sums_;
};

double gravity_load(const Tree& tree, const Joint& joint, const Vec3& axis, const Vec3& pivot, const Vec3& gravity) {
  const Tree::Carried borne = tree.carried(joint.child);
  const double mass_total = borne.mass;
  if (joint.type == JointType::PRISMATIC) return std::abs(gravity.dot(axis) * mass_total);
  if (!(mass_total > 0.0)) return 0.0;
  const Vec3 r = borne.moment / mass_total - pivot;
  const Vec3 r_perp = r - r.dot(axis) * axis;
  const Vec3 g_perp = gravity - gravity.dot(axis) * axis;
  return mass_total * r_perp.norm() * g_perp.norm();
}

// The joint's limits with an effort that can move `need`, never 0.
engine::JointLimits limits_for(const Joint& joint, double need) {
  engine::JointLimits limits;
  if (joint.limits) {
    limits = *joint.limits;
  } else {
    const double bound = joint.type == JointType::PRISMATIC ? kCreatedPrismaticBound : kCreatedRevoluteBound;
    limits = engine::JointLimits{-bound, bound, need, kCreatedVelocity};
  }
  if (limits.effort < need) limits.effort = need;
  if (!(limits.effort > 0.0)) limits.effort = kFallbackEffort;
  return limits;
}

}  // namespace

Eigen::Matrix3d rpy_to_matrix(const Eigen::Vector3d& rpy) {
  const double cr = std::cos(rpy.x()), sr = std::sin(rpy.x());
  const double cp = std::cos(rpy.y()), sp = std::sin(rpy.y());
  const double cy = std::cos(rpy.z()), sy = std::sin(rpy.z());
  Eigen::Matrix3d R;
  R << cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr,  //
      sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr,   //
      -sp, cp * sr, cp * cr;
  return R;
}

std::vector<std::optional<double>> gravity_loads(const engine::RobotBuilder::Robot& robot, const Eigen::Vector3d& up) {
  const double up_length = up.norm();
  if (!std::isfinite(up_length) || up_length == 0.0) {
    throw std::invalid_argument("the up axis must be a finite non-zero vector, got (" + util::float_repr(up.x()) +
                                ", " + util::float_repr(up.y()) + ", " + util::float_repr(up.z()) + ")");
  }
  const Vec3 gravity = -STANDARD_GRAVITY * (up / up_length);
  std::vector<std::optional<double>> loads(robot.joints.size());
  if (robot.joints.empty()) return loads;
  const Tree tree(robot);
  for (std::size_t i = 0; i < robot.joints.size(); ++i) {
    const Joint& joint = robot.joints[i];
    const bool movable = joint.type == JointType::REVOLUTE || joint.type == JointType::PRISMATIC;
    const Placement* child = tree.world(joint.child);
    const Placement at = child ? *child : Placement{};
    Vec3 axis = at.R * joint.axis.value_or(Vec3::Zero());
    const double length = axis.norm();
    if (!movable || !(length >= kMinAxisLength)) continue;
    loads[i] = gravity_load(tree, joint, axis / length, at.t, gravity);
  }
  return loads;
}

int apply_gravity_holding_dynamics(engine::RobotBuilder& builder, const Eigen::Vector3d& up) {
  auto& robot = builder.robot();
  const std::vector<std::optional<double>> loads = gravity_loads(robot, up);
  int loaded = 0;
  for (std::size_t i = 0; i < robot.joints.size(); ++i) {
    if (!loads[i]) continue;
    const double load = *loads[i];
    if (load > 0.0) ++loaded;
    Joint& held = robot.joints[i];
    held.dynamics = engine::JointDynamics{.damping = DAMPING_RATIO * load, .friction = FRICTION_SHARE * load};
    held.limits = limits_for(held, EFFORT_MARGIN * load);
  }
  return loaded;
}

}  // namespace vantorel::joint_dynamics
