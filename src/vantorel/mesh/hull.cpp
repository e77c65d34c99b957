#include "vantorel/mesh/hull.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {

namespace {

// Scale to the unit box for precision, keep quiet about precision notes,
// triangulate the output.
constexpr const char* kQhullCommand = "qhull QbB Pp Qt";
// Points spread along some axis less than this share of their widest
// spread are centred and scaled alike on every axis instead: scaling that
// axis alone to the unit box makes its rounding noise as large as the
// shape, and qhull 8.0 has looped forever in its horizon search on such a
// sliver (5 mm long, 1e-8 m thick). Where that run fails, the unit box is
// tried after all. (A spread of exactly nil is flat either way and keeps
// the scaled run's message.)
constexpr double kThinShare = 1e-3;
constexpr const char* kQhullCentredCommand = "qhull Pp Qt";
// Hull triangles whose edge cross product is this short have no direction.
constexpr double kMinHullNormal = 1e-13;

// One run of the reentrant qhull library; its messages go to a memory buffer
// so that nothing reaches the process's standard error.
class QhullRun {
 public:
  QhullRun() : errors_(open_memstream(&text_, &size_)) { qh_zero(&qh_, errors_); }
  ~QhullRun() {
    if (ran_) {
      qh_freeqhull(&qh_, !qh_ALL);
      int curlong = 0;
      int totlong = 0;
      qh_memfreeshort(&qh_, &curlong, &totlong);
    }
    if (errors_ != nullptr) std::fclose(errors_);
    std::free(text_);
  }
  QhullRun(const QhullRun&) = delete;
  QhullRun& operator=(const QhullRun&) = delete;

  // Returns qhull's exit code (0 on success).
  int run(std::vector<double>& coords, const char* command) {
    ran_ = true;
    return qh_new_qhull(&qh_, 3, static_cast<int>(coords.size() / 3), coords.data(), False,
                        const_cast<char*>(command), nullptr, errors_);
  }
  std::string message() {
    if (errors_ != nullptr) std::fflush(errors_);
    // qhull's first paragraph, on one line.
    std::string m = text_ != nullptr ? std::string(text_, size_) : std::string();
    const std::size_t end = m.find("\n\n");
    if (end != std::string::npos) m.resize(end);
    std::replace(m.begin(), m.end(), '\n', ' ');
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
  }
  qhT* qh() { return &qh_; }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* errors_;
  qhT qh_;
  bool ran_ = false;
};

TriMesh hull_of(const Points& points, const std::string& what) {
  if (points.rows() < 4) {
    throw MeshError("convex hull of " + what + " needs at least 4 points, got " + std::to_string(points.rows()));
  }
  if (!points.allFinite()) throw MeshError("convex hull of " + what + ": points must be finite");
  const Vec3 lo = points.colwise().minCoeff().transpose();
  const Vec3 spread = points.colwise().maxCoeff().transpose() - lo;
  const double widest = spread.maxCoeff();
  const bool thin = spread.minCoeff() > 0.0 && spread.minCoeff() <= kThinShare * widest;
  // qhull scales its input in place, so it gets a copy.
  std::vector<double> coords(points.data(), points.data() + points.size());
  if (thin) {
    const Vec3 centre = lo + 0.5 * spread;
    for (std::size_t k = 0; k < coords.size(); ++k) coords[k] = (coords[k] - centre[static_cast<Index>(k % 3)]) / widest;
  }
  std::optional<QhullRun> run(std::in_place);
  int code = run->run(coords, thin ? kQhullCentredCommand : kQhullCommand);
  if (code != 0 && thin) {
    coords.assign(points.data(), points.data() + points.size());
    run.emplace();  // a fresh qhull state; the failed run's is freed first
    code = run->run(coords, kQhullCommand);
  }
  if (code != 0) throw MeshError("convex hull of " + what + " failed (flat or degenerate input): " + run->message());

  // Each triangle wound by its facet's outward normal; triangles without area
  // (qhull's triangulation of merged facets can make them) are dropped.
  std::vector<std::array<Index, 3>> tris;
  qhT* qh = run->qh();
  facetT* facet = nullptr;
  FORALLfacets {
    std::array<Index, 3> t{};
    int k = 0;
    vertexT* vertex = nullptr;
    vertexT** vertexp = nullptr;
    FOREACHvertex_(facet->vertices) {
      if (k < 3) t[k] = qh_pointid(qh, vertex->point);
      ++k;
    }
    if (k != 3) continue;
    const Vec3 a = points.row(t[0]).transpose();
    const Vec3 n = (points.row(t[1]).transpose() - a).cross(points.row(t[2]).transpose() - a);
    if (!(n.norm() > kMinHullNormal)) continue;
    if (n.dot(Vec3(facet->normal[0], facet->normal[1], facet->normal[2])) < 0.0) std::swap(t[1], t[2]);
    tris.push_back(t);
  }
  if (tris.size() < 4) throw MeshError("convex hull of " + what + " is degenerate");

  // Hull vertices in ascending order of their index in `points`, each
  // point's new index read from a table (a hull of points in convex position
  // uses them all, and a search per corner cost more than qhull's own work).
  std::vector<Index> renumbered(static_cast<std::size_t>(points.rows()), -1);
  for (const auto& t : tris) {
    for (const Index id : t) renumbered[static_cast<std::size_t>(id)] = 0;
  }
  Index used = 0;
  for (Index& slot : renumbered) {
    if (slot == 0) slot = used++;
  }
  TriMesh hull;
  hull.vertices.resize(used, 3);
  for (Index id = 0; id < points.rows(); ++id) {
    if (const Index at = renumbered[static_cast<std::size_t>(id)]; at >= 0) hull.vertices.row(at) = points.row(id);
  }
  hull.faces.resize(static_cast<Index>(tris.size()), 3);
  for (std::size_t f = 0; f < tris.size(); ++f) {
    for (int k = 0; k < 3; ++k) hull.faces(static_cast<Index>(f), k) = renumbered[static_cast<std::size_t>(tris[f][k])];
  }
  // Like any loaded mesh: weld what lies within the merge tolerance, then make
  // the winding agree where the facet normals were too close to call.
  process(hull);
  fix_normals(hull);
  return hull;
}

}  // namespace

TriMesh convex_hull(const Points& points) { return hull_of(points, "points"); }

TriMesh convex_hull(MeshRef mesh) {
  check_face_indices(mesh);
  std::vector<char> used(static_cast<std::size_t>(mesh.num_vertices()), 0);
  const Index* f = mesh.faces.data();
  for (Index i = 0; i < mesh.faces.size(); ++i) used[f[i]] = 1;
  Points points(std::count(used.begin(), used.end(), 1), 3);
  Index row = 0;
  for (Index v = 0; v < mesh.num_vertices(); ++v) {
    if (used[v]) points.row(row++) = mesh.vertices.row(v);
  }
  return hull_of(points, "a mesh");
}

HullMeasures hull_measures(const Points& points) {
  const MassProperties mp = mass_properties_lenient(*shared_convex_hull(points));
  return {mp.volume, mp.center_mass};
}

std::vector<Eigen::Vector2d> convex_hull_2d(std::vector<Eigen::Vector2d> pts) {
  using Vec2 = Eigen::Vector2d;
  std::sort(pts.begin(), pts.end(), [](const Vec2& a, const Vec2& b) {
    return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
  });
  if (pts.size() < 3) return pts;
  const auto turn = [](const Vec2& o, const Vec2& a, const Vec2& b) {
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
  };
  std::vector<Vec2> out(2 * pts.size());
  std::size_t k = 0;
  for (const Vec2& p : pts) {
    while (k >= 2 && turn(out[k - 2], out[k - 1], p) <= 0) --k;
    out[k++] = p;
  }
  for (std::size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && turn(out[k - 2], out[k - 1], pts[i]) <= 0) --k;
    out[k++] = pts[i];
  }
  out.resize(k - 1);
  return out;
}

}  // namespace vantorel::mesh
