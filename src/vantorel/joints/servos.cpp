/*
 * Replaces the joints around a modelled servo with one driven revolute between the two real parts
 * it connects. contract_servos picks the servo parts by name, measures all parts once and groups
 * touching servo parts into instances. For each instance servo_drive finds case, mount, horn and
 * driven part, output_axis finds the turning axis, and contract_drive rewrites the joint list. An
 * instance that fails a step is skipped and its joints stay as they were. Part indices refer to
 * the same order in the parts, the measures and the clouds.
 */
#include "vantorel/joints/servos.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "vantorel/features/brep.h"
#include "vantorel/features/contact.h"
#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/demote.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/util/disjoint_sets.h"

namespace vantorel::joints {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

namespace detail {

// An empty vertex set has no box and counts as size 0.
double bbox_diag(const models::Vertices& v) {
  const auto box = mesh::vertex_bounds(v);
  return box ? box->diagonal() : 0.0;
}

std::vector<mesh::Points> servo_clouds(const Parts& parts) {
  std::vector<mesh::Points> clouds;
  clouds.reserve(parts.size());
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    // Without triangles there is no surface to sample, so the vertices serve as the cloud. An
    // entry is added even for an empty part, which keeps cloud k matched to part k.
    if (v.rows() == 0 || p.mesh.num_triangles() == 0) {
      clouds.push_back(v);
      continue;
    }
    clouds.push_back(features::surface_points(mesh::TriMesh{v, *p.mesh.faces}, kServoSamples));
  }
  return clouds;
}

// The smallest distance from a point of a to its nearest point of b. Beyond the cutoff the result
// is just a lower bound from the boxes, so callers may compare it with the cutoff but not use it
// as a distance.
double surface_distance(const mesh::Points& a, const mesh::Points& b, double cutoff) {
  // Empty clouds have no box to compute; infinity keeps them from being near anything.
  if (a.rows() == 0 || b.rows() == 0) return std::numeric_limits<double>::infinity();
  // Per axis, the larger minimum less the smaller maximum: spans 0 to 1 and 3 to 4 give 3 - 1 = 2.
  // Overlapping spans give a negative number, which is raised to 0 so that it adds nothing to the
  // norm.
  const Eigen::RowVector3d gap = (a.colwise().minCoeff().cwiseMax(b.colwise().minCoeff()) -
                                  a.colwise().maxCoeff().cwiseMin(b.colwise().maxCoeff()))
                                     .cwiseMax(0.0);
  const double lower = gap.norm();
  if (lower > cutoff) return lower;
  // Building the tree is the costly step, so it comes after the box test.
  const mesh::KdTree tree(b);
  double best = std::numeric_limits<double>::infinity();
  for (const auto& n : tree.nearest_batch(a)) best = std::min(best, n.distance);
  return best;
}

// Touching is transitive: if A is near B and B is near C, all three form one instance even when A
// and C are far apart.
std::vector<std::vector<int>> servo_instances(const std::vector<int>& servo_ix, const std::vector<double>& diags,
                                              const std::vector<mesh::Points>& clouds) {
  // Over positions in `servo_ix`.
  util::DisjointSets<std::size_t> sets(servo_ix.size());
  for (std::size_t p = 0; p < servo_ix.size(); ++p) {
    const auto i = static_cast<std::size_t>(servo_ix[p]);
    for (std::size_t q = p + 1; q < servo_ix.size(); ++q) {
      const auto j = static_cast<std::size_t>(servo_ix[q]);
      // The larger of the two parts sets the tolerance, so a small horn may sit at a gap in scale
      // with its case.
      const double tol = kInstanceTolFrac * std::max(diags[i], diags[j]);
      if (surface_distance(clouds[i], clouds[j], tol) <= tol) sets.unite(p, q);
    }
  }
  std::vector<std::vector<int>> groups;
  // Maps the root of each set to its group number, given out in first-met order, so the result
  // follows the part order and not the choice of roots.
  std::map<std::size_t, std::size_t> slot;
  for (std::size_t p = 0; p < servo_ix.size(); ++p) {
    const auto [it, fresh] = slot.emplace(sets.find(p), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(servo_ix[p]);
  }
  return groups;
}

// Finds the closest part that is neither a servo part nor excluded. The distance must be strictly
// below tol, and on a tie the lower index stays. If nothing qualifies, the result is nullopt
// together with tol itself.
std::pair<std::optional<int>, double> nearest_real_part(const std::vector<mesh::Points>& clouds, int solid,
                                                        const std::set<int>& servo_all, double tol,
                                                        const std::set<int>& exclude) {
  std::optional<int> best;
  double best_d = tol;
  for (int k = 0; k < static_cast<int>(clouds.size()); ++k) {
    if (servo_all.count(k) || exclude.count(k)) continue;
    // Each candidate must beat the best so far, so far boxes are refused unmeasured.
    const double d = surface_distance(clouds[static_cast<std::size_t>(solid)], clouds[static_cast<std::size_t>(k)], best_d);
    if (d < best_d) {
      best = k;
      best_d = d;
    }
  }
  return {best, best_d};
}

// Tries three sources in order: a revolute already placed between case and horn, a fresh
// classification of the two parts, then the main cylinder of the horn alone. Just the first one
// carries its joint along, so limits and confidence can be reused.
std::optional<OutputAxis> output_axis(const Parts& parts, int case_ix, int horn_ix, const Joints& joints,
                                      std::optional<double> assembly_max_volume) {
  const auto& case_part = parts[static_cast<std::size_t>(case_ix)];
  const auto& horn_part = parts[static_cast<std::size_t>(horn_ix)];
  const std::string& cname = case_part.mesh.name;
  const std::string& hname = horn_part.mesh.name;
  // A placed revolute has been through the axis priors: its axis is the cleanest.
  for (const auto& j : joints) {
    const bool ends = (j.parent == cname && j.child == hname) || (j.parent == hname && j.child == cname);
    if (ends && j.kind == JointKind::REVOLUTE && j.axis) return OutputAxis{*j.axis, j.origin_xyz, j};
  }
  // Centroids need at least one vertex on each side.
  if (case_part.mesh.vertices.rows() > 0 && horn_part.mesh.vertices.rows() > 0) {
    const Vec3 interface =
        (mesh::vertex_centroid(case_part.mesh.vertices) + mesh::vertex_centroid(horn_part.mesh.vertices)) / 2.0;
    const auto pred = classify_brep(case_part, horn_part, interface, assembly_max_volume);
    // Any other kind, or a revolute without an axis, falls through to the horn's cylinder.
    if (pred && pred->kind == JointKind::REVOLUTE && pred->axis) {
      return OutputAxis{*pred->axis, pred->origin_xyz, std::nullopt};
    }
  }
  if (!horn_part.mesh.brep) return std::nullopt;
  const auto cyl = features::dominant_cylinder_axis(*horn_part.mesh.brep);
  if (!cyl) return std::nullopt;
  return OutputAxis{cyl->axis_dir, cyl->axis_origin, std::nullopt};
}

}  // namespace detail

namespace {

// A fixed joint for a servo part that simply moves along with a real one.
JointPrediction passenger(const std::string& parent, const std::string& child, const char* source) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::FIXED;
  j.confidence = 0.9;
  j.source = source;
  return j;
}

// What every servo instance is read against: each part's box diagonal and
// volume (the vertices themselves are not copied), its point cloud, and the
// largest box volume of the assembly.
struct ServoMeasures {
  // Indexed by part, like volumes and clouds.
  std::vector<double> diags;
  std::vector<double> volumes;
  std::vector<mesh::Points> clouds;
  std::optional<double> assembly_max_volume;
};

ServoMeasures servo_measures(const Parts& parts) {
  ServoMeasures m;
  m.diags.reserve(parts.size());
  m.volumes.reserve(parts.size());
  for (const auto& p : parts) {
    m.diags.push_back(detail::bbox_diag(p.mesh.vertices));
    m.volumes.push_back(bbox_volume(p.mesh.vertices));
  }
  m.clouds = detail::servo_clouds(parts);
  double max_volume = 0.0;
  for (const double v : m.volumes) max_volume = std::max(max_volume, v);
  // When all box volumes are 0 the maximum stays unset, so the classification gets no value
  // instead of a zero.
  if (max_volume != 0.0) m.assembly_max_volume = max_volume;
  return m;
}

// One servo instance read as a drive: its case (the bulkiest of its parts)
// sits on the mount, its horn (the part nearest another real part) turns the
// driven part about the output axis.
struct ServoDrive {
  int case_ix = -1;
  int mount = -1;
  int horn = -1;
  int driven = -1;
};

// Works in two steps: the case finds the mount, then each remaining part looks for a real part
// other than the mount, and the closest such pair becomes horn and driven. Any gap in that chain
// gives nullopt, so a returned drive has all four indices set. The instance must not be empty.
std::optional<ServoDrive> servo_drive(const std::vector<int>& inst, const ServoMeasures& m,
                                      const std::set<int>& servo_all) {
  double size = 0.0;
  ServoDrive drive;
  drive.case_ix = inst.front();
  // Below any volume, so a first part with volume 0 can still be the case; on equal volumes the
  // earlier part stays.
  double case_volume = -1.0;
  for (const int s : inst) {
    size = std::max(size, m.diags[static_cast<std::size_t>(s)]);
    const double v = m.volumes[static_cast<std::size_t>(s)];
    if (v > case_volume) {
      case_volume = v;
      drive.case_ix = s;
    }
  }
  // The reach grows with the largest part of this instance, not with the whole assembly.
  const double tol = kMountTolFrac * size;
  const auto mount = detail::nearest_real_part(m.clouds, drive.case_ix, servo_all, tol).first;
  if (!mount) return std::nullopt;
  std::optional<int> horn;
  std::optional<int> driven;
  double best_d = tol;
  for (const int s : inst) {
    if (s == drive.case_ix) continue;
    // The mount is excluded because a horn often lies close to it as well, and the mount would
    // then hide the part that is really driven.
    const auto [k, d] = detail::nearest_real_part(m.clouds, s, servo_all, tol, {*mount});
    if (k && d < best_d) {
      horn = s;
      driven = k;
      best_d = d;
    }
  }
  if (!horn || *driven == *mount) return std::nullopt;
  drive.mount = *mount;
  drive.horn = *horn;
  drive.driven = *driven;
  return drive;
}

// The instance's joints replaced: its parts ride the mount (the case) or the
// driven part (the horn), and one actuated revolute joins mount and driven.
void contract_drive(const Parts& parts, const std::vector<int>& inst, const ServoDrive& drive,
                    const detail::OutputAxis& out, Joints& kept) {
  const std::string& mname = parts[static_cast<std::size_t>(drive.mount)].mesh.name;
  const std::string& dname = parts[static_cast<std::size_t>(drive.driven)].mesh.name;
  // Joints refer to parts by name, so the instance is turned into names before the list is
  // filtered.
  std::set<std::string> inst_names;
  for (const int s : inst) inst_names.insert(parts[static_cast<std::size_t>(s)].mesh.name);
  const NamePair link_pair = name_pair(mname, dname);
  // This may erase the very joint the axis came from. out.prior holds a copy, so its limits and
  // confidence are still there below.
  std::erase_if(kept, [&](const JointPrediction& j) {
    return inst_names.count(j.parent) || inst_names.count(j.child) || name_pair(j.parent, j.child) == link_pair;
  });
  // Each part except the horn is fixed to the mount, including any extra pieces besides the case.
  for (const int s : inst) {
    const std::string& name = parts[static_cast<std::size_t>(s)].mesh.name;
    if (s == drive.horn) {
      kept.push_back(passenger(dname, name, "servo:horn-rides-output"));
    } else {
      kept.push_back(passenger(mname, name, "servo:case-on-mount"));
    }
  }
  JointPrediction rev;
  rev.parent = mname;
  rev.child = dname;
  rev.kind = JointKind::REVOLUTE;
  rev.axis = out.axis;
  rev.origin_xyz = out.origin;
  // Limits exist only where a placed revolute supplied the axis; the other two sources leave them
  // at their defaults.
  if (out.prior) {
    rev.limits = out.prior->limits;
    rev.limits_source = out.prior->limits_source;
  }
  rev.actuated = true;
  // Contracting does not lower the confidence of a joint that was already rated higher.
  rev.confidence = out.prior ? std::max(kServoDofConfidence, out.prior->confidence) : kServoDofConfidence;
  rev.source = "servo:contracted";
  kept.push_back(std::move(rev));
}

}  // namespace

JointsAndNames contract_servos(const Parts& parts, Joints joints, const NameSet& not_servos) {
  std::vector<int> servo_ix;
  for (int i = 0; i < static_cast<int>(parts.size()); ++i) {
    const std::string& name = parts[static_cast<std::size_t>(i)].mesh.name;
    // not_servos overrules the name test for parts known to be something else.
    if (parts::is_servo_part(name) && !not_servos.count(name)) servo_ix.push_back(i);
  }
  // A drive needs a case and a separate horn, so with fewer than two servo parts the joints go
  // back unchanged and unmeasured.
  if (servo_ix.size() < 2) return {std::move(joints), {}};

  const ServoMeasures measures = servo_measures(parts);
  const std::set<int> servo_all(servo_ix.begin(), servo_ix.end());
  std::map<std::string, int> by_name;
  // If two parts share a name, the later index is kept.
  for (int i = 0; i < static_cast<int>(parts.size()); ++i) by_name[parts[static_cast<std::size_t>(i)].mesh.name] = i;
  Joints kept = std::move(joints);
  std::vector<std::string> contracted;

  // Real parts already joined without passing through a servo: a drive
  // between two of them would close a loop.
  util::DisjointSets<> joined(parts.size());
  for (const auto& j : kept) {
    const auto ip = by_name.find(j.parent);
    const auto ic = by_name.find(j.child);
    if (ip == by_name.end() || ic == by_name.end()) continue;
    // Joints that touch a servo part are left out, as the contraction may replace them. In a chain
    // arm, case, horn, forearm the arm and forearm therefore count as not yet joined, and the
    // drive between them is allowed.
    if (servo_all.count(ip->second) || servo_all.count(ic->second)) continue;
    joined.unite(ip->second, ic->second);
  }

  for (const auto& inst : detail::servo_instances(servo_ix, measures.diags, measures.clouds)) {
    // A lone servo part has no partner to act as its horn.
    if (inst.size() < 2) continue;
    const auto drive = servo_drive(inst, measures, servo_all);
    if (!drive) continue;
    // Must run before contract_drive, which removes the case-to-horn joint that this call looks
    // for in kept.
    const auto out = detail::output_axis(parts, drive->case_ix, drive->horn, kept, measures.assembly_max_volume);
    if (!out) continue;
    // Last of the checks because it changes the sets: a drive refused earlier must leave no link
    // behind. It fails when mount and driven are already connected, also through a drive
    // contracted in an earlier round.
    if (!joined.unite(drive->mount, drive->driven)) continue;
    contract_drive(parts, inst, *drive, *out, kept);
    // Each contracted servo is reported by the name of its horn.
    contracted.push_back(parts[static_cast<std::size_t>(drive->horn)].mesh.name);
  }
  return {std::move(kept), std::move(contracted)};
}

}  // namespace vantorel::joints
