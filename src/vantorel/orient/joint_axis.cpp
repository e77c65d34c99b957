/*
 * Picks a robot's up direction from its joint records and turns its sign toward the rest of the
 * parts. assembly_up_axis, orient_axis_toward_chain and ambiguous_root_up each start from
 * root_link_name and give up early when it finds no root. The axis helpers in the anonymous
 * namespace are shared, so the choice of axis and the ambiguity test agree on what is usable and
 * what is parallel. Nothing is stored between calls.
 */
#include "vantorel/orient/joint_axis.h"

#include <cmath>
#include <set>

#include "vantorel/orient/common.h"

namespace vantorel::orient {
namespace {

using models::JointPrediction;
using models::Vec3;

// Movable joints hanging off `root` that carry an axis, in list order.
std::vector<const JointPrediction*> root_movable(const std::vector<JointPrediction>& joints, const std::string& root,
                                                 bool skip_prior) {
  // The pointers refer into `joints`, so they hold only while the caller's vector stays alive and
  // unchanged.
  std::vector<const JointPrediction*> out;
  for (const auto& j : joints) {
    if (j.parent == root && is_movable(j.kind) && j.axis && !(skip_prior && is_prior_axis(j))) out.push_back(&j);
  }
  return out;
}

std::vector<Vec3> usable_axes(const std::vector<const JointPrediction*>& js) {
  std::vector<Vec3> out;
  for (const auto* j : js) {
    if (auto u = detail::unit_if_usable(*j->axis)) out.push_back(*u);
  }
  return out;
}

// True when every axis is within the parallel bound of the first (either
// sense); compared with the first only, not pairwise.
bool all_parallel_to_first(const std::vector<Vec3>& axes) {
  for (const auto& a : axes) {
    // 0.99 is the cosine of about 8.1 degrees: 8 degrees (0.9903) passes, 9 (0.9877) does not. An
    // empty list never reaches front().
    if (!(std::abs(axes.front().dot(a)) > 0.99)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> root_link_name(const std::vector<JointPrediction>& joints) {
  std::set<std::string> children;
  // Children are gathered in a pass of their own, since the joint that makes a link a child may be
  // listed after the joints it carries.
  for (const auto& j : joints) children.insert(j.child);
  for (const auto& j : joints) {
    if (!children.count(j.parent)) return j.parent;
  }
  return std::nullopt;
}

bool is_prior_axis(const JointPrediction& joint) { return joint.source.find("/prior-axis") != std::string::npos; }

std::optional<Vec3> assembly_up_axis(const std::vector<JointPrediction>& joints) {
  const auto root = root_link_name(joints);
  if (!root) return std::nullopt;
  std::vector<const JointPrediction*> movable;
  for (const auto& j : joints) {
    if (is_movable(j.kind) && j.axis && !is_prior_axis(j)) movable.push_back(&j);
  }
  const auto at_root = root_movable(joints, *root, /*skip_prior=*/true);
  // A lone root joint decides by itself: if its axis is unusable the answer is nullopt, with no
  // fall back to deeper joints.
  if (at_root.size() == 1) return detail::unit_if_usable(*at_root.front()->axis);
  if (at_root.empty()) {
    if (movable.empty()) return std::nullopt;
    return detail::unit_if_usable(*movable.front()->axis);
  }
  const auto axes = usable_axes(at_root);
  if (axes.empty() || all_parallel_to_first(axes)) return std::nullopt;
  // The waist turns about a direction no deeper joint shares; a shoulder on
  // the base shares its direction with the elbow and wrist.
  std::size_t best = 0;
  int best_score = -1;
  for (std::size_t c = 0; c < axes.size(); ++c) {
    int score = 0;
    for (const auto* j : movable) {
      // Root joints are left out of the count, or each candidate would score on its own axis.
      if (j->parent == *root) continue;
      const double n = j->axis->norm();
      // A zero axis is divided by 1, so its dot product is 0 and it adds no score instead of
      // producing NaN.
      const Vec3 u = *j->axis / (n == 0.0 ? 1.0 : n);
      // 0.7 is the cosine of about 45.6 degrees. With a shoulder about Y and a waist about Z on
      // the base, and elbow and wrist about Y, the shoulder scores 2 and the waist 0, so the waist
      // wins.
      if (std::abs(axes[c].dot(u)) > 0.7) ++score;
    }
    if (best_score < 0 || score < best_score) {
      best = c;
      best_score = score;
    }
  }
  return axes[best];
}

Vec3 orient_axis_toward_chain(const std::vector<models::AssemblyPart>& parts,
                              const std::vector<JointPrediction>& joints, const Vec3& axis) {
  const auto root = root_link_name(joints);
  if (!root || root->empty()) return axis;
  const models::AssemblyPart* root_part = nullptr;
  for (const auto& p : parts) {
    if (p.mesh.name == *root) {
      root_part = &p;
      break;
    }
  }
  if (!root_part || !detail::has_vertices(*root_part)) return axis;
  const Vec3 origin = detail::vertex_mean(*root_part);
  // Pooled over every vertex of the other parts: a dense part weighs more.
  Vec3 sum = Vec3::Zero();
  Eigen::Index count = 0;
  for (const auto& p : parts) {
    if (p.mesh.name == *root || !detail::has_vertices(p)) continue;
    sum += p.mesh.vertices.colwise().sum().transpose();
    count += p.mesh.vertices.rows();
  }
  if (count == 0) return axis;
  const Vec3 centroid = sum / static_cast<double>(count);
  return (centroid - origin).dot(axis) >= 0.0 ? axis : Vec3(-axis);
}

bool ambiguous_root_up(const std::vector<JointPrediction>& joints) {
  const auto root = root_link_name(joints);
  if (!root) return false;
  const auto at_root = root_movable(joints, *root, /*skip_prior=*/false);
  if (at_root.size() <= 1) return false;
  const auto axes = usable_axes(at_root);
  if (axes.size() < 2) return false;
  return !all_parallel_to_first(axes);
}

}  // namespace vantorel::orient
