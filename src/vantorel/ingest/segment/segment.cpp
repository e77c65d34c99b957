#include "vantorel/ingest/segment/segment.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "vantorel/collision/segmentation.h"
#include "vantorel/ingest/segment/components.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/proximity.h"
#include "vantorel/ml/merge_components.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::Index;
using mesh::TriMesh;

// What the pair loop needs of each fragment, computed once.
struct FragmentInfo {
  mesh::MeshBvh surface;
  double area = 0.0;
  Eigen::VectorXd face_areas;
  mesh::Vertices face_normals;
};

// The triangles of one fragment that lie against another: their area and
// the area-weighted second moment of their normals, whose main axis is the
// direction across the contact.
struct ContactSide {
  double area = 0.0;
  Eigen::Matrix3d normals = Eigen::Matrix3d::Zero();
};

ContactSide contact_side(const TriMesh& frag, const Eigen::VectorXd& areas, const mesh::Vertices& normals,
                         const mesh::MeshBvh& other, double band) {
  ContactSide side;
  try {
    const std::vector<mesh::ClosestPoint> closest = other.closest_points(mesh::face_centroids(frag));
    for (Index f = 0; f < frag.num_faces(); ++f) {
      if (closest[static_cast<std::size_t>(f)].distance > band) continue;
      const mesh::Vec3 n = normals.row(f).transpose();
      side.area += areas[f];
      side.normals += areas[f] * n * n.transpose();
    }
  } catch (const std::exception&) {
    return {};
  }
  return side;
}

// A touching pair of fragments: the larger of its two one-sided interface
// areas, and both sides' normal moments.
struct Contact {
  std::size_t i = 0, j = 0;
  double area = 0.0;
  Eigen::Matrix3d normals = Eigen::Matrix3d::Zero();
};

// The area of a fragment's shadow along the unit direction `n`: half the
// sum of its triangles' areas projected onto the plane across `n`, which for
// a closed convex fragment is exactly the area of its outline seen along n.
double shadow_area(const FragmentInfo& info, const mesh::Vec3& n) {
  return 0.5 * info.face_areas.dot((info.face_normals * n).cwiseAbs());
}

// How wide the contact of one body (the fragments of `group`) with the rest
// of the shell is, over the body's own width across it: the summed interface
// areas of its touching pairs that leave the body, over the largest shadow
// of its fragments along the contact's main normal. 0 when it touches
// nothing.
double neck_share(const std::vector<std::size_t>& group, const std::vector<std::int64_t>& ids,
                  const std::vector<Contact>& contacts, const std::vector<FragmentInfo>& info) {
  const std::int64_t id = ids[group.front()];
  double neck = 0.0;
  Eigen::Matrix3d normals = Eigen::Matrix3d::Zero();
  for (const Contact& c : contacts) {
    if ((ids[c.i] == id) == (ids[c.j] == id)) continue;
    neck += c.area;
    normals += c.normals;
  }
  if (neck <= 0.0) return 0.0;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(normals);
  const mesh::Vec3 across = solver.eigenvectors().col(2);
  double width = 0.0;
  for (std::size_t f : group) width = std::max(width, shadow_area(info[f], across));
  return width > 0.0 ? neck / width : std::numeric_limits<double>::infinity();
}

// Every pair of fragments within the band of each other, i < j in index
// order, that touches on at least one side. Every pair gets the cheap box
// test; only pairs within the band pay for the interface areas.
std::vector<Contact> touching_pairs(const std::vector<TriMesh>& fragments, const std::vector<FragmentInfo>& info,
                                    double band) {
  std::vector<Contact> contacts;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    for (std::size_t j = i + 1; j < fragments.size(); ++j) {
      if (!bbox_near(fragments[i], fragments[j], band)) continue;
      const ContactSide ij = contact_side(fragments[i], info[i].face_areas, info[i].face_normals, info[j].surface, band);
      const ContactSide ji = contact_side(fragments[j], info[j].face_areas, info[j].face_normals, info[i].surface, band);
      if (ij.area <= 0.0 && ji.area <= 0.0) continue;
      contacts.push_back({i, j, std::max(ij.area, ji.area), ij.normals + ji.normals});
    }
  }
  return contacts;
}

// The fragment indices of each component id, groups in the order of their
// lowest fragment (join_fragment_groups' order).
std::vector<std::vector<std::size_t>> fragment_groups(const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::size_t> slot;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto [it, fresh] = slot.emplace(ids[i], groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

}  // namespace

std::vector<TriMesh> join_fragment_groups(const std::vector<TriMesh>& fragments, const std::vector<std::int64_t>& ids) {
  if (ids.size() != fragments.size()) throw std::invalid_argument("one component id per fragment is needed");
  std::vector<TriMesh> bodies;
  for (const auto& group : fragment_groups(ids)) {
    std::vector<const TriMesh*> members;
    members.reserve(group.size());
    for (std::size_t f : group) members.push_back(&fragments[f]);
    bodies.push_back(mesh::concatenate(members));
  }
  return bodies;
}

void sort_largest_first(std::vector<TriMesh>& bodies) {
  std::vector<std::pair<double, std::size_t>> keyed;
  keyed.reserve(bodies.size());
  for (std::size_t b = 0; b < bodies.size(); ++b) keyed.emplace_back(bbox_volume(bodies[b]), b);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<TriMesh> sorted;
  sorted.reserve(bodies.size());
  for (const auto& [volume, b] : keyed) sorted.push_back(std::move(bodies[b]));
  bodies = std::move(sorted);
}

const Fragmenter& default_fragmenter() {
  static const Fragmenter fragmenter = [](const TriMesh& m) { return collision::segmentation_fragments(m); };
  return fragmenter;
}

bool bbox_near(const TriMesh& a, const TriMesh& b, double slack) {
  const auto ba = mesh::bounds(a);
  const auto bb = mesh::bounds(b);
  if (!ba || !bb) return false;
  for (int k = 0; k < 3; ++k) {
    if (!(ba->min[k] - slack <= bb->max[k] && bb->min[k] - slack <= ba->max[k])) return false;
  }
  return true;
}

double interface_area(const TriMesh& frag, const mesh::MeshBvh& other, double band) {
  try {
    return contact_side(frag, mesh::face_areas(frag), mesh::face_normals(frag), other, band).area;
  } catch (const std::exception&) {
    return 0.0;
  }
}

ShellSplit segment_monolith_deterministic(const TriMesh& input, const Fragmenter& fragmenter) {
  if (!fragmenter) return {};
  std::vector<TriMesh> fragments;
  try {
    fragments = fragmenter(input);
  } catch (const std::exception&) {
    return {};
  }
  const std::size_t n = fragments.size();
  if (n < 2) return {};

  const auto box = mesh::bounds(input);
  double diag = box ? box->diagonal() : 0.0;
  if (diag == 0.0) diag = 1.0;
  const double band = kDetContactFrac * diag;

  std::vector<FragmentInfo> info;
  info.reserve(n);
  for (const TriMesh& f : fragments) {
    const double area = mesh::area(f);
    info.push_back({mesh::MeshBvh(f), area > 0.0 ? area : 1e-9, mesh::face_areas(f), mesh::face_normals(f)});
  }

  const std::vector<Contact> contacts = touching_pairs(fragments, info, band);
  if (contacts.empty()) return {};
  std::vector<std::pair<std::int64_t, std::int64_t>> edges;
  std::vector<bool> same;
  for (const Contact& c : contacts) {
    edges.emplace_back(static_cast<std::int64_t>(c.i), static_cast<std::int64_t>(c.j));
    same.push_back(c.area / std::max(info[c.i].area, info[c.j].area) >= kDetInterfaceRatio);
  }
  const std::vector<std::int64_t> ids = ml::merge_components(static_cast<std::int64_t>(n), edges, same);
  const std::vector<std::vector<std::size_t>> groups = fragment_groups(ids);
  std::vector<TriMesh> bodies = join_fragment_groups(fragments, ids);

  std::vector<double> volumes;
  volumes.reserve(bodies.size());
  double total = 0.0;
  for (const TriMesh& body : bodies) {
    volumes.push_back(bbox_volume(body));
    total += volumes.back();
  }
  total = std::max(total, 1e-12);

  ShellSplit out;
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    if (volumes[b] / total < kDetMinBodyFrac) {
      out.dropped.push_back({bodies[b].num_faces(), volumes[b] / total});
      continue;
    }
    // A body that meets the rest of the shell across most of its own width
    // is a stub or a bend of one part, not a part hanging by a joint.
    if (neck_share(groups[b], ids, contacts, info) > kDetNeckShare) return {};
    out.bodies.push_back(std::move(bodies[b]));
  }
  if (out.bodies.size() < 2) return {};
  sort_largest_first(out.bodies);
  return out;
}

}  // namespace vantorel::ingest::segment
