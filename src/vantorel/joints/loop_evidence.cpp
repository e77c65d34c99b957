// Loops kept only where the contact is a lower pair the chain can follow.

#include "vantorel/joints/loop_evidence.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include <Eigen/Geometry>
#include <Eigen/QR>

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;
using Twist = Eigen::Matrix<double, 6, 1>;

Twist turn_about(const Vec3& axis, const Vec3& point, double pitch = 0.0) {
  Twist t;
  t << axis, point.cross(axis) + pitch * axis;
  return t;
}

Twist slide_along(const Vec3& axis) {
  Twist t;
  t << Vec3::Zero(), axis;
  return t;
}

// Linear parts about `centre` instead of the origin, over `reach`.
Twist relative(const Twist& t, const Vec3& centre, double reach) {
  Twist out;
  const Vec3 w = t.head<3>();
  out << w, (Vec3(t.tail<3>()) - centre.cross(w)) / reach;
  return out;
}

}  // namespace

std::vector<Twist> joint_twists(const models::JointPrediction& joint) {
  const Vec3 axis = joint.axis && joint.axis->norm() > 1e-12 ? Vec3(joint.axis->normalized()) : Vec3::UnitZ();
  switch (joint.kind) {
    case JointKind::REVOLUTE:
    case JointKind::CONTINUOUS:
      return {turn_about(axis, joint.origin_xyz)};
    case JointKind::SCREW:
      return {turn_about(axis, joint.origin_xyz, joint.screw_lead.value_or(0.0) / (2.0 * std::numbers::pi))};
    case JointKind::PRISMATIC:
      return {slide_along(axis)};
    case JointKind::SPHERICAL:
      return {turn_about(Vec3::UnitX(), joint.origin_xyz), turn_about(Vec3::UnitY(), joint.origin_xyz),
              turn_about(Vec3::UnitZ(), joint.origin_xyz)};
    case JointKind::PLANAR: {
      const Vec3 u = axis.unitOrthogonal();
      return {turn_about(axis, joint.origin_xyz), slide_along(u), slide_along(axis.cross(u))};
    }
    case JointKind::FIXED:
      break;
  }
  return {};
}

bool chain_follows(const std::vector<Twist>& chain, const Twist& loop, const Vec3& centre, double reach) {
  if (chain.empty()) return false;
  const double scale = reach > 0.0 ? reach : 1.0;
  Eigen::MatrixXd a(6, static_cast<Eigen::Index>(chain.size()));
  for (std::size_t k = 0; k < chain.size(); ++k) a.col(static_cast<Eigen::Index>(k)) = relative(chain[k], centre, scale);
  const Twist b = relative(loop, centre, scale);
  const Eigen::VectorXd x = a.colPivHouseholderQr().solve(b);
  const double residual = (a * x - b).norm();
  return std::isfinite(residual) && residual <= kLoopSpanResidual * b.norm();
}

std::vector<const models::JointPrediction*> path_joints(const std::vector<features::ContactEdge>& tree_edges,
                                                        const std::vector<models::JointPrediction>& tree_joints,
                                                        int root, int a, int b) {
  std::map<int, std::size_t> edge_of_child;
  for (std::size_t k = 0; k < tree_edges.size() && k < tree_joints.size(); ++k) {
    edge_of_child.emplace(tree_edges[k].child_index, k);
  }
  // Each part's way up to the root, as edge indices.
  auto way_up = [&](int part) {
    std::vector<std::size_t> way;
    for (int at = part; at != root;) {
      const auto found = edge_of_child.find(at);
      if (found == edge_of_child.end() || way.size() > tree_edges.size()) return std::vector<std::size_t>{};
      way.push_back(found->second);
      at = tree_edges[found->second].parent_index;
    }
    return way;
  };
  std::vector<std::size_t> up_a = way_up(a);
  std::vector<std::size_t> up_b = way_up(b);
  if ((up_a.empty() && a != root) || (up_b.empty() && b != root)) return {};
  // Drop the shared way above the lowest common ancestor.
  while (!up_a.empty() && !up_b.empty() && up_a.back() == up_b.back()) {
    up_a.pop_back();
    up_b.pop_back();
  }
  std::vector<const models::JointPrediction*> out;
  for (const std::size_t k : up_a) out.push_back(&tree_joints[k]);
  for (const std::size_t k : up_b) out.push_back(&tree_joints[k]);
  return out;
}

bool closes_loop(const std::optional<models::JointPrediction>& candidate, const Vec3& interface_xyz,
                 const std::vector<const models::JointPrediction*>& path) {
  if (!candidate) return false;
  const std::vector<Twist> own = joint_twists(*candidate);
  if (own.empty()) return false;
  std::vector<Twist> chain;
  double reach = 0.0;
  for (const models::JointPrediction* joint : path) {
    for (const Twist& t : joint_twists(*joint)) chain.push_back(t);
    reach = std::max(reach, (joint->origin_xyz - interface_xyz).norm());
  }
  return std::all_of(own.begin(), own.end(),
                     [&](const Twist& t) { return chain_follows(chain, t, interface_xyz, reach); });
}

}  // namespace vantorel::joints
