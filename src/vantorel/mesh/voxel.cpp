#include "vantorel/mesh/voxel.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include <Eigen/Geometry>

#include "vantorel/util/pytext.h"

namespace vantorel::mesh {

namespace {

// The six tetrahedra of a cube: corners are numbered by their offset bits
// (x = 1, y = 2, z = 4), and each tetrahedron walks from corner 0 to corner 7
// along one order of the three axes. Every edge then joins a corner to one
// whose offset bits include its own, and every cube face is cut along the
// diagonal from its lowest to its highest corner, so neighbouring cubes agree
// on the shared face and the pieces form one consistent mesh of space.
constexpr std::array<std::array<int, 4>, 6> kTetrahedra = {{
    {0, 1, 3, 7},
    {0, 1, 5, 7},
    {0, 2, 3, 7},
    {0, 2, 6, 7},
    {0, 4, 5, 7},
    {0, 4, 6, 7},
}};

using Lattice = std::array<Index, 3>;

Lattice corner(const Lattice& base, int bits) {
  return {base[0] + (bits & 1), base[1] + ((bits >> 1) & 1), base[2] + ((bits >> 2) & 1)};
}

class SurfaceBuilder {
 public:
  explicit SurfaceBuilder(const VoxelGrid& grid) : grid_(grid) {
    // Lattice points run from cell -1 to cell dims on each axis (one empty
    // layer around the grid closes the surface).
    for (int a = 0; a < 3; ++a) side_[a] = grid.dims[a] + 2;
  }

  void cube(const Lattice& base) {
    std::array<bool, 8> inside{};
    int count = 0;
    for (int c = 0; c < 8; ++c) {
      const Lattice p = corner(base, c);
      inside[static_cast<std::size_t>(c)] = grid_.is_filled(p[0], p[1], p[2]);
      count += inside[static_cast<std::size_t>(c)] ? 1 : 0;
    }
    if (count == 0 || count == 8) return;
    for (const auto& tet : kTetrahedra) tetrahedron(base, tet, inside);
  }

  TriMesh finish() {
    TriMesh out;
    out.vertices = Vertices(static_cast<Index>(points_.size()), 3);
    for (std::size_t v = 0; v < points_.size(); ++v) {
      out.vertices.row(static_cast<Index>(v)) = (grid_.origin + grid_.pitch * points_[v]).transpose();
    }
    out.faces = Faces(static_cast<Index>(faces_.size()), 3);
    for (std::size_t f = 0; f < faces_.size(); ++f) {
      for (int k = 0; k < 3; ++k) out.faces(static_cast<Index>(f), k) = faces_[f][static_cast<std::size_t>(k)];
    }
    return out;
  }

 private:
  // The surface vertex on the edge from corner `lo` to corner `hi` of the
  // cube at `base` (hi's offset bits include lo's), shared by every
  // tetrahedron that cuts that edge.
  Index edge_vertex(const Lattice& base, int lo, int hi) {
    const Lattice a = corner(base, lo);
    const auto key = static_cast<std::uint64_t>((((a[0] + 1) * side_[1] + (a[1] + 1)) * side_[2] + (a[2] + 1)) * 7 +
                                                ((hi ^ lo) - 1));
    const auto [it, added] = vertex_of_edge_.emplace(key, static_cast<Index>(points_.size()));
    if (added) {
      const Lattice b = corner(base, hi);
      points_.emplace_back(0.5 * static_cast<double>(a[0] + b[0]), 0.5 * static_cast<double>(a[1] + b[1]),
                           0.5 * static_cast<double>(a[2] + b[2]));
    }
    return it->second;
  }

  Vec3 centre_of(const Lattice& base, int c) const {
    const Lattice p = corner(base, c);
    return {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
  }

  // Adds triangle (a, b, c) wound so that its normal points along `outward`.
  void triangle(Index a, Index b, Index c, const Vec3& outward) {
    const Vec3& pa = points_[static_cast<std::size_t>(a)];
    const Vec3 normal = (points_[static_cast<std::size_t>(b)] - pa).cross(points_[static_cast<std::size_t>(c)] - pa);
    if (normal.dot(outward) < 0.0) std::swap(b, c);
    faces_.push_back({a, b, c});
  }

  void tetrahedron(const Lattice& base, const std::array<int, 4>& tet, const std::array<bool, 8>& inside) {
    std::array<int, 4> in{}, out{};
    int n_in = 0, n_out = 0;
    for (int c : tet) {
      if (inside[static_cast<std::size_t>(c)]) {
        in[static_cast<std::size_t>(n_in++)] = c;
      } else {
        out[static_cast<std::size_t>(n_out++)] = c;
      }
    }
    if (n_in == 0 || n_out == 0) return;
    // Corners of a tetrahedron are listed in rising offset order, so of two
    // corners the one listed first is the lower end of their edge.
    const auto vertex = [&](int p, int q) { return p < q ? edge_vertex(base, p, q) : edge_vertex(base, q, p); };
    Vec3 in_mean = Vec3::Zero(), out_mean = Vec3::Zero();
    for (int i = 0; i < n_in; ++i) in_mean += centre_of(base, in[static_cast<std::size_t>(i)]) / n_in;
    for (int i = 0; i < n_out; ++i) out_mean += centre_of(base, out[static_cast<std::size_t>(i)]) / n_out;
    const Vec3 outward = out_mean - in_mean;
    if (n_in == 1 || n_out == 1) {
      const int apex = n_in == 1 ? in[0] : out[0];
      const std::array<int, 4>& rest = n_in == 1 ? out : in;
      triangle(vertex(apex, rest[0]), vertex(apex, rest[1]), vertex(apex, rest[2]), outward);
      return;
    }
    // Two inside, two outside: the four cut edges form a parallelogram.
    const Index ac = vertex(in[0], out[0]), ad = vertex(in[0], out[1]);
    const Index bd = vertex(in[1], out[1]), bc = vertex(in[1], out[0]);
    triangle(ac, ad, bd, outward);
    triangle(ac, bd, bc, outward);
  }

  const VoxelGrid& grid_;
  Lattice side_{};
  std::unordered_map<std::uint64_t, Index> vertex_of_edge_;
  std::vector<Vec3> points_;  // in cell units from the origin cell's centre
  std::vector<std::array<Index, 3>> faces_;
};

}  // namespace

bool VoxelGrid::is_filled(Index i, Index j, Index k) const {
  if (i < 0 || j < 0 || k < 0 || i >= dims[0] || j >= dims[1] || k >= dims[2]) return false;
  return filled[static_cast<std::size_t>(at(i, j, k))] != 0;
}

VoxelGrid grid_from_centres(const Points& centres, double pitch) {
  if (!(pitch > 0.0) || !std::isfinite(pitch)) {
    throw MeshError("voxel pitch must be a positive finite length, got " + util::float_repr(pitch));
  }
  if (centres.rows() == 0) throw MeshError("a voxel grid needs at least one cell centre");
  if (!centres.allFinite()) throw MeshError("a voxel cell centre is not finite");
  VoxelGrid grid;
  grid.pitch = pitch;
  grid.origin = centres.colwise().minCoeff().transpose();
  const Vec3 top = centres.colwise().maxCoeff().transpose();
  // Sized in floating point first: cells far apart at a fine pitch would
  // otherwise overflow the index product or ask for terabytes.
  double cells = 1.0;
  for (int a = 0; a < 3; ++a) {
    const double side = std::round((top[a] - grid.origin[a]) / pitch) + 1.0;
    cells *= side;
    if (!(cells <= kMaxGridCells)) {
      throw MeshError("a voxel grid of pitch " + util::float_repr(pitch) + " over these cell centres exceeds " +
                      util::float_repr(kMaxGridCells) + " cells");
    }
    grid.dims[a] = static_cast<Index>(side);
  }
  grid.filled.assign(static_cast<std::size_t>(grid.dims[0] * grid.dims[1] * grid.dims[2]), 0);
  for (Index r = 0; r < centres.rows(); ++r) {
    std::array<Index, 3> cell{};
    for (int a = 0; a < 3; ++a) {
      const double u = (centres(r, a) - grid.origin[a]) / pitch;
      cell[static_cast<std::size_t>(a)] = static_cast<Index>(std::llround(u));
      if (std::abs(u - static_cast<double>(cell[static_cast<std::size_t>(a)])) > 0.1) {
        throw MeshError("voxel cell centre " + std::to_string(r) + " lies off the lattice of pitch " +
                        util::float_repr(pitch));
      }
    }
    grid.filled[static_cast<std::size_t>(grid.at(cell[0], cell[1], cell[2]))] = 1;
  }
  return grid;
}

TriMesh marching_cubes(const VoxelGrid& grid) {
  SurfaceBuilder builder(grid);
  // Cubes join eight neighbouring cell centres; the first and last layers
  // reach one cell past the grid so filled border cells are closed off.
  for (Index i = -1; i < grid.dims[0]; ++i) {
    for (Index j = -1; j < grid.dims[1]; ++j) {
      for (Index k = -1; k < grid.dims[2]; ++k) builder.cube({i, j, k});
    }
  }
  return builder.finish();
}

}  // namespace vantorel::mesh
