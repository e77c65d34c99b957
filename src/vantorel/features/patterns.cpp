/*
 * Reduces a part's mesh to a small comparable signature and uses it to find copies, so that copies
 * can agree on one joint kind. geometry_signature feeds both the hashed key and
 * find_instance_groups, which computes signatures in parallel but groups them serially in part
 * order. propagate_within_instances takes those groups, looks up joints by child name, lets
 * majority pick a kind and has rewrite_outlier convert the dissenters in place. Order matters
 * throughout: ties, representatives and group order go to whatever comes first in the input.
 */
#include "vantorel/features/patterns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "vantorel/features/brep.h"
#include "vantorel/features/contact.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha1.h"

namespace vantorel::features {

std::string signature_text(const GeometrySignature& s) {
  using util::float_repr;
  // signature_key hashes this text, so a changed space, bracket or number format changes the
  // resulting keys.
  return "(" + std::to_string(s.vertex_count) + ", " + std::to_string(s.face_count) + ", (" +
         float_repr(s.extents[0]) + ", " + float_repr(s.extents[1]) + ", " + float_repr(s.extents[2]) + "), " +
         float_repr(s.volume) + ")";
}

std::string signature_key(const GeometrySignature& signature) {
  return util::sha1_hex(signature_text(signature)).substr(0, 16);
}

namespace {

double mesh_volume(mesh::MeshRef m) {
  try {
    // The sign follows the winding of the faces, so the absolute value gives a mesh and its mirror
    // image the same volume.
    if (mesh::edges_shared_twice(m)) return std::abs(mesh::signed_volume(m));
    return std::abs(mesh::hull_measures(m.vertices).volume);
  } catch (const std::exception&) {
    return 0.0;
  }
}

// NaN has no place in the ordering SignatureLess supplies, and std::map needs a strict weak
// ordering, so such signatures must be kept out of the index.
bool has_nan(const GeometrySignature& s) {
  return std::isnan(s.extents[0]) || std::isnan(s.extents[1]) || std::isnan(s.extents[2]) || std::isnan(s.volume);
}

struct SignatureLess {
  bool operator()(const GeometrySignature& a, const GeometrySignature& b) const {
    return std::tie(a.vertex_count, a.face_count, a.extents, a.volume) <
           std::tie(b.vertex_count, b.face_count, b.extents, b.volume);
  }
};

}  // namespace

GeometrySignature geometry_signature(const models::AssemblyPart& part) {
  const models::PartMesh& pm = part.mesh;
  // Read in place: every measure below only reads the arrays.
  const mesh::MeshRef m = mesh::part_mesh_ref(pm);
  // Must precede the bounds call below, whose result is dereferenced without a check.
  if (m.num_faces() == 0) {
    throw std::invalid_argument("part '" + pm.name + "' has no faces: its geometry signature has no bounding box");
  }
  // Valid indices run from 0 to num_vertices - 1; this runs before the volume code follows them
  // into the vertex array.
  if ((m.faces.array() < 0).any() || (m.faces.array() >= m.num_vertices()).any()) {
    throw std::invalid_argument("part '" + pm.name + "' has face indices outside its " +
                                std::to_string(m.num_vertices()) + " vertices");
  }
  GeometrySignature s;
  s.vertex_count = m.num_vertices();
  s.face_count = m.num_faces();
  const models::Vec3 ext = mesh::bounds(m)->extents();
  s.extents = {ext.x(), ext.y(), ext.z()};
  // Sorting forgets which axis each extent came from: 0.3 x 0.1 x 0.05 and its quarter turn 0.1 x
  // 0.3 x 0.05 both become 0.05, 0.1, 0.3.
  std::sort(s.extents.begin(), s.extents.end());
  for (double& e : s.extents) e = util::py_round(e, kLengthPlaces);
  s.volume = util::py_round(mesh_volume(m), kVolumePlaces);
  return s;
}

std::string signature_key(const models::AssemblyPart& part) { return signature_key(geometry_signature(part)); }

InstanceGroups find_instance_groups(const std::vector<models::AssemblyPart>& parts) {
  InstanceGroups all;
  // Maps a signature to its position in `all`; a position stays valid when push_back reallocates
  // the vector, a pointer would not.
  std::map<GeometrySignature, std::size_t, SignatureLess> index;
  // Signatures on the shared pool; grouped in part order below.
  const std::vector<GeometrySignature> signatures =
      util::parallel_map<GeometrySignature>(parts.size(), [&](std::size_t i) { return geometry_signature(parts[i]); });
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    const GeometrySignature& s = signatures[i];
    // A signature holding NaN equals nothing, itself included.
    if (!has_nan(s)) {
      if (const auto it = index.find(s); it != index.end()) {
        all[it->second].second.push_back(part.mesh.name);
        continue;
      }
      // all.size() is the slot the push_back below is about to fill, so this has to come first.
      index.emplace(s, all.size());
    }
    // A NaN signature also lands here, as a group of one that the size filter below drops.
    all.push_back({s, {part.mesh.name}});
  }
  InstanceGroups shared;
  for (auto& group : all) {
    if (group.second.size() > 1) shared.push_back(std::move(group));
  }
  return shared;
}

std::optional<models::Vec3> instance_axis(const models::AssemblyPart& part) {
  if (!part.mesh.brep) return std::nullopt;
  const auto dominant = dominant_cylinder_axis(*part.mesh.brep);
  if (!dominant) return std::nullopt;
  const double n = dominant->axis_dir.norm();
  // Negated so that a NaN length, which fails every comparison, is rejected too.
  if (!(n > 1e-9)) return std::nullopt;
  return models::Vec3(dominant->axis_dir / n);
}

namespace {

constexpr std::string_view kGuessSourcePrefix = "guess:";

bool is_movable(models::JointKind kind) {
  using models::JointKind;
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

// The most frequent kind; among equally frequent kinds the one met first.
std::pair<models::JointKind, std::size_t> majority(const std::vector<models::JointPrediction*>& joints) {
  // Both arrays are indexed by the enum's numeric value, and the return reads kAllJointKinds at
  // the same index, so that list must stay in enumerator order.
  std::array<std::size_t, models::kAllJointKinds.size()> counts{};
  std::array<std::size_t, models::kAllJointKinds.size()> first{};
  first.fill(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto k = static_cast<std::size_t>(joints[i]->kind);
    if (counts[k]++ == 0) first[k] = i;
  }
  // Needs a non-empty list; the caller skips groups of fewer than two joints.
  std::size_t best = static_cast<std::size_t>(joints.front()->kind);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // For revolute, fixed, fixed, revolute the counts tie at 2, and revolute wins because its
    // first index is 0 against 1.
    if (counts[k] > counts[best] || (counts[k] == counts[best] && counts[k] > 0 && first[k] < first[best])) best = k;
  }
  return {models::kAllJointKinds[best], counts[best]};
}

// Rewrites one outlier to the majority kind; false when a movable kind finds
// no axis for it (the joint is then left exactly as it was).
bool rewrite_outlier(models::JointPrediction& j, models::JointKind kind, const models::JointPrediction& rep,
                     const models::AssemblyPart* part) {
  using models::JointKind;
  if (is_movable(kind)) {
    // A joint guessed for want of evidence ("guess:" sources) has no axis
    // of its own to lend the group's kind; it stays a guess, in review.
    std::optional<models::Vec3> axis = j.source.starts_with(kGuessSourcePrefix) ? std::nullopt : j.axis;
    if (!axis && part != nullptr) axis = instance_axis(*part);
    // Nothing has been written to the joint yet, which is what lets a false return leave it
    // unchanged.
    if (!axis) return false;
    j.axis = axis;
    j.limits = rep.limits;
    // Tests whether the flag is present, not its value: an explicit false is kept.
    if (!j.actuated) j.actuated = rep.actuated;
  } else if (kind == JointKind::SCREW || kind == JointKind::PLANAR) {
    // A screw or planar joint is meaningless without its axis (and a screw
    // without its lead); the group's copies share the representative's.
    j.axis = rep.axis;
    j.limits = std::nullopt;
    if (kind == JointKind::SCREW) j.screw_lead = rep.screw_lead;
  } else {
    j.axis = std::nullopt;
    j.limits = std::nullopt;
  }
  j.kind = kind;
  j.source = kInstanceVoteSource;
  // Raises but does not lower: 0.5 becomes 0.85, while 0.95 stays.
  j.confidence = std::max(j.confidence, kInstanceVoteConfidence);
  return true;
}

}  // namespace

int propagate_within_instances(const std::vector<models::AssemblyPart>& parts,
                               std::vector<models::JointPrediction>& joints, double min_fraction) {
  // Both maps point into the caller's vectors, which must not be resized while the vote runs. For
  // a repeated name the later entry wins.
  std::map<std::string, const models::AssemblyPart*> part_by_name;
  for (const auto& p : parts) part_by_name[p.mesh.name] = &p;
  std::map<std::string, models::JointPrediction*> joint_by_child;
  for (auto& j : joints) joint_by_child[j.child] = &j;

  int changed = 0;
  for (const auto& [signature, names] : find_instance_groups(parts)) {
    std::vector<models::JointPrediction*> group;
    for (const auto& name : names) {
      if (const auto it = joint_by_child.find(name); it != joint_by_child.end()) group.push_back(it->second);
    }
    if (group.size() < 2) continue;
    const auto [kind, count] = majority(group);
    // The share is taken over the joints found, not the parts in the group. The comparison is
    // strict, so 3 of 5 passes at 0.6.
    if (static_cast<double>(count) / static_cast<double>(group.size()) < min_fraction || count == group.size()) {
      continue;
    }
    // The first joint of the winning kind lends its limits, axis or lead. It exists because that
    // kind was counted in this group, and the loop below skips it, so its values stay fixed while
    // others copy them.
    const models::JointPrediction* rep = *std::find_if(group.begin(), group.end(), [k = kind](const auto* j) {
      return j->kind == k;
    });
    for (auto* j : group) {
      if (j->kind == kind) continue;
      const auto it = part_by_name.find(j->child);
      if (rewrite_outlier(*j, kind, *rep, it != part_by_name.end() ? it->second : nullptr)) ++changed;
    }
  }
  return changed;
}

}  // namespace vantorel::features
