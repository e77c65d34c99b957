/*
 * Finds pairs of parts that share two or more separate bore lines, and turns moving joints between
 * such parts into fixed ones. Two distinct lines pinned together leave no common axis to turn
 * about, so an apparent hinge there is a bolted connection. Both public functions look parts up by
 * name and count lines with the same geometric test. One only reports the pairs; the other filters
 * by kind, source and exclusions before rewriting joints.
 */
#include "vantorel/joints/multibolt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>

#include "vantorel/joints/demote.h"
#include "vantorel/parts/fasteners.h"

namespace vantorel::joints {
namespace {

// Cosine of about 18 degrees; comparisons use its absolute value, so opposite directions count as
// parallel.
constexpr double kParallelCos = 0.95;
// Relative to the larger radius: 3 and 2 match, since 1 is within 1.05, but 3 and 1.9 do not.
constexpr double kRadiusTol = 0.35;
constexpr double kLineSepFactor = 1.5;
constexpr double kBoltCrossesSlideCos = 0.5;
constexpr double kStructuralBoreFraction = 0.1;
constexpr std::size_t kMinSharedLines = 2;
constexpr double kMultiboltConfidence = 0.9;
constexpr std::array<std::string_view, 3> kDemotableSources = {"brep:coaxial-pair", "geometric:whole-symmetry",
                                                               "brep:prismatic-walls"};

struct Line {
  models::Vec3 direction;
  models::Vec3 foot;
};

// Gives a line one form whatever point and sign describe it: the largest component is made
// positive and the foot is the point nearest the coordinate origin. Origin (3, 0, 5) with
// direction (0, 0, -2) becomes direction (0, 0, 1) and foot (3, 0, 0).
std::optional<Line> line(const models::Vec3& origin, const models::Vec3& direction) {
  const double n = direction.norm();
  // Written as a negation so that a NaN length is rejected along with a near-zero one.
  if (!(n >= 1e-9)) return std::nullopt;
  models::Vec3 d = direction / n;
  Eigen::Index i = 0;
  for (Eigen::Index k = 1; k < 3; ++k) {
    if (std::abs(d[k]) > std::abs(d[i])) i = k;
  }
  if (d[i] < 0) d = -d;
  return Line{d, origin - origin.dot(d) * d};
}

// A part without bounds gives 0, which makes the caller skip its bore size test.
double bbox_diag(const models::AssemblyPart& p) {
  const auto box = mesh::vertex_bounds(p.mesh.vertices);
  return box ? box->diagonal() : 0.0;
}

const std::vector<models::CylinderFeature>* cylinders_of(const models::AssemblyPart& p) {
  if (!p.mesh.brep || p.mesh.brep->cylinders.empty()) return nullptr;
  return &p.mesh.brep->cylinders;
}

// The radius of the first line that carries the joint's own axis.
std::optional<double> own_axis_radius(const std::vector<detail::BoreLine>& lines,
                                      const std::optional<models::Vec3>& axis, const models::Vec3& origin) {
  if (!axis) return std::nullopt;
  const auto own = line(origin, *axis);
  if (!own) return std::nullopt;
  for (const auto& l : lines) {
    if (std::abs(l.direction.dot(own->direction)) < kParallelCos) continue;
    if ((l.foot - own->foot).norm() < kLineSepFactor * std::max(l.radius, 1e-6)) return l.radius;
  }
  return std::nullopt;
}

using ByName = std::map<std::string, const models::AssemblyPart*>;

// The map points into `parts`, which must outlive it and stay unmoved. With duplicate names the
// last part wins.
ByName by_name(const Parts& parts) {
  ByName map;
  for (const auto& p : parts) map[p.mesh.name] = &p;
  return map;
}

}  // namespace

namespace detail {

std::vector<BoreLine> shared_axis_lines(const models::AssemblyPart& a, const models::AssemblyPart& b) {
  const auto* xs = cylinders_of(a);
  const auto* ys = cylinders_of(b);
  std::vector<BoreLine> lines;
  if (!xs || !ys) return lines;
  for (const auto& x : *xs) {
    const auto lx = line(x.axis_origin, x.axis_dir);
    if (!lx) continue;
    for (const auto& y : *ys) {
      const auto ly = line(y.axis_origin, y.axis_dir);
      if (!ly || std::abs(lx->direction.dot(ly->direction)) < kParallelCos) continue;
      const double rmax = std::max({x.radius, y.radius, 1e-6});
      if (std::abs(x.radius - y.radius) > kRadiusTol * rmax) continue;
      const double sep = kLineSepFactor * rmax;
      // The other part's cylinder must lie on this line: parallel holes
      // elsewhere in it (a hinge plate's mounting holes) share nothing.
      const models::Vec3 off = y.axis_origin - lx->foot;
      if ((off - off.dot(lx->direction) * lx->direction).norm() >= sep) continue;
      // Coaxial steps of one hole, such as a bore and its counterbore, must count as one line;
      // otherwise a single bolt would look like two.
      const bool counted = std::any_of(lines.begin(), lines.end(), [&](const BoreLine& l) {
        return std::abs(lx->direction.dot(l.direction)) > kParallelCos && (lx->foot - l.foot).norm() < sep;
      });
      if (counted) continue;
      lines.push_back({lx->direction, lx->foot, x.radius});
      // One match is enough: a cylinder of the first part adds at most one line.
      break;
    }
  }
  return lines;
}

}  // namespace detail

NamePairs bolted_pairs(const Parts& parts, const Joints& joints) {
  const auto named = by_name(parts);
  NamePairs pairs;
  for (const auto& j : joints) {
    const auto p = named.find(j.parent);
    const auto c = named.find(j.child);
    if (p == named.end() || c == named.end()) continue;
    if (detail::shared_axis_lines(*p->second, *c->second).size() >= kMinSharedLines) {
      pairs.insert(name_pair(j.parent, j.child));
    }
  }
  return pairs;
}

// Works on its own copy of the joints and returns it with the child names of those made fixed, in
// joint order. The cheap checks on kind, source and names run before the pairwise cylinder
// comparison.
JointsAndNames demote_multibolt_rigid(const Parts& parts, Joints joints, const std::vector<models::JointKind>& kinds,
                                      const NameSet& exclude) {
  const auto named = by_name(parts);
  std::vector<std::string> demoted;
  for (auto& j : joints) {
    if (std::find(kinds.begin(), kinds.end(), j.kind) == kinds.end()) continue;
    if (std::find(kDemotableSources.begin(), kDemotableSources.end(), j.source) == kDemotableSources.end()) continue;
    if (parts::is_servo_part(j.parent)) continue;
    if (exclude.count(j.parent) || exclude.count(j.child)) continue;
    const auto p = named.find(j.parent);
    const auto c = named.find(j.child);
    if (p == named.end() || c == named.end()) continue;
    const auto lines = detail::shared_axis_lines(*p->second, *c->second);
    if (j.kind == models::JointKind::REVOLUTE) {
      if (const auto own_r = own_axis_radius(lines, j.axis, j.origin_xyz)) {
        const double ref = std::min(bbox_diag(*p->second), bbox_diag(*c->second));
        // A bore this large beside the smaller part is taken as a real bearing. With a diagonal of
        // 100, a radius of 12 keeps the joint revolute, while a radius of 3 leaves it to the line
        // count.
        if (ref > 0 && *own_r >= kStructuralBoreFraction * ref) continue;
      }
    }
    // For a slide, only lines at more than 60 degrees to its axis count. Four bores along the
    // travel give 0, so the joint stays prismatic; two across it make it fixed.
    std::size_t crossing = lines.size();
    if (j.kind == models::JointKind::PRISMATIC && j.axis && j.axis->norm() > 1e-9) {
      const models::Vec3 s = j.axis->normalized();
      crossing = static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const detail::BoreLine& l) {
        return std::abs(l.direction.dot(s)) < kBoltCrossesSlideCos;
      }));
    }
    if (crossing < kMinSharedLines) continue;
    j.kind = models::JointKind::FIXED;
    // A fixed joint has no motion to describe, so the old axis and range must not remain.
    j.axis.reset();
    j.limits.reset();
    j.source = "brep:multibolt-rigid";
    j.confidence = kMultiboltConfidence;
    demoted.push_back(j.child);
  }
  return {std::move(joints), std::move(demoted)};
}

}  // namespace vantorel::joints
