#include "vantorel/inertia/voxelize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/measures.h"
#include "vantorel/util/pytext.h"

namespace vantorel::inertia {

namespace {

using mesh::Index;
using mesh::Vec3;

constexpr std::uint8_t kFree = 0;
constexpr std::uint8_t kSurface = 1;
constexpr std::uint8_t kOutside = 2;

// Half the cell edge in cell units, a hair larger so that a triangle lying
// exactly on a cell face marks the cells on both sides of it and rounding
// cannot open a gap between neighbouring cells.
constexpr double kHalfCell = 0.5 + 1e-9;

// The grid in cell units: cell (i, j, k) spans [i, i+1] x [j, j+1] x [k, k+1]
// and lies at origin + pitch * (i, j, k) in the mesh's frame. One layer of
// padding cells surrounds the box so that the outside is connected.
struct Grid {
  Vec3 origin = Vec3::Zero();
  double pitch = 1.0;
  std::array<Index, 3> n = {0, 0, 0};

  Index size() const { return n[0] * n[1] * n[2]; }
  Index at(Index i, Index j, Index k) const { return (i * n[1] + j) * n[2] + k; }
};

Grid make_grid(const mesh::Bounds& box, double pitch) {
  Grid g;
  g.pitch = pitch;
  const Vec3 centre = 0.5 * (box.min + box.max);
  double cells = 1.0;
  for (int a = 0; a < 3; ++a) {
    const double inner = std::floor(box.extents()[a] / pitch) + 1.0;
    cells *= inner + 2.0;
    if (!(cells <= kMaxVoxelGridCells)) {
      throw mesh::MeshError("a voxel grid of pitch " + util::float_repr(pitch) + " over extents " +
                            util::float_repr(box.extents().x()) + ", " + util::float_repr(box.extents().y()) +
                            ", " + util::float_repr(box.extents().z()) + " m exceeds " +
                            util::float_repr(kMaxVoxelGridCells) + " cells");
    }
    g.n[a] = static_cast<Index>(inner) + 2;
    g.origin[a] = centre[a] - 0.5 * inner * pitch - pitch;
  }
  return g;
}

// Separating-axis test of a triangle against the cube of half edge kHalfCell
// centred at the origin (Akenine-Moeller): the three box normals, the
// triangle's normal and the nine edge-by-axis cross products.
bool touches_cell(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& normal) {
  for (int axis = 0; axis < 3; ++axis) {
    if (std::min({a[axis], b[axis], c[axis]}) > kHalfCell) return false;
    if (std::max({a[axis], b[axis], c[axis]}) < -kHalfCell) return false;
  }
  if (std::abs(normal.dot(a)) > kHalfCell * normal.cwiseAbs().sum()) return false;
  const std::array<Vec3, 3> edges = {b - a, c - b, a - c};
  for (const Vec3& e : edges) {
    // unit axis x edge for the x, y and z axes.
    const std::array<Vec3, 3> axes = {Vec3(0.0, -e.z(), e.y()), Vec3(e.z(), 0.0, -e.x()), Vec3(-e.y(), e.x(), 0.0)};
    for (const Vec3& s : axes) {
      const double pa = s.dot(a), pb = s.dot(b), pc = s.dot(c);
      const double r = kHalfCell * s.cwiseAbs().sum();
      if (std::min({pa, pb, pc}) > r || std::max({pa, pb, pc}) < -r) return false;
    }
  }
  return true;
}

void mark_surface(const mesh::TriMesh& m, const Grid& g, std::vector<std::uint8_t>& state) {
  const double inv = 1.0 / g.pitch;
  for (Index f = 0; f < m.num_faces(); ++f) {
    std::array<Vec3, 3> p;
    for (int k = 0; k < 3; ++k) p[k] = (m.vertices.row(m.faces(f, k)).transpose() - g.origin) * inv;
    std::array<Index, 3> lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
      const double mn = std::min({p[0][a], p[1][a], p[2][a]});
      const double mx = std::max({p[0][a], p[1][a], p[2][a]});
      lo[a] = std::clamp<Index>(static_cast<Index>(std::floor(mn - 1e-9)), 0, g.n[a] - 1);
      hi[a] = std::clamp<Index>(static_cast<Index>(std::floor(mx + 1e-9)), 0, g.n[a] - 1);
    }
    if (lo == hi) {  // the common case on fine meshes: one cell holds the whole triangle
      state[g.at(lo[0], lo[1], lo[2])] = kSurface;
      continue;
    }
    const Vec3 normal = (p[1] - p[0]).cross(p[2] - p[0]);
    for (Index i = lo[0]; i <= hi[0]; ++i) {
      for (Index j = lo[1]; j <= hi[1]; ++j) {
        for (Index k = lo[2]; k <= hi[2]; ++k) {
          const Index cell = g.at(i, j, k);
          if (state[cell] == kSurface) continue;
          const Vec3 centre(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5, static_cast<double>(k) + 0.5);
          if (touches_cell(p[0] - centre, p[1] - centre, p[2] - centre, normal)) state[cell] = kSurface;
        }
      }
    }
  }
}

// Marks every free cell that a face-connected path of free cells joins to
// the grid's outer layer.
void flood_outside(const Grid& g, std::vector<std::uint8_t>& state) {
  std::vector<Index> queue;
  const auto visit = [&](Index cell) {
    if (state[cell] == kFree) {
      state[cell] = kOutside;
      queue.push_back(cell);
    }
  };
  for (Index i = 0; i < g.n[0]; ++i) {
    for (Index j = 0; j < g.n[1]; ++j) {
      for (Index k = 0; k < g.n[2]; ++k) {
        const bool on_layer = i == 0 || j == 0 || k == 0 || i == g.n[0] - 1 || j == g.n[1] - 1 || k == g.n[2] - 1;
        if (on_layer) visit(g.at(i, j, k));
      }
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const Index cell = queue[head];
    const Index k = cell % g.n[2];
    const Index j = (cell / g.n[2]) % g.n[1];
    const Index i = cell / (g.n[2] * g.n[1]);
    if (i > 0) visit(cell - g.n[1] * g.n[2]);
    if (i + 1 < g.n[0]) visit(cell + g.n[1] * g.n[2]);
    if (j > 0) visit(cell - g.n[2]);
    if (j + 1 < g.n[1]) visit(cell + g.n[2]);
    if (k > 0) visit(cell - 1);
    if (k + 1 < g.n[2]) visit(cell + 1);
  }
}

}  // namespace

mesh::Points solid_voxel_centres(const mesh::TriMesh& m, double pitch_m) {
  if (!(pitch_m > 0.0) || !std::isfinite(pitch_m)) {
    throw mesh::MeshError("voxel pitch must be a positive finite length, got " + util::float_repr(pitch_m));
  }
  mesh::check_face_indices(m);
  const auto box = mesh::bounds(m);
  if (!box) throw mesh::MeshError("cannot voxelise a mesh without faces");
  if (!box->min.allFinite() || !box->max.allFinite()) {
    throw mesh::MeshError("cannot voxelise a mesh with a non-finite vertex");
  }
  const Grid g = make_grid(*box, pitch_m);
  std::vector<std::uint8_t> state(static_cast<std::size_t>(g.size()), kFree);
  mark_surface(m, g, state);
  flood_outside(g, state);

  const Index occupied = static_cast<Index>(std::count_if(state.begin(), state.end(), [](std::uint8_t s) { return s != kOutside; }));
  mesh::Points centres(occupied, 3);
  Index row = 0;
  for (Index i = 0; i < g.n[0]; ++i) {
    for (Index j = 0; j < g.n[1]; ++j) {
      for (Index k = 0; k < g.n[2]; ++k) {
        if (state[g.at(i, j, k)] == kOutside) continue;
        const Vec3 index_centre(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5, static_cast<double>(k) + 0.5);
        centres.row(row++) = (g.origin + g.pitch * index_centre).transpose();
      }
    }
  }
  return centres;
}

}  // namespace vantorel::inertia
