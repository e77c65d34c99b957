/*
 * Derives an up direction from the wheels of an assembly. Children of continuous joints are
 * matched to parts by name and kept if they are named like wheels or round enough. Three or more
 * give a floor plane, two give the direction from axle to body, and fewer give nothing. Both
 * routes take the side on which the assembly's vertex centroid lies as up, then pass the result
 * through the axis snap.
 */
#include "vantorel/pipeline/orient_vehicle_up.h"

#include <set>
#include <string>

#include <Eigen/SVD>

#include "vantorel/parts/wheels.h"
#include "vantorel/pipeline/orient_common.h"
#include "vantorel/pipeline/orient_long_axis.h"
#include "vantorel/pipeline/orient_wheel_radii.h"

namespace vantorel::pipeline {
namespace {

using models::Vec3;

// `cents` and `names` run in parallel: the same index means the same wheel, which the radius
// lookup relies on.
struct Wheels {
  std::vector<Vec3> cents;
  std::vector<std::string> names;
  int named = 0;
};

Eigen::MatrixX3d rows_of(const std::vector<Vec3>& points) {
  Eigen::MatrixX3d m(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) m.row(static_cast<Eigen::Index>(i)) = points[i].transpose();
  return m;
}

// Singular values (descending) and right singular vectors (columns) of the
// rows about their mean; `mean` receives that mean.
Eigen::JacobiSVD<Eigen::MatrixX3d> centred_svd(const std::vector<Vec3>& points, Vec3& mean) {
  Eigen::MatrixX3d m = rows_of(points);
  mean = m.colwise().mean().transpose();
  m.rowwise() -= mean.transpose();
  return Eigen::JacobiSVD<Eigen::MatrixX3d>(m, Eigen::ComputeFullV);
}

// Three or more wheels: the floor through their contact points.
std::optional<Vec3> plane_fit_up(const Wheels& w, const Vec3& body, const std::vector<models::AssemblyPart>& parts,
                                 const std::vector<models::JointPrediction>& joints,
                                 const std::set<std::string>& wheel_children) {
  // The right singular vector of the smallest singular value is the plane's normal. Its sign is
  // arbitrary, hence the flip towards the body.
  Vec3 c;
  const auto svd = centred_svd(w.cents, c);
  const Eigen::Vector3d s = svd.singularValues();
  if (s[1] < 1e-6) return std::nullopt;                               // centroids on one line
  // Three points always share a plane, so this test starts at four. Spreads of 1.0 and 0.25 fail,
  // since 0.25 > 0.2.
  if (w.cents.size() >= 4 && s[2] > 0.2 * s[0]) return std::nullopt;  // not near one plane
  auto normal = detail::unit_if_usable(svd.matrixV().col(2));
  if (!normal) return std::nullopt;
  if ((body - c).dot(*normal) < 0.0) *normal = -*normal;

  // Contact points lie one rolling radius below each centroid, so drive
  // wheels and casters of different sizes share one floor.
  const auto radii = wheel_radii(parts, joints, wheel_children);
  // Contacts depend on the normal and the normal on the contacts, so the fit repeats, at most
  // three times, until the normal moves by less than 1e-6.
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<Vec3> contacts;
    for (std::size_t i = 0; i < w.cents.size(); ++i) {
      // A wheel without a known radius counts as radius 0, so its centroid serves as its contact.
      const auto it = radii.find(w.names[i]);
      contacts.push_back(w.cents[i] - (it != radii.end() ? it->second : 0.0) * *normal);
    }
    Vec3 cmid;
    const auto csvd = centred_svd(contacts, cmid);
    // Contacts on one line define no plane; the normal found so far stands.
    if (csvd.singularValues()[1] < 1e-9) break;
    Vec3 cand = csvd.matrixV().col(2);
    const double len = cand.norm();
    cand /= (len == 0.0 ? 1.0 : len);
    if ((body - cmid).dot(cand) < 0.0) cand = -cand;
    if ((cand - *normal).norm() < 1e-6) break;
    *normal = cand;
  }
  return snap_up_if_axis_aligned(prefer_canonical_up(*normal, parts, joints, wheel_children), parts);
}

// Two wheels: the body seen from the axle, across the axle.
std::optional<Vec3> axle_up(const Wheels& w, const Vec3& body, const std::vector<models::AssemblyPart>& parts,
                            const std::vector<models::JointPrediction>& joints,
                            const std::set<std::string>& wheel_children) {
  const Vec3 wheel_mid = (w.cents[0] + w.cents[1]) / 2.0;
  Vec3 up_raw = body - wheel_mid;
  // Only the first wheel joint that has an axis is used. Removing the part along the axle leaves
  // up square to it: with the axle on Y, (0.1, 0.2, 0.5) becomes (0.1, 0, 0.5).
  for (const auto& j : joints) {
    if (!wheel_children.count(j.child) || !j.axis) continue;
    if (const auto axle = detail::unit_if_usable(*j.axis)) up_raw -= up_raw.dot(*axle) * *axle;
    break;
  }
  const auto u = detail::unit_if_usable(up_raw);
  if (!u) return std::nullopt;
  return snap_up_if_axis_aligned(*u, parts);
}

}  // namespace

std::optional<Vec3> vehicle_up_axis(const std::vector<models::AssemblyPart>& parts,
                                    const std::vector<models::JointPrediction>& joints) {
  std::set<std::string> wheel_children;
  for (const auto& j : joints) {
    // A set, so a child named by two joints counts once.
    if (j.kind == models::JointKind::CONTINUOUS) wheel_children.insert(j.child);
  }
  if (wheel_children.size() < 2) return std::nullopt;

  Wheels w;
  for (const auto& p : parts) {
    if (!wheel_children.count(p.mesh.name) || !detail::has_vertices(p)) continue;
    const bool named = parts::is_wheel_name(p.mesh.name);
    // Written as a negated less-than so that a NaN ratio is rejected too. Wheel names skip this
    // shape test.
    if (!named && !(parts::revolution_ratio(p) < 0.12)) continue;
    w.cents.push_back(detail::vertex_mean(p));
    w.names.push_back(p.mesh.name);
    w.named += named ? 1 : 0;
  }
  // Seven or more round parts without a single wheel name give no answer; one named wheel lifts
  // that limit.
  if (w.named == 0 && w.cents.size() > 6) return std::nullopt;

  // The vertex centroid of the whole assembly, every vertex weighing the same.
  Vec3 sum = Vec3::Zero();
  Eigen::Index count = 0;
  for (const auto& p : parts) {
    sum += p.mesh.vertices.colwise().sum().transpose();
    count += p.mesh.vertices.rows();
  }
  if (count == 0) return std::nullopt;
  const Vec3 body = sum / static_cast<double>(count);

  if (w.cents.size() >= 3) return plane_fit_up(w, body, parts, joints, wheel_children);
  if (w.cents.size() == 2) return axle_up(w, body, parts, joints, wheel_children);
  return std::nullopt;
}

}  // namespace vantorel::pipeline
