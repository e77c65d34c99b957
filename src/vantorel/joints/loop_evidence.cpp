// Loops kept only where the contact is a lower pair the chain can follow.

#include "vantorel/joints/loop_evidence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include <Eigen/Geometry>
#include <Eigen/QR>
#include <Eigen/SVD>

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

double chain_residual(const std::vector<Twist>& chain, const Twist& loop, const Vec3& centre, double reach) {
  const double infinity = std::numeric_limits<double>::infinity();
  if (chain.empty()) return infinity;
  const double scale = reach > 0.0 ? reach : 1.0;
  Eigen::MatrixXd a(6, static_cast<Eigen::Index>(chain.size()));
  for (std::size_t k = 0; k < chain.size(); ++k) a.col(static_cast<Eigen::Index>(k)) = relative(chain[k], centre, scale);
  const Twist b = relative(loop, centre, scale);
  const Eigen::VectorXd x = a.colPivHouseholderQr().solve(b);
  const double residual = (a * x - b).norm();
  if (!std::isfinite(residual)) return infinity;
  // A zero loop is followed by anything.
  return residual == 0.0 ? 0.0 : residual / b.norm();
}

bool chain_follows(const std::vector<Twist>& chain, const Twist& loop, const Vec3& centre, double reach) {
  return chain_residual(chain, loop, centre, reach) <= kLoopSpanResidual;
}

TreePaths::TreePaths(const std::vector<features::ContactEdge>& tree_edges,
                     const std::vector<models::JointPrediction>& tree_joints, int root)
    : edges_(tree_edges), joints_(tree_joints), root_(root) {
  for (std::size_t k = 0; k < tree_edges.size() && k < tree_joints.size(); ++k) {
    edge_of_child_.emplace(tree_edges[k].child_index, k);
  }
}

// A part's way up to the root, as edge indices.
std::vector<std::size_t> TreePaths::way_up(int part) const {
  std::vector<std::size_t> way;
  for (int at = part; at != root_;) {
    const auto found = edge_of_child_.find(at);
    if (found == edge_of_child_.end() || way.size() > edges_.size()) return std::vector<std::size_t>{};
    way.push_back(found->second);
    at = edges_[found->second].parent_index;
  }
  return way;
}

std::vector<const models::JointPrediction*> TreePaths::between(int a, int b) const {
  std::vector<std::size_t> up_a = way_up(a);
  std::vector<std::size_t> up_b = way_up(b);
  if ((up_a.empty() && a != root_) || (up_b.empty() && b != root_)) return {};
  // Drop the shared way above the lowest common ancestor.
  while (!up_a.empty() && !up_b.empty() && up_a.back() == up_b.back()) {
    up_a.pop_back();
    up_b.pop_back();
  }
  std::vector<const models::JointPrediction*> out;
  for (const std::size_t k : up_a) out.push_back(&joints_[k]);
  for (const std::size_t k : up_b) out.push_back(&joints_[k]);
  return out;
}

// Whether closing the cycle of `path_twists` (per joint) with `own` holds
// some joint of the path still in every motion the cycle keeps.
static bool locks_a_joint(const std::vector<std::vector<Twist>>& path_twists, const std::vector<Twist>& own,
                   const Vec3& centre, double reach) {
  const double scale = reach > 0.0 ? reach : 1.0;
  std::vector<Twist> columns;
  for (const auto& twists : path_twists) columns.insert(columns.end(), twists.begin(), twists.end());
  for (const Twist& t : own) columns.push_back(-t);
  Eigen::MatrixXd a(6, static_cast<Eigen::Index>(columns.size()));
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const Twist c = relative(columns[k], centre, scale);
    a.col(static_cast<Eigen::Index>(k)) = c / c.norm();
  }
  // The closed cycle's motions: the rates of its joints that leave no
  // relative motion around it.
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
  const Eigen::VectorXd& sigma = svd.singularValues();
  std::vector<Eigen::Index> free_directions;
  for (Eigen::Index k = 0; k < a.cols(); ++k) {
    if (k >= sigma.size() || sigma(k) <= kLoopSpanResidual) free_directions.push_back(k);
  }
  if (free_directions.empty()) return true;
  Eigen::Index first = 0;
  for (const auto& twists : path_twists) {
    const auto count = static_cast<Eigen::Index>(twists.size());
    double share = 0.0;
    for (const Eigen::Index k : free_directions) share += svd.matrixV().col(k).segment(first, count).squaredNorm();
    if (count > 0 && std::sqrt(share) <= kLoopSpanResidual) return true;
    first += count;
  }
  return false;
}

LoopReading read_loop(const std::optional<models::JointPrediction>& candidate, const Vec3& interface_xyz,
                      const std::vector<const models::JointPrediction*>& path) {
  if (!candidate) return LoopReading::NONE;
  const std::vector<Twist> own = joint_twists(*candidate);
  if (own.empty()) return LoopReading::NONE;
  std::vector<Twist> chain;
  std::vector<std::vector<Twist>> path_twists;
  double reach = 0.0;
  for (const models::JointPrediction* joint : path) {
    path_twists.push_back(joint_twists(*joint));
    for (const Twist& t : path_twists.back()) chain.push_back(t);
    reach = std::max(reach, (joint->origin_xyz - interface_xyz).norm());
  }
  if (chain.empty()) return LoopReading::NONE;
  double worst = 0.0;
  for (const Twist& t : own) worst = std::max(worst, chain_residual(chain, t, interface_xyz, reach));
  // A single loop moves at all only with four freedoms or more around it
  // (the planar four-bar): with fewer on the chain a near miss is a touch,
  // or the tree's own joint read a second time.
  if (worst > kLoopSpanResidual) {
    const bool near = worst <= kLoopNearResidual && chain.size() >= kLoopNearChainTwists;
    return near ? LoopReading::NEARLY_FOLLOWED : LoopReading::UNFOLLOWED;
  }
  // A contact whose joint allows everything the chain allows takes no
  // motion away: it is the tree's own joint bearing a second time (a shaft
  // in two bushes, a shell touching across its hinge), not a closed chain.
  const bool redundant = std::all_of(chain.begin(), chain.end(),
                                     [&](const Twist& t) { return chain_follows(own, t, interface_xyz, reach); });
  if (redundant) return LoopReading::REDUNDANT;
  // Closing the cycle must leave every joint on it free to move: a contact
  // that holds one of them still is a touch at rest, not a linkage.
  return locks_a_joint(path_twists, own, interface_xyz, reach) ? LoopReading::LOCKING : LoopReading::CLOSES;
}

bool closes_loop(const std::optional<models::JointPrediction>& candidate, const Vec3& interface_xyz,
                 const std::vector<const models::JointPrediction*>& path) {
  return read_loop(candidate, interface_xyz, path) == LoopReading::CLOSES;
}

}  // namespace vantorel::joints
