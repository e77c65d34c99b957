#include "vantorel/orient/vehicle/up.h"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <Eigen/SVD>

#include "vantorel/joints/wheel_detection.h"
#include "vantorel/joints/wheel_mount.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/parts/wheels.h"
#include "vantorel/orient/common.h"
#include "vantorel/orient/long_axis.h"
#include "vantorel/orient/vehicle/wheel_radii.h"

namespace vantorel::orient {
namespace {

using models::Vec3;

struct Wheels {
  std::vector<Vec3> cents;
  std::vector<std::string> names;
  std::vector<Vec3> axles;  // each wheel's own rotational axis, where it has one
  int named = 0;
};

// A wheel turns about an axle across the vertical: an up axis within 60
// degrees of a wheel's own axis is no floor under wheels (a multirotor's
// rotors spin about the vertical).
std::optional<Vec3> across_axles(const std::optional<Vec3>& up, const Wheels& w) {
  if (!up) return up;
  for (const Vec3& axle : w.axles) {
    if (!(std::abs(axle.dot(*up)) < 0.5)) return std::nullopt;
  }
  return up;
}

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
  Vec3 c;
  const auto svd = centred_svd(w.cents, c);
  const Eigen::Vector3d s = svd.singularValues();
  if (s[1] < 1e-6) return std::nullopt;                               // centroids on one line
  if (w.cents.size() >= 4 && s[2] > 0.2 * s[0]) return std::nullopt;  // not near one plane
  auto normal = detail::unit_if_usable(svd.matrixV().col(2));
  if (!normal) return std::nullopt;
  if ((body - c).dot(*normal) < 0.0) *normal = -*normal;

  // Contact points lie one rolling radius below each centroid, so drive
  // wheels and casters of different sizes share one floor.
  const auto radii = wheel_radii(parts, joints, wheel_children);
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<Vec3> contacts;
    for (std::size_t i = 0; i < w.cents.size(); ++i) {
      const auto it = radii.find(w.names[i]);
      contacts.push_back(w.cents[i] - (it != radii.end() ? it->second : 0.0) * *normal);
    }
    Vec3 cmid;
    const auto csvd = centred_svd(contacts, cmid);
    if (csvd.singularValues()[1] < 1e-9) break;
    Vec3 cand = csvd.matrixV().col(2);
    const double len = cand.norm();
    cand /= (len == 0.0 ? 1.0 : len);
    if ((body - cmid).dot(cand) < 0.0) cand = -cand;
    if ((cand - *normal).norm() < 1e-6) break;
    *normal = cand;
  }
  // A world axis near the measured floor is preferred only where the drawing
  // is square: a vehicle handed in turned a few degrees off every axis keeps
  // the floor its wheels measure.
  if (!assembly_axis_aligned(parts)) return *normal;
  return snap_up_if_axis_aligned(prefer_canonical_up(*normal, parts, joints, wheel_children), parts);
}

// A world axis counts as across an axle within 5 degrees of square to it,
// and as the drawing's up within 30 degrees of the body's direction.
constexpr double kAcrossAxleSin = 0.08715574274765817;
constexpr double kLeanCos = 0.8660254037844387;

// Two wheels on one axle: their own axes parallel, and the line between
// them along those axes (two discs side by side in a plane, like a
// multirotor's rotors, are no axle).
bool on_one_axle(const Wheels& w) {
  if (w.axles.size() != 2 || !(std::abs(w.axles[0].dot(w.axles[1])) > 0.9)) return false;
  const auto across = detail::unit_if_usable(w.cents[1] - w.cents[0]);
  return across && std::abs(across->dot(w.axles[0])) > 0.7;
}

// Two wheels: the body seen from the axle, across the axle. The first wheel
// joint's axis is the axle unless a learned model proposed it; then the
// wheel's own axis is.
std::optional<Vec3> axle_up(const Wheels& w, const Vec3& body, const std::vector<models::AssemblyPart>& parts,
                            const std::vector<models::JointPrediction>& joints,
                            const std::set<std::string>& wheel_children) {
  if (!on_one_axle(w)) return std::nullopt;
  const Vec3 wheel_mid = (w.cents[0] + w.cents[1]) / 2.0;
  Vec3 up_raw = body - wheel_mid;
  for (const auto& j : joints) {
    if (!wheel_children.count(j.child) || !j.axis) continue;
    const auto axle = j.source.starts_with("ml:") ? std::optional<Vec3>(w.axles[0]) : detail::unit_if_usable(*j.axis);
    if (axle) up_raw -= up_raw.dot(*axle) * *axle;
    break;
  }
  const auto u = detail::unit_if_usable(up_raw);
  if (!u) return std::nullopt;
  // One axle fixes up only across it; the body's lean (a caster behind,
  // a load ahead) tilts the rest. A world axis across the axle within 30
  // degrees of it, on the body's side, is the drawing's own up.
  const Vec3 axle = w.axles[0];
  for (const Vec3& e : {Vec3(0, 0, 1), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, -1, 0), Vec3(-1, 0, 0)}) {
    if (std::abs(e.dot(axle)) < kAcrossAxleSin && e.dot(*u) > kLeanCos) return e;
  }
  return snap_up_if_axis_aligned(*u, parts);
}

// The middle of the whole assembly by its surface, every square metre
// weighing the same: by vertices, a finely meshed small part (a caster ball,
// a rounded badge) outweighs the chassis and pulls the body's side its way.
// The vertex mean where no part has faces.
std::optional<Vec3> surface_centre(const std::vector<models::AssemblyPart>& parts) {
  Vec3 weighted = Vec3::Zero();
  double total = 0.0;
  Vec3 sum = Vec3::Zero();
  Eigen::Index count = 0;
  for (const auto& p : parts) {
    sum += p.mesh.vertices.colwise().sum().transpose();
    count += p.mesh.vertices.rows();
    if (!p.mesh.faces || p.mesh.faces->rows() == 0) continue;
    const mesh::MeshRef ref(p.mesh.vertices, *p.mesh.faces);
    const double a = mesh::area(ref);
    if (!(a > 0.0)) continue;
    weighted += a * mesh::area_centroid(ref);
    total += a;
  }
  if (total > 0.0) return Vec3(weighted / total);
  if (count == 0) return std::nullopt;
  return Vec3(sum / static_cast<double>(count));
}

}  // namespace

std::optional<Vec3> vehicle_up_axis(const std::vector<models::AssemblyPart>& parts,
                                    const std::vector<models::JointPrediction>& joints) {
  std::set<std::string> wheel_children;
  for (const auto& j : joints) {
    if (j.kind == models::JointKind::CONTINUOUS) wheel_children.insert(j.child);
  }
  if (wheel_children.size() < 2) return std::nullopt;

  // A wheel sits where a wheel can in the tree: a leg, finger or arm a
  // learned model typed continuous is no wheel. A part not named as a wheel
  // must also be round about its axle and short along it (a bar turning
  // about its own length is no wheel).
  const joints::WheelMount mount(parts, joints);
  std::map<std::string, const models::JointPrediction*> joint_of;
  for (const auto& j : joints) joint_of.emplace(j.child, &j);
  struct Rolling {
    const models::AssemblyPart* part;
    std::optional<Vec3> axle;
    bool named;
  };
  std::vector<Rolling> rolling;
  std::set<std::string> rolling_names;
  for (const auto& p : parts) {
    if (!wheel_children.count(p.mesh.name) || !detail::has_vertices(p)) continue;
    const bool named = parts::is_wheel_name(p.mesh.name);
    if (!named && !(parts::revolution_ratio(p) < 0.12 && joints::round_disc_axle(p))) continue;
    if (!mount.allows(*joint_of.at(p.mesh.name))) continue;
    rolling.push_back({&p, parts::wheel_axle(p), named});
    rolling_names.insert(p.mesh.name);
  }
  // A caster's swivel fork turns on a continuous joint and carries a name of
  // the caster, but the wheel it holds is what rolls on the floor: counted
  // as a wheel, the fork's centre (above the floor by more than a radius)
  // tilts the floor's plane, and with light chassis meshes turns it over.
  std::set<std::string> carriers;
  for (const auto& j : joints) {
    if (rolling_names.count(j.parent) && rolling_names.count(j.child)) carriers.insert(j.parent);
  }
  Wheels w;
  for (const Rolling& r : rolling) {
    if (carriers.count(r.part->mesh.name)) continue;
    w.cents.push_back(detail::vertex_mean(*r.part));
    w.names.push_back(r.part->mesh.name);
    if (r.axle) w.axles.push_back(*r.axle);
    w.named += r.named ? 1 : 0;
  }
  if (w.named == 0 && w.cents.size() > 6) return std::nullopt;

  const std::optional<Vec3> body = surface_centre(parts);
  if (!body) return std::nullopt;

  if (w.cents.size() >= 3) return across_axles(plane_fit_up(w, *body, parts, joints, wheel_children), w);
  if (w.cents.size() == 2) return across_axles(axle_up(w, *body, parts, joints, wheel_children), w);
  return std::nullopt;
}

}  // namespace vantorel::orient
