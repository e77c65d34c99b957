/*
 * Turns a watertight mesh into a voxel grid of clearances and answers point lookups from it.
 * Building marks solid voxels with 0 and the others with a huge value, by ray parity and then by
 * surface samples. Three passes of a 1-D transform, one per axis, turn those marks into squared
 * distances in voxels, which are then rooted, reduced and scaled to mesh units. Marking must be
 * finished before the transform runs, and a lookup only reads the stored result.
 */
#include "vantorel/collision/solid_field.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/proximity.h"

namespace vantorel::collision {

using mesh::Vec3;

namespace {

// Finite on purpose: with infinity, two empty samples would subtract to NaN below, the comparison
// would fail and k would drop under 0.
constexpr double kFar = 1e30;

// Exact 1-D squared distance transform (lower envelope of parabolas) of
// `f` sampled at unit spacing, in place.
void distance_1d(std::vector<double>& f, std::vector<double>& d, std::vector<int>& v, std::vector<double>& z) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const auto at = [](auto& items, int i) -> auto& { return items[static_cast<std::size_t>(i)]; };
  const int n = static_cast<int>(f.size());
  int k = 0;
  v[0] = 0;
  z[0] = -kInf;
  z[1] = kInf;
  for (int q = 1; q < n; ++q) {
    double s = 0.0;
    while (true) {
      const int p = at(v, k);
      // Where the parabolas rooted at p and q meet. With zeros at 0 and 3, s = 9 / 6 = 1.5, so
      // sample 1 goes to 0 and sample 2 to 3.
      s = ((at(f, q) + q * q) - (at(f, p) + p * p)) / (2.0 * (q - p));
      if (s > at(z, k)) break;
      // The newcomer is already lower where the top parabola's range begins, so that one never
      // shows; drop it and try the one beneath.
      --k;
    }
    ++k;
    at(v, k) = q;
    at(z, k) = s;
    at(z, k + 1) = kInf;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (at(z, k + 1) < q) ++k;
    const int p = at(v, k);
    at(d, q) = (q - p) * (q - p) + at(f, p);
  }
  // The result must end up in `f`, where the caller reads it; `d` is left as scratch.
  f.swap(d);
}

// Squared distance (in voxels) to the nearest solid voxel, axis by axis.
void distance_transform(std::vector<double>& grid, const std::array<int, 3>& dims) {
  const std::array<std::size_t, 3> stride = {1, static_cast<std::size_t>(dims[0]),
                                             static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1])};
  // Each pass adds one axis's squared offset to the minima of the passes before. From a solid
  // voxel (0, 0, 0), voxel (1, 2, 2) builds up as 1, then 1 + 4 = 5, then 5 + 4 = 9.
  for (int axis = 0; axis < 3; ++axis) {
    const int n = dims[static_cast<std::size_t>(axis)];
    // `z` holds one more entry than there are samples, for the bound that closes the last range.
    std::vector<double> f(static_cast<std::size_t>(n)), d(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n) + 1);
    std::vector<int> v(static_cast<std::size_t>(n));
    const int a = (axis + 1) % 3;
    const int b = (axis + 2) % 3;
    for (int i = 0; i < dims[static_cast<std::size_t>(a)]; ++i) {
      for (int j = 0; j < dims[static_cast<std::size_t>(b)]; ++j) {
        const std::size_t base = static_cast<std::size_t>(i) * stride[static_cast<std::size_t>(a)] +
                                 static_cast<std::size_t>(j) * stride[static_cast<std::size_t>(b)];
        for (int q = 0; q < n; ++q) f[static_cast<std::size_t>(q)] = grid[base + static_cast<std::size_t>(q) * stride[static_cast<std::size_t>(axis)]];
        distance_1d(f, d, v, z);
        for (int q = 0; q < n; ++q) grid[base + static_cast<std::size_t>(q) * stride[static_cast<std::size_t>(axis)]] = f[static_cast<std::size_t>(q)];
      }
    }
  }
}

}  // namespace

std::optional<SolidField> SolidField::build(const mesh::TriMesh& mesh, const mesh::Points& surface, int resolution) {
  if (resolution < 1 || !mesh::is_watertight(mesh)) return std::nullopt;
  const auto box = mesh::bounds(mesh);
  // Written negated so that a NaN extent is refused too.
  if (!box || !(box->extents().maxCoeff() > 0.0)) return std::nullopt;
  SolidField field;
  field.size_ = box->extents().maxCoeff() / resolution;
  // One empty voxel of margin on every side.
  field.origin_ = box->min - Vec3::Constant(field.size_);
  for (int k = 0; k < 3; ++k) {
    // Extents 2 x 1 x 0.5 at resolution 4 give voxels of 0.5 and dims 6, 4, 3.
    field.dims_[static_cast<std::size_t>(k)] = static_cast<int>(std::ceil(box->extents()[k] / field.size_)) + 2;
  }
  const auto [nx, ny, nz] = field.dims_;
  std::vector<double> grid(static_cast<std::size_t>(nx) * ny * nz, kFar);
  const auto at = [&](int i, int j, int k) {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(nx) * (static_cast<std::size_t>(j) + static_cast<std::size_t>(ny) * static_cast<std::size_t>(k));
  };

  // Inside by parity along one ray per column, nudged off the lattice so it
  // does not run along edges.
  const mesh::MeshBvh bvh(mesh);
  // Hits closer than this count as one crossing; a doubled hit would flip the parity of the rest
  // of the column.
  const double merge = 1e-10 * std::max(1.0, box->diagonal());
  for (int k = 0; k < nz; ++k) {
    for (int j = 0; j < ny; ++j) {
      const Vec3 start = field.origin_ + field.size_ * Vec3(0.0, j + 0.5 + 1.234567e-4, k + 0.5 + 2.345671e-4);
      std::vector<double> crossings;
      for (const mesh::RayHit& hit : bvh.all_hits(start, Vec3::UnitX())) {
        if (crossings.empty() || hit.t - crossings.back() > merge) crossings.push_back(hit.t);
      }
      std::size_t passed = 0;
      for (int i = 0; i < nx; ++i) {
        // The ray starts outside the box, so an odd count means inside. With unit voxels and
        // crossings at 1.2 and 3.7, centres 1.5, 2.5 and 3.5 are solid, 4.5 is not.
        const double t = (i + 0.5) * field.size_;
        while (passed < crossings.size() && crossings[passed] < t) ++passed;
        if (passed % 2 == 1) grid[at(i, j, k)] = 0.0;
      }
    }
  }
  // Catches walls thin enough to pass between voxel centres, which parity misses.
  for (mesh::Index r = 0; r < surface.rows(); ++r) {
    const Vec3 cell = (Vec3(surface.row(r).transpose()) - field.origin_) / field.size_;
    const int i = std::clamp(static_cast<int>(cell.x()), 0, nx - 1);
    const int j = std::clamp(static_cast<int>(cell.y()), 0, ny - 1);
    const int k = std::clamp(static_cast<int>(cell.z()), 0, nz - 1);
    grid[at(i, j, k)] = 0.0;
  }
  distance_transform(grid, field.dims_);
  field.distance_.resize(grid.size());
  // In voxels, about 0.866. A voxel 3 away at size 0.5 stores (3 - 0.866) * 0.5 = 1.067.
  const double slack = 0.5 * std::sqrt(3.0);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    field.distance_[i] = static_cast<float>(std::max(0.0, std::sqrt(grid[i]) - slack) * field.size_);
  }
  return field;
}

double SolidField::distance(const Vec3& p) const {
  const Vec3 cell = (p - origin_) / size_;
  // Tested before the casts, since converting NaN or infinity to int is undefined. A
  // default-constructed field, whose size is 0, also ends here.
  if (!cell.allFinite()) return 0.0;
  // Floor, not truncation: -0.3 must become -1 and be rejected, not land in voxel 0.
  const int i = static_cast<int>(std::floor(cell.x()));
  const int j = static_cast<int>(std::floor(cell.y()));
  const int k = static_cast<int>(std::floor(cell.z()));
  if (i < 0 || j < 0 || k < 0 || i >= dims_[0] || j >= dims_[1] || k >= dims_[2]) return 0.0;
  return distance_[static_cast<std::size_t>(i) +
                   static_cast<std::size_t>(dims_[0]) * (static_cast<std::size_t>(j) + static_cast<std::size_t>(dims_[1]) * static_cast<std::size_t>(k))];
}

}  // namespace vantorel::collision
