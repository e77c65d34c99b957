#include "vantorel/joints/twins.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <map>
#include <numeric>
#include <utility>

#include <Eigen/Eigenvalues>

#include "vantorel/joints/limits.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/parallel.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;

struct Shape {
  mesh::Index vertices = 0;
  mesh::Index faces = 0;
  double volume = 0.0;
  Eigen::Vector3d moments = Eigen::Vector3d::Zero();  // ascending
};

Shape shape_of(mesh::MeshRef m) {
  Shape s;
  s.vertices = m.vertices.rows();
  s.faces = m.faces.rows();
  if (s.faces == 0) return s;
  const mesh::MassProperties props = mesh::shared_mass_properties_lenient(m);
  s.volume = std::abs(props.volume);
  const Eigen::Matrix3d inertia = 0.5 * (props.inertia + props.inertia.transpose());
  if (inertia.allFinite()) s.moments = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(inertia).eigenvalues();
  return s;
}

bool near(double a, double b) { return std::abs(a - b) <= kTwinShapeTol * std::max(std::abs(a), std::abs(b)); }

bool same(const Shape& a, const Shape& b) {
  if (a.vertices != b.vertices || a.faces != b.faces || a.faces == 0) return false;
  if (!near(a.volume, b.volume)) return false;
  for (int i = 0; i < 3; ++i) {
    if (!near(a.moments[i], b.moments[i])) return false;
  }
  return true;
}

// Families in the order a tie is broken, with the kind each becomes.
constexpr std::array<std::pair<const char*, JointKind>, 3> kFamilies = {{
    {"rotary", JointKind::REVOLUTE},
    {"fixed", JointKind::FIXED},
    {"prismatic", JointKind::PRISMATIC},
}};

int family_index(JointKind kind) {
  if (kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS) return 0;
  if (kind == JointKind::PRISMATIC) return 2;
  return 1;
}

// Other kinds (a ball, a planar pair, a screw) are mechanisms of their own,
// left to their detectors.
bool poolable(JointKind kind) {
  return kind == JointKind::FIXED || kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS ||
         kind == JointKind::PRISMATIC;
}

std::size_t find_root(std::vector<std::size_t>& up, std::size_t i) {
  while (up[i] != i) i = up[i] = up[up[i]];
  return i;
}

void take_family(JointPrediction& joint, int family, const std::optional<ScrewLine>& line,
                 const std::optional<models::Vec3>& fallback_axis) {
  const JointKind kind = kFamilies[static_cast<std::size_t>(family)].second;
  if (family_index(joint.kind) != family) {
    joint.kind = kind;
    if (kind == JointKind::FIXED) {
      joint.axis.reset();
      joint.limits.reset();
    } else {
      if (!joint.axis) {
        if (line) {
          joint.axis = line->axis.normalized();
          if (!line->slide) joint.origin_xyz = line->point + (joint.origin_xyz - line->point).dot(*joint.axis) * *joint.axis;
        } else {
          joint.axis = fallback_axis;
        }
      }
      joint.limits = kind == JointKind::REVOLUTE ? std::optional(kRevoluteDefaultLimits) : std::nullopt;
    }
  }
  joint.source = std::string(review::TWIN_GUESS_SOURCE);
}

using Counts = std::pair<mesh::Index, mesh::Index>;

Counts counts_of(mesh::MeshRef m) { return {m.vertices.rows(), m.faces.rows()}; }

// The shapes the pairing below may ask for, measured up front on the shared
// pool: those of the children whose vertex and face counts another edge's
// child shares, and of their parents. Every other slot stays empty, to be
// measured on demand. `all_measured` says whether every shape asked for was
// measured.
std::vector<std::optional<Shape>> shapes_in_question(const mesh::MeshRefs& meshes,
                                                     const std::vector<features::ContactEdge>& edges,
                                                     bool& all_measured) {
  std::map<Counts, int> children_with;
  for (const auto& e : edges) ++children_with[counts_of(meshes[static_cast<std::size_t>(e.child_index)])];
  std::vector<char> wanted(meshes.size(), 0);
  for (const auto& e : edges) {
    if (children_with[counts_of(meshes[static_cast<std::size_t>(e.child_index)])] < 2) continue;
    wanted[static_cast<std::size_t>(e.child_index)] = 1;
    wanted[static_cast<std::size_t>(e.parent_index)] = 1;
  }
  auto shapes = util::parallel_map<std::optional<Shape>>(meshes.size(), [&](std::size_t i) -> std::optional<Shape> {
    if (!wanted[i]) return std::nullopt;
    try {
      return shape_of(meshes[i]);
    } catch (const std::exception&) {
      // Left to the pairing, which fails only if it asks for this shape.
      return std::nullopt;
    }
  });
  all_measured = true;
  for (std::size_t i = 0; i < meshes.size(); ++i) all_measured = all_measured && (!wanted[i] || shapes[i]);
  return shapes;
}

}  // namespace

bool same_shape(mesh::MeshRef a, mesh::MeshRef b) { return same(shape_of(a), shape_of(b)); }

std::vector<std::vector<std::size_t>> twin_groups(const mesh::MeshRefs& meshes,
                                                  const std::vector<features::ContactEdge>& edges) {
  bool all_measured = false;
  std::vector<std::optional<Shape>> shapes = shapes_in_question(meshes, edges, all_measured);
  auto shape = [&](int index) -> const Shape& {
    auto& slot = shapes[static_cast<std::size_t>(index)];
    if (!slot) slot = shape_of(meshes[static_cast<std::size_t>(index)]);
    return *slot;
  };
  std::vector<std::size_t> up(edges.size());
  std::iota(up.begin(), up.end(), std::size_t{0});
  // The groups are the components of the twin relation, whatever order its
  // pairs are joined in. With every shape in hand no comparison can fail, so
  // a pair already in one group needs none, and once one group holds every
  // edge no pair is left to join; a shape still to measure keeps every
  // comparison, so that the one that fails is the one it always was.
  std::size_t roots = edges.size();
  for (std::size_t i = 0; i < edges.size() && !(all_measured && roots == 1); ++i) {
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const auto& a = edges[i];
      const auto& b = edges[j];
      // Counts first: most pairs part there, before any shape is measured.
      const auto& ma = meshes[static_cast<std::size_t>(a.child_index)];
      const auto& mb = meshes[static_cast<std::size_t>(b.child_index)];
      if (ma.vertices.rows() != mb.vertices.rows() || ma.faces.rows() != mb.faces.rows()) continue;
      if (all_measured && find_root(up, i) == find_root(up, j)) continue;
      if (!same(shape(a.child_index), shape(b.child_index))) continue;
      if (a.parent_index != b.parent_index && !same(shape(a.parent_index), shape(b.parent_index))) continue;
      const std::size_t ri = find_root(up, i);
      const std::size_t rj = find_root(up, j);
      if (ri != rj) --roots;
      up[rj] = ri;
      if (all_measured && roots == 1) break;
    }
  }
  std::vector<std::vector<std::size_t>> by_root(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) by_root[find_root(up, i)].push_back(i);
  std::vector<std::vector<std::size_t>> groups;
  for (auto& members : by_root) {
    if (members.size() >= 2) groups.push_back(std::move(members));
  }
  std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) { return x.front() < y.front(); });
  return groups;
}

int pool_twin_kinds(const std::vector<std::vector<std::size_t>>& groups, std::vector<JointPrediction>& joints,
                    const std::vector<std::optional<ScrewLine>>& lines) {
  int changed = 0;
  for (const auto& group : groups) {
    std::array<double, 3> weight = {0.0, 0.0, 0.0};
    std::array<int, 3> members = {0, 0, 0};
    bool all_poolable = true;
    for (const std::size_t k : group) {
      all_poolable = all_poolable && poolable(joints[k].kind);
      const int f = family_index(joints[k].kind);
      // A kind guessed for want of evidence is the corpus's usual answer,
      // not evidence of this joint.
      const std::string& source = joints[k].source;
      if (!source.starts_with(review::NO_MOTION_GUESS_SOURCE) && !source.starts_with(review::ROUND_LEAF_GUESS_SOURCE) &&
          !source.starts_with(review::SLIDE_OR_TURN_GUESS_SOURCE)) {
        weight[static_cast<std::size_t>(f)] += joints[k].confidence;
      }
      members[static_cast<std::size_t>(f)] += 1;
    }
    const int families = (members[0] > 0) + (members[1] > 0) + (members[2] > 0);
    if (families < 2) continue;
    if (!all_poolable) {
      // Twins one kind cannot hold (a ball beside a hinge) keep their kinds
      // and go to review together, never split silently.
      for (const std::size_t k : group) {
        if (!joints[k].source.starts_with(review::TWIN_GUESS_SOURCE)) {
          joints[k].source = std::string(review::TWIN_GUESS_SOURCE) + "+" + joints[k].source;
          ++changed;
        }
      }
      continue;
    }
    // A slide reading among twins that turn or are fixed is the contact
    // screw's known misreading of a hinge, never evidence enough to make
    // them all slide: the pool chooses between turning and fixed.
    int winner = weight[1] > weight[0] ? 1 : 0;
    std::optional<models::Vec3> fallback_axis;
    double best = -1.0;
    for (const std::size_t k : group) {
      if (family_index(joints[k].kind) == winner && joints[k].axis && joints[k].confidence > best) {
        best = joints[k].confidence;
        fallback_axis = joints[k].axis;
      }
    }
    for (const std::size_t k : group) {
      const JointPrediction before = joints[k];
      take_family(joints[k], winner, k < lines.size() ? lines[k] : std::nullopt, fallback_axis);
      changed += joints[k] == before ? 0 : 1;
    }
  }
  return changed;
}

}  // namespace vantorel::joints
