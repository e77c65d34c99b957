#include "vantorel/ingest/multipose.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <Eigen/Eigenvalues>

#include "vantorel/features/contact.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/parallel.h"

namespace vantorel::ingest {
namespace {

using models::AssemblyPart;
using Signature = std::array<double, 7>;

// Pairs by name: every pose-B name distinct and every pose-A name among
// them; nullopt otherwise.
std::optional<std::vector<std::optional<std::size_t>>> match_by_name(const std::vector<AssemblyPart>& parts_a,
                                                                     const std::vector<AssemblyPart>& parts_b) {
  std::map<std::string, std::size_t> by_name;
  for (std::size_t j = 0; j < parts_b.size(); ++j) by_name[parts_b[j].mesh.name] = j;
  if (by_name.size() != parts_b.size()) return std::nullopt;
  std::vector<std::optional<std::size_t>> out;
  out.reserve(parts_a.size());
  for (const AssemblyPart& part : parts_a) {
    const auto found = by_name.find(part.mesh.name);
    if (found == by_name.end()) return std::nullopt;
    out.emplace_back(found->second);
  }
  return out;
}

// The mesh moved into a frame of its own: the origin at its vertex mean,
// the axes its vertices' principal axes (a proper rotation). The integrals
// of an open mesh (most visual meshes) close it through the origin and
// change as it moves, so a part turned between the poses would not know
// itself; measured here they are the same in every pose. A closed mesh's
// measures do not depend on the frame.
mesh::TriMesh in_own_frame(mesh::TriMesh m) {
  if (m.vertices.rows() == 0 || !m.vertices.allFinite()) return m;
  const Eigen::RowVector3d mean = m.vertices.colwise().mean();
  m.vertices.rowwise() -= mean;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(m.vertices.transpose() * m.vertices);
  if (solver.info() != Eigen::Success) return m;
  Eigen::Matrix3d axes = solver.eigenvectors();
  if (axes.determinant() < 0.0) axes.col(0) = -axes.col(0);
  m.vertices = m.vertices * axes;
  return m;
}

}  // namespace

double signature_distance(const Signature& a, const Signature& b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double term = (a[k] - b[k]) / (std::abs(a[k]) + std::abs(b[k]) + 1e-9);
    sum += term * term;
  }
  return std::sqrt(sum);
}

Signature part_signature(const AssemblyPart& part) {
  const mesh::TriMesh m = in_own_frame(mesh::part_trimesh(part.mesh));
  Signature sig{};
  sig[0] = std::abs(mesh::signed_volume(m));
  sig[1] = mesh::area(m);
  try {
    const Eigen::Vector3d moments = mesh::principal_axes(mesh::mass_properties_lenient(m).inertia).moments;
    if (moments.allFinite()) {
      // Largest first.
      sig[2] = moments(2);
      sig[3] = moments(1);
      sig[4] = moments(0);
    }
  } catch (const std::exception&) {
    // Moments that cannot be had count as zeros; the other five still match.
  }
  sig[5] = static_cast<double>(m.num_vertices());
  sig[6] = static_cast<double>(m.num_faces());
  return sig;
}

std::vector<std::optional<std::size_t>> match_parts(const std::vector<AssemblyPart>& parts_a,
                                                     const std::vector<AssemblyPart>& parts_b, double tolerance) {
  if (auto named = match_by_name(parts_a, parts_b)) return std::move(*named);
  std::vector<Signature> signatures_b(parts_b.size());
  util::parallel_for(parts_b.size(), [&](std::size_t j) { signatures_b[j] = part_signature(parts_b[j]); });
  std::vector<Signature> signatures_a(parts_a.size());
  util::parallel_for(parts_a.size(), [&](std::size_t i) { signatures_a[i] = part_signature(parts_a[i]); });
  // Greedy in pose-A order; a decision is never revisited.
  std::vector<char> used(parts_b.size(), 0);
  std::vector<std::optional<std::size_t>> out(parts_a.size());
  for (std::size_t i = 0; i < parts_a.size(); ++i) {
    double best = std::numeric_limits<double>::infinity();
    std::optional<std::size_t> candidate;
    for (std::size_t j = 0; j < parts_b.size(); ++j) {
      if (used[j]) continue;
      const double distance = signature_distance(signatures_a[i], signatures_b[j]);
      if (distance < best) {
        best = distance;
        candidate = j;
      }
    }
    if (candidate && best <= tolerance) {
      out[i] = candidate;
      used[*candidate] = 1;
    }
  }
  return out;
}

std::vector<std::optional<RigidMotion>> part_displacements(const std::vector<AssemblyPart>& parts_a,
                                                       const std::vector<AssemblyPart>& parts_b,
                                                       const std::vector<std::optional<std::size_t>>& matches) {
  std::vector<std::optional<RigidMotion>> out(parts_a.size());
  util::parallel_for(parts_a.size(), [&](std::size_t i) {
    if (!matches[i]) return;
    const models::Vertices& va = parts_a[i].mesh.vertices;
    const models::Vertices& vb = parts_b[*matches[i]].mesh.vertices;
    // Rows pair by position: only the same export of the same part can be
    // fitted, and a fit that does not hold shows the pairing was wrong.
    if (va.rows() != vb.rows() || va.rows() < 3) return;
    const RigidFit fit = fit_rigid(va, vb);
    if (!(fit.rms <= FIT_RMS_FRACTION * fit.diagonal)) return;
    out[i] = fit.motion;
  });
  return out;
}

std::vector<models::JointPrediction> joints_from_edges(std::vector<AssemblyPart>& parts_a,
                                                        const std::vector<features::ContactEdge>& edges,
                                                        const std::vector<std::optional<RigidMotion>>& displacements) {
  std::vector<models::JointPrediction> joints;
  joints.reserve(edges.size());
  for (const features::ContactEdge& edge : edges) {
    const auto p = static_cast<std::size_t>(edge.parent_index);
    const auto c = static_cast<std::size_t>(edge.child_index);
    const std::string& parent = parts_a.at(p).mesh.name;
    const std::string& child = parts_a.at(c).mesh.name;
    parts_a[c].parent_index = edge.parent_index;
    const std::optional<RigidMotion>& moved_parent = displacements.at(p);
    const std::optional<RigidMotion>& moved_child = displacements.at(c);
    if (!moved_parent || !moved_child) {
      joints.push_back(models::JointPrediction{.parent = parent,
                                               .child = child,
                                               .origin_xyz = edge.interface_xyz,
                                               .confidence = NO_CORRESPONDENCE_CONFIDENCE,
                                               .source = NO_CORRESPONDENCE_SOURCE});
      continue;
    }
    // The child's motion with the parent's taken out, in pose A's frame.
    const Eigen::Matrix3d rp_t = moved_parent->r.transpose();
    joints.push_back(solve_edge(parent, child, rp_t * moved_child->r, rp_t * (moved_child->t - moved_parent->t),
                                 edge.interface_xyz));
  }
  return joints;
}

std::vector<std::optional<RigidMotion>> register_parts(const std::vector<AssemblyPart>& parts_a,
                                                       const std::vector<AssemblyPart>& parts_b) {
  return part_displacements(parts_a, parts_b, match_parts(parts_a, parts_b));
}

std::vector<models::JointPrediction> solve_registered(std::vector<AssemblyPart>& parts_a,
                                                      const std::vector<std::optional<RigidMotion>>& displacements) {
  std::vector<mesh::TriMesh> meshes_a;
  meshes_a.reserve(parts_a.size());
  for (const AssemblyPart& part : parts_a) meshes_a.push_back(mesh::part_trimesh(part.mesh));
  const features::ContactTree tree = features::build_contact_tree(parts_a, meshes_a);
  return joints_from_edges(parts_a, tree.edges, displacements);
}

std::vector<models::JointPrediction> solve_multipose(std::vector<AssemblyPart>& parts_a,
                                                     const std::vector<AssemblyPart>& parts_b) {
  if (parts_a.size() < 2) return {};
  return solve_registered(parts_a, register_parts(parts_a, parts_b));
}

}  // namespace vantorel::ingest
