/*
 * Samples an assembly's vertices into one point cloud and measures, for a given up direction,
 * which points rest on the floor plane, the hull they span and how far the centre of mass lies
 * within it. The cloud comes first: the contact and area functions read its points and the
 * row-to-part mapping, and a Contact holds row numbers, so it is only meaningful with the cloud it
 * was computed from. Candidate up directions come from a second path, which merges triangles of
 * the cloud's convex hull or of a mesh into flat faces. Directions are expected to be unit
 * vectors.
 */
#include "vantorel/orient/support.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <Eigen/Geometry>

#include "vantorel/mesh/hull.h"
#include "vantorel/util/parallel.h"

namespace vantorel::orient {
namespace {

using models::Vec3;
using Point2 = Eigen::Vector2d;

constexpr Eigen::Index kMinRowsPerPart = 32;
constexpr double kFloorToleranceShare = 0.01;
constexpr double kFloorToleranceMin = 1e-3;
constexpr double kFaceMergeCos = 0.9993908270190958;  // 2 degrees
constexpr double kSmallestFaceShare = 1e-3;
// Flat faces are read from the largest triangles alone: a mounting face is
// drawn with large ones, and the greedy merge stays quadratic in this count
// only, whatever the mesh.
constexpr std::size_t kFaceTriangles = 3000;

// Two unit vectors completing `up` to a right-handed frame.
std::pair<Vec3, Vec3> floor_axes(const Vec3& up) {
  // The helper must not be nearly parallel to `up`, or the cross product shrinks towards zero and
  // its normalised direction becomes meaningless. For up = (0,0,1) the helper is X, giving e1 =
  // (0,1,0) and e2 = (-1,0,0).
  const Vec3 helper = std::abs(up.x()) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
  const Vec3 e1 = up.cross(helper).normalized();
  return {e1, up.cross(e1)};
}

// Twice the signed area of triangle o, a, b: positive when b lies to the left of the line from o
// to a.
double cross2(const Point2& o, const Point2& a, const Point2& b) {
  return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

std::vector<Point2> hull_2d(std::vector<Point2> pts) { return mesh::convex_hull_2d(std::move(pts)); }

double polygon_area(const std::vector<Point2>& poly) {
  if (poly.size() < 3) return 0.0;
  double twice = 0.0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point2& a = poly[i];
    const Point2& b = poly[(i + 1) % poly.size()];
    twice += a.x() * b.y() - a.y() * b.x();
  }
  // The shoelace sum is signed by winding, so the absolute value makes either order work.
  return 0.5 * std::abs(twice);
}

double segment_distance(const Point2& p, const Point2& a, const Point2& b) {
  const Point2 ab = b - a;
  const double len2 = ab.squaredNorm();
  // Clamping keeps the nearest point on the segment instead of its infinite line. Coinciding end
  // points would divide by zero, so t = 0 then measures the distance to a.
  const double t = len2 > 0.0 ? std::clamp((p - a).dot(ab) / len2, 0.0, 1.0) : 0.0;
  return (p - (a + t * ab)).norm();
}

// Positive inside the (counter-clockwise) polygon, negative outside.
double signed_margin(const Point2& p, const std::vector<Point2>& poly) {
  if (poly.empty()) return -std::numeric_limits<double>::infinity();
  if (poly.size() == 1) return -(p - poly[0]).norm();
  double nearest = std::numeric_limits<double>::infinity();
  // Two points enclose nothing, so the result is minus the distance to their segment, which the
  // loop simply visits in both directions.
  bool inside = poly.size() >= 3;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point2& a = poly[i];
    const Point2& b = poly[(i + 1) % poly.size()];
    nearest = std::min(nearest, segment_distance(p, a, b));
    // A point on an edge gives zero here and still counts as inside, with margin 0. For the square
    // (0,0), (2,0), (2,2), (0,2), the point (0.5,1) yields 0.5 and (3,1) yields -1.
    if (cross2(a, b, p) < 0) inside = false;
  }
  return inside ? nearest : -nearest;
}

std::vector<Point2> projected(const models::Vertices& points, const std::vector<Eigen::Index>& rows, const Vec3& up) {
  const auto [e1, e2] = floor_axes(up);
  std::vector<Point2> out;
  out.reserve(rows.size());
  for (const Eigen::Index r : rows) {
    const Vec3 p = points.row(r).transpose();
    out.emplace_back(p.dot(e1), p.dot(e2));
  }
  return out;
}

// Area and area-weighted centroid of one part's faces; the vertex mean and
// no area without faces.
std::pair<double, Vec3> surface_of(const models::PartMesh& mesh) {
  const auto& v = mesh.vertices;
  if (!mesh.faces || mesh.faces->rows() == 0) return {0.0, Vec3(v.colwise().mean().transpose())};
  double area = 0.0;
  Vec3 weighted = Vec3::Zero();
  const auto& f = *mesh.faces;
  for (Eigen::Index i = 0; i < f.rows(); ++i) {
    const Vec3 a = v.row(f(i, 0)).transpose();
    const Vec3 b = v.row(f(i, 1)).transpose();
    const Vec3 c = v.row(f(i, 2)).transpose();
    const double t = 0.5 * (b - a).cross(c - a).norm();
    area += t;
    weighted += t * (a + b + c) / 3.0;
  }
  // Written as a negation so that a NaN area also falls back to the vertex mean, as do faces that
  // are all degenerate.
  if (!(area > 0.0)) return {0.0, Vec3(v.colwise().mean().transpose())};
  return {area, weighted / area};
}

}  // namespace

SupportCloud support_cloud(const std::vector<models::AssemblyPart>& parts, Eigen::Index cap) {
  SupportCloud cloud;
  Eigen::Index total = 0;
  for (const auto& p : parts) total += p.mesh.vertices.rows();
  std::vector<Eigen::Index> take(parts.size(), 0);
  Eigen::Index rows = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Eigen::Index n = parts[i].mesh.vertices.rows();
    if (n == 0) continue;
    const auto share = static_cast<Eigen::Index>(std::llround(static_cast<double>(cap) * static_cast<double>(n) /
                                                              static_cast<double>(std::max<Eigen::Index>(total, 1))));
    // Each non-empty part keeps at least 32 rows, or its whole vertex set if smaller, so a tiny
    // part can't vanish beside a huge one. The total may therefore exceed `cap`: with cap 1000 and
    // parts of 99900 and 100 vertices, the shares are 999 and 1, but 999 + 32 = 1031 rows are
    // taken.
    take[i] = std::min(n, std::max(share, kMinRowsPerPart));
    rows += take[i];
  }
  cloud.points.resize(rows, 3);
  cloud.part_of.reserve(static_cast<std::size_t>(rows));
  cloud.part_centroid.assign(parts.size(), Vec3::Zero());
  cloud.part_area.assign(parts.size(), 0.0);
  cloud.has_points.assign(parts.size(), 0);
  cloud.part_rows.assign(parts.size(), {0, 0});
  double area_sum = 0.0;
  Vec3 weighted = Vec3::Zero();
  Vec3 mean_sum = Vec3::Zero();
  // Each part's surface on the shared pool; the sums below run in part order.
  const std::vector<std::pair<double, Vec3>> surfaces =
      util::parallel_map<std::pair<double, Vec3>>(parts.size(), [&](std::size_t i) {
        // Parts without vertices are skipped because the vertex mean in surface_of would have no
        // rows to average.
        return take[i] == 0 ? std::pair<double, Vec3>(0.0, Vec3::Zero()) : surface_of(parts[i].mesh);
      });
  Eigen::Index at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& v = parts[i].mesh.vertices;
    if (take[i] == 0) continue;
    // A part's rows are contiguous, which lets part_points cut them out as one block.
    cloud.part_rows[i] = {at, take[i]};
    for (Eigen::Index k = 0; k < take[i]; ++k) {
      // Even steps through the vertex list that include its first and last row: 32 out of 100
      // gives 0, 3, 6, ... 99. When every vertex is taken this reduces to src = k. A single row
      // needs its own case, since the divisor would be zero.
      const Eigen::Index src = take[i] == 1 ? 0 : k * (v.rows() - 1) / (take[i] - 1);
      cloud.points.row(at++) = v.row(src);
      cloud.part_of.push_back(static_cast<int>(i));
    }
    cloud.has_points[i] = 1;
    const auto& [area, centroid] = surfaces[i];
    cloud.part_centroid[i] = centroid;
    cloud.part_area[i] = area;
    area_sum += area;
    weighted += area * centroid;
    mean_sum += centroid;
  }
  const auto with_points = static_cast<double>(std::count(cloud.has_points.begin(), cloud.has_points.end(), 1));
  // Surface area stands in for mass: areas 3 and 1 with centroids at x = 0 and x = 4 put the
  // centre at x = 1. If no part has area, each part with points counts equally, and with no points
  // at all the result is the zero vector.
  cloud.com = area_sum > 0.0 ? Vec3(weighted / area_sum) : Vec3(mean_sum / std::max(with_points, 1.0));
  if (rows > 0) cloud.extent = (cloud.points.colwise().maxCoeff() - cloud.points.colwise().minCoeff()).norm();
  return cloud;
}

Contact contact_for(const SupportCloud& cloud, const Vec3& up) {
  Contact c;
  c.up = up;
  if (cloud.points.rows() == 0) return c;
  const Eigen::VectorXd h = cloud.points * up;
  const double lo = h.minCoeff();
  // The contact band is 1 % of the height along `up`, but never thinner than 1e-3: a height of 50
  // gives 0.5, a height of 0.05 gives 0.001.
  const double tol = std::max(kFloorToleranceMin, kFloorToleranceShare * (h.maxCoeff() - lo));
  std::vector<char> touching(cloud.has_points.size(), 0);
  for (Eigen::Index r = 0; r < h.size(); ++r) {
    // The lowest point passes its own test, so for finite heights c.rows is never empty and the
    // centroid's division below has a non-zero count.
    if (h[r] > lo + tol) continue;
    c.rows.push_back(r);
    touching[static_cast<std::size_t>(cloud.part_of[static_cast<std::size_t>(r)])] = 1;
  }
  for (std::size_t k = 0; k < touching.size(); ++k) {
    if (touching[k]) c.parts.push_back(static_cast<int>(k));
  }
  Vec3 sum = Vec3::Zero();
  for (const Eigen::Index r : c.rows) sum += cloud.points.row(r).transpose();
  c.centroid = sum / static_cast<double>(c.rows.size());
  const std::vector<Point2> poly = hull_2d(projected(cloud.points, c.rows, up));
  c.area = polygon_area(poly);
  // The two farthest points of a set are always hull corners, so the quadratic search runs over
  // the hull alone.
  for (std::size_t i = 0; i < poly.size(); ++i) {
    for (std::size_t j = i + 1; j < poly.size(); ++j) c.spread = std::max(c.spread, (poly[i] - poly[j]).norm());
  }
  // floor_axes returns the same axes for the same `up`, so the centre of mass lands in the
  // coordinates used for the hull.
  const auto [e1, e2] = floor_axes(up);
  c.com_margin = signed_margin(Point2(cloud.com.dot(e1), cloud.com.dot(e2)), poly);
  return c;
}

double footprint_area(const SupportCloud& cloud, int k, const Vec3& up) { return floor_area(part_points(cloud, k), up); }

// Counts sampled rows, not area, so it depends on how densely each part was sampled: 30 of 120
// contact rows gives 0.25.
double contact_share(const SupportCloud& cloud, const Contact& contact, int k) {
  if (contact.rows.empty()) return 0.0;
  const auto own = std::count_if(contact.rows.begin(), contact.rows.end(),
                                 [&](Eigen::Index r) { return cloud.part_of[static_cast<std::size_t>(r)] == k; });
  return static_cast<double>(own) / static_cast<double>(contact.rows.size());
}

// Uses only the part's rows in the contact band, whereas footprint_area projects its whole sample.
// Fewer than three such rows give 0.
double part_contact_area(const SupportCloud& cloud, const Contact& contact, int k) {
  std::vector<Eigen::Index> own;
  for (const Eigen::Index r : contact.rows) {
    if (cloud.part_of[static_cast<std::size_t>(r)] == k) own.push_back(r);
  }
  return polygon_area(hull_2d(projected(cloud.points, own, contact.up)));
}

namespace {

// Coplanar triangles merged greedily around the largest one left (normals
// within 2 degrees, planes within the floor tolerance); each face's inward
// normal, largest face first, faces under 0.1 % of the total area left out.
std::vector<Vec3> flat_faces(const models::Vertices& v, const models::Faces& f, double extent, std::size_t cap) {
  const auto n = static_cast<std::size_t>(f.rows());
  std::vector<Vec3> normal(n);
  std::vector<double> area(n);
  std::vector<double> offset(n);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = static_cast<Eigen::Index>(i);
    const Vec3 a = v.row(f(row, 0)).transpose();
    const Vec3 cr = (Vec3(v.row(f(row, 1)).transpose()) - a).cross(Vec3(v.row(f(row, 2)).transpose()) - a);
    area[i] = 0.5 * cr.norm();
    normal[i] = area[i] > 0.0 ? Vec3(cr.normalized()) : Vec3::Zero();
    // Distance of the triangle's plane from the origin along its normal; it keeps parallel faces
    // at different heights, such as the steps of a stair, from merging.
    offset[i] = normal[i].dot(a);
    total += area[i];
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return area[a] > area[b]; });
  if (order.size() > kFaceTriangles) order.resize(kFaceTriangles);
  const double plane_tol = std::max(kFloorToleranceMin, kFloorToleranceShare * extent);
  std::vector<char> used(n, 0);
  std::vector<std::pair<double, Vec3>> faces;
  for (const std::size_t seed : order) {
    if (used[seed] || area[seed] <= 0.0) continue;
    double face_area = 0.0;
    for (const std::size_t i : order) {
      // Triangles are compared with the seed, not with their neighbours, so a gently curved
      // surface can't chain into one face. Adjacency isn't checked either: separate patches on the
      // same plane add up to one face. The seed matches itself, and degenerate triangles, having a
      // zero normal, never match.
      if (used[i] || normal[i].dot(normal[seed]) <= kFaceMergeCos) continue;
      if (std::abs(offset[i] - offset[seed]) > plane_tol) continue;
      used[i] = 1;
      face_area += area[i];
    }
    // The largest triangle gives the face's plane: an average over merged
    // triangles would tilt a flat face by their chamfers.
    if (face_area >= kSmallestFaceShare * total) faces.emplace_back(face_area, -normal[seed]);
  }
  // Seeds run by triangle size, not face size: a lone triangle of 5 comes before a seed of 4 that
  // grows to 12, so faces need their own sort before `cap` applies.
  std::stable_sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Vec3> ups;
  for (std::size_t i = 0; i < faces.size() && i < cap; ++i) ups.push_back(faces[i].second);
  return ups;
}

}  // namespace

// Works on the hull, so hollows are bridged and a ring of feet can count as one resting face.
std::vector<Vec3> hull_face_ups(const SupportCloud& cloud, std::size_t cap) {
  mesh::TriMesh hull;
  try {
    hull = mesh::convex_hull(cloud.points);
  } catch (const std::exception&) {
    return {};  // too few points, or all on one plane: no faces to rest on
  }
  return flat_faces(hull.vertices, hull.faces, cloud.extent, cap);
}

// The bounds-checked at() throws for a part index outside the cloud, negative ones included, since
// the cast makes them huge.
models::Vertices part_points(const SupportCloud& cloud, int k) {
  const auto [first, count] = cloud.part_rows.at(static_cast<std::size_t>(k));
  return cloud.points.middleRows(first, count);
}

double surface_area(const models::PartMesh& mesh) { return surface_of(mesh).first; }

std::vector<double> surface_areas(const std::vector<models::AssemblyPart>& parts) {
  return util::parallel_map<double>(parts.size(), [&](std::size_t i) { return surface_area(parts[i].mesh); });
}

// Reads the mesh's own triangles without a hull, so recessed faces that couldn't touch a flat
// floor can appear too. The directions point into the solid only if the triangles are wound
// counter-clockwise seen from outside.
std::vector<Vec3> mesh_face_ups(const models::PartMesh& mesh, std::size_t cap) {
  if (!mesh.faces || mesh.faces->rows() == 0 || mesh.vertices.rows() == 0) return {};
  const double extent = (mesh.vertices.colwise().maxCoeff() - mesh.vertices.colwise().minCoeff()).norm();
  return flat_faces(mesh.vertices, *mesh.faces, extent, cap);
}

// Area of the convex outline of the points seen along `up`, so notches count as filled: an L made
// from a 2 by 2 square less a 1 by 1 corner gives 3.5, not 3.
double floor_area(const models::Vertices& points, const Vec3& up) {
  std::vector<Eigen::Index> rows(static_cast<std::size_t>(points.rows()));
  std::iota(rows.begin(), rows.end(), 0);
  return polygon_area(hull_2d(projected(points, rows, up)));
}

}  // namespace vantorel::orient
