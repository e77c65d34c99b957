#include "vantorel/assemble/frames.h"

#include <cmath>
#include <deque>
#include <set>

namespace vantorel::assemble {

using models::JointKind;

bool is_articulated(JointKind kind) { return kind != JointKind::FIXED; }

Frames compute_frames(const std::string& root_name, const std::map<std::string, std::vector<std::string>>& children,
                      const std::map<std::string, models::JointPrediction>& joint_by_child, const Vec3& root_origin) {
  Frames out;
  out.frame[root_name] = root_origin;
  out.order.push_back(root_name);
  // The child lists are a tree only when the joints are; a cycle back to the
  // root would otherwise be walked for ever.
  std::set<std::string> visited{root_name};
  std::deque<std::string> queue{root_name};
  while (!queue.empty()) {
    const std::string parent = std::move(queue.front());
    queue.pop_front();
    const auto kids = children.find(parent);
    if (kids == children.end()) continue;
    for (const std::string& child : kids->second) {
      if (!visited.insert(child).second) continue;
      const models::JointPrediction& joint = joint_by_child.at(child);
      out.frame[child] = is_articulated(joint.kind) ? joint.origin_xyz : out.frame.at(parent);
      out.order.push_back(child);
      queue.push_back(child);
    }
  }
  return out;
}

std::vector<BranchWeld> weld_unreached(const std::vector<std::string>& links,
                                       const std::map<std::string, std::vector<std::string>>& children,
                                       std::map<std::string, models::JointPrediction>& joint_by_child, Frames& frames,
                                       const models::JointPrediction& weld) {
  std::vector<BranchWeld> welds;
  if (frames.order.empty()) return welds;
  const std::string root = frames.order.front();
  const std::set<std::string> known(links.begin(), links.end());
  std::set<std::string> reached(frames.order.begin(), frames.order.end());
  // A branch is walked through its own links only: never into one the root
  // reaches (the root too, when a loop below it names it as a child).
  std::map<std::string, std::vector<std::string>> between;
  for (const auto& [parent, kids] : children) {
    if (!known.contains(parent) || reached.contains(parent)) continue;
    for (const std::string& kid : kids) {
      if (known.contains(kid) && !reached.contains(kid) && joint_by_child.contains(kid)) between[parent].push_back(kid);
    }
  }
  for (const std::string& name : links) {
    if (reached.contains(name)) continue;
    BranchWeld branch{.top = name};
    std::set<std::string> climbed{name};
    for (auto joint = joint_by_child.find(branch.top);
         joint != joint_by_child.end() && known.contains(joint->second.parent); joint = joint_by_child.find(branch.top)) {
      const std::string parent = joint->second.parent;
      if (!climbed.insert(parent).second) {
        branch.dropped = joint_by_child.at(parent);
        branch.top = parent;
        break;
      }
      branch.top = parent;
    }
    models::JointPrediction to_root = weld;
    to_root.parent = root;
    to_root.child = branch.top;
    joint_by_child.insert_or_assign(branch.top, std::move(to_root));
    const Frames below = compute_frames(branch.top, between, joint_by_child, frames.frame.at(root));
    for (const std::string& link : below.order) {
      if (!reached.insert(link).second) continue;
      frames.frame[link] = below.frame.at(link);
      frames.order.push_back(link);
    }
    welds.push_back(std::move(branch));
  }
  return welds;
}

Vec3 root_frame_origin(const models::PartMesh& part, RootMount mount, const Vec3& up) {
  const auto& v = part.vertices;
  if (v.rows() == 0 || !(up.norm() > 0.0)) return Vec3::Zero();
  const Vec3 u = up.normalized();
  const Vec3 centre = 0.5 * (v.colwise().minCoeff() + v.colwise().maxCoeff()).transpose();
  const Eigen::VectorXd along = v * u;
  const double lo = along.minCoeff();
  const double hi = along.maxCoeff();
  const double height = mount == RootMount::kFloor ? lo : mount == RootMount::kCeiling ? hi : 0.5 * (lo + hi);
  return centre + (height - centre.dot(u)) * u;
}

std::string joint_name(std::string_view child) { return "j_" + std::string(child); }

std::optional<Vec3> joint_rpy(const models::JointPrediction& joint) {
  const Vec3& rpy = joint.origin_rpy;
  if (std::abs(rpy.x()) > kRpyEps || std::abs(rpy.y()) > kRpyEps || std::abs(rpy.z()) > kRpyEps) return rpy;
  return std::nullopt;
}

void apply_joint(LinkBuilder& lb, const models::JointPrediction& joint, const Vec3& local_origin) {
  std::string name = joint_name(joint.child);
  const std::optional<Vec3> rpy = joint_rpy(joint);
  const Vec3 axis = joint.axis.value_or(kDefaultAxis);
  switch (joint.kind) {
    case JointKind::REVOLUTE:
      lb.revolute({.axis = axis,
                   .limits = joint.limits.value_or(kRevoluteLimits),
                   .xyz = local_origin,
                   .rpy = rpy,
                   .name = std::move(name)});
      break;
    case JointKind::CONTINUOUS:
      // A continuous joint's own limits are never passed: it has no range.
      if (joint.source == kRotorSource) {
        lb.continuous({.axis = axis,
                       .xyz = local_origin,
                       .rpy = rpy,
                       .name = std::move(name),
                       .effort = kRotorEffortLimit,
                       .velocity = kRotorVelocityLimit});
      } else {
        lb.continuous({.axis = axis, .xyz = local_origin, .rpy = rpy, .name = std::move(name)});
      }
      break;
    case JointKind::PRISMATIC:
      lb.prismatic({.axis = axis,
                    .limits = joint.limits.value_or(kPrismaticLimits),
                    .xyz = local_origin,
                    .rpy = rpy,
                    .name = std::move(name)});
      break;
    default:
      lb.fixed({.xyz = local_origin, .rpy = rpy, .name = std::move(name)});
      break;
  }
  if (joint.mimic) lb.mimic(joint_name(joint.mimic->first), joint.mimic->second);
}

}  // namespace vantorel::assemble
