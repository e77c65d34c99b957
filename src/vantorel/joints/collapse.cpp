#include "vantorel/joints/collapse.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantorel/joints/demote.h"
#include "vantorel/parts/axis_fit.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/regex.h"

namespace vantorel::joints {
namespace {

constexpr double kCollapseConfidence = 0.9;

using parts::unit;

bool parallel(const models::JointPrediction& a, const models::JointPrediction& b) {
  return !(std::abs(unit(*a.axis).dot(unit(*b.axis))) < COS_ANGLE_TOL);
}

bool near_parallel_duplicate(const models::JointPrediction& a, const models::JointPrediction& b) {
  if (a.parent != b.parent || detail::name_stem(a.child) != detail::name_stem(b.child)) return false;
  if (!a.axis || !b.axis || !parallel(a, b)) return false;
  return (b.origin_xyz - a.origin_xyz).norm() <= NEAR_PARALLEL_DIST_TOL;
}

bool is_hinge(const models::JointPrediction& j) {
  return (j.kind == models::JointKind::REVOLUTE || j.kind == models::JointKind::CONTINUOUS) && j.axis.has_value();
}

void demote(models::JointPrediction& j) { demote_to_fixed(j, "collapse:redundant-coaxial", kCollapseConfidence); }

// Names of parts whose box volume is at least the fraction of the largest;
// empty when no part has a positive volume.
std::set<std::string> substantial(const Parts* parts) {
  std::set<std::string> out;
  if (!parts || parts->empty()) return out;
  // The boxes on the shared pool; kept by name in part order (a later part
  // of a name wins).
  const std::vector<double> boxes = util::parallel_map<double>(parts->size(), [&](std::size_t i) {
    const models::Vertices& v = (*parts)[i].mesh.vertices;
    return v.rows() > 0 ? bbox_volume(v) : 0.0;
  });
  std::map<std::string, double> volume;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if ((*parts)[i].mesh.vertices.rows() > 0) volume[(*parts)[i].mesh.name] = boxes[i];
  }
  double largest = 0.0;
  for (const auto& [name, v] : volume) largest = std::max(largest, v);
  if (!(largest > 0.0)) return out;
  for (const auto& [name, v] : volume) {
    if (v >= REDUNDANT_MAX_CHILD_FRACTION * largest) out.insert(name);
  }
  return out;
}

// Each part's vertices by name (the first part of a name wins).
std::map<std::string, const models::Vertices*> part_vertices(const Parts* parts) {
  std::map<std::string, const models::Vertices*> out;
  if (!parts) return out;
  for (const auto& p : *parts) {
    if (p.mesh.vertices.rows() > 0) out.emplace(p.mesh.name, &p.mesh.vertices);
  }
  return out;
}

// Whether the two children's spans along `axis` meet (within DIST_TOL):
// hinges on one line far apart along it, such as the hips of two legs on one
// side of a body, each carry a motion of their own. Without both shapes the
// line alone decides.
bool spans_meet(const std::map<std::string, const models::Vertices*>& shapes, const std::string& a,
                const std::string& b, const models::Vec3& axis) {
  const auto fa = shapes.find(a);
  const auto fb = shapes.find(b);
  if (fa == shapes.end() || fb == shapes.end()) return true;
  const models::Vec3 u = unit(axis);
  const Eigen::VectorXd pa = *fa->second * u;
  const Eigen::VectorXd pb = *fb->second * u;
  return std::max(pa.minCoeff(), pb.minCoeff()) <= std::min(pa.maxCoeff(), pb.maxCoeff()) + DIST_TOL;
}

}  // namespace

namespace detail {

bool same_axis_line(const models::JointPrediction& a, const models::JointPrediction& b) {
  if (!a.axis || !b.axis || !parallel(a, b)) return false;
  const models::Vec3 da = unit(*a.axis);
  const models::Vec3 delta = b.origin_xyz - a.origin_xyz;
  return (delta - delta.dot(da) * da).norm() <= DIST_TOL;
}

std::string name_stem(const std::string& name) {
  static const util::Regex suffix("([_-]\\d+)$");
  return suffix.sub("", name);
}

}  // namespace detail

JointsAndCount collapse_redundant_coaxial(Joints joints, const Parts* parts) {
  const auto big_children = substantial(parts);
  const auto shapes = part_vertices(parts);
  std::vector<std::vector<std::size_t>> groups;
  // A joint joins only a group whose seed shares its parent: each parent's
  // groups in the order they were opened, so the first that takes it is the
  // one a scan of every group finds.
  std::unordered_map<std::string_view, std::vector<std::size_t>> groups_under;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!is_hinge(joints[i])) continue;
    bool placed = false;
    std::vector<std::size_t>& under = groups_under[joints[i].parent];
    for (const std::size_t gi : under) {
      auto& g = groups[gi];
      const auto& seed = joints[g.front()];
      if ((detail::same_axis_line(seed, joints[i]) || near_parallel_duplicate(seed, joints[i])) &&
          spans_meet(shapes, seed.child, joints[i].child, *seed.axis)) {
        g.push_back(i);
        placed = true;
        break;
      }
    }
    if (!placed) {
      under.push_back(groups.size());
      groups.push_back({i});
    }
  }
  std::map<std::string, int> out_degree;
  for (const auto& j : joints) ++out_degree[j.parent];
  const auto degree = [&](const std::string& name) {
    const auto it = out_degree.find(name);
    return it == out_degree.end() ? 0 : it->second;
  };
  int count = 0;
  for (auto& g : groups) {
    if (g.size() < 2) continue;
    std::stable_sort(g.begin(), g.end(), [&](std::size_t a, std::size_t b) {
      const int da = degree(joints[a].child), db = degree(joints[b].child);
      if (da != db) return da > db;
      return joints[a].confidence > joints[b].confidence;
    });
    for (std::size_t k = 1; k < g.size(); ++k) {
      auto& j = joints[g[k]];
      if (big_children.count(j.child)) continue;
      demote(j);
      ++count;
    }
  }
  return {std::move(joints), count};
}

JointsAndCount collapse_series_coaxial(Joints joints, const Parts* parts) {
  const auto big = substantial(parts);
  std::map<std::string, std::vector<std::size_t>> by_parent;
  std::set<std::string> children;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    by_parent[joints[i].parent].push_back(i);
    children.insert(joints[i].child);
  }
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!children.count(joints[i].parent)) queue.push_back(i);
  }
  std::vector<bool> seen(joints.size(), false);
  int count = 0;
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    if (seen[at]) continue;
    seen[at] = true;
    const auto down = by_parent.find(joints[at].child);
    if (down == by_parent.end()) continue;
    queue.insert(queue.end(), down->second.begin(), down->second.end());
    const auto& up = joints[at];
    if (!is_hinge(up)) continue;
    if (!big.empty() && !big.count(up.child)) continue;
    for (const std::size_t k : down->second) {
      auto& j = joints[k];
      if (!is_hinge(j) || j.mimic || parts::is_hardware_name(j.child) || !detail::same_axis_line(up, j)) continue;
      demote(j);
      j.source = "collapse:series-coaxial";
      ++count;
    }
  }
  return {std::move(joints), count};
}

}  // namespace vantorel::joints
