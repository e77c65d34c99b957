#include "vantorel/mesh/voxel.h"

#include <gtest/gtest.h>

#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {
namespace {

// Centres of a block of nx x ny x nz cells from `first` at `pitch`.
Points block(const Vec3& first, double pitch, int nx, int ny, int nz) {
  Points p(static_cast<Index>(nx) * ny * nz, 3);
  Index r = 0;
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      for (int k = 0; k < nz; ++k) p.row(r++) = (first + pitch * Vec3(i, j, k)).transpose();
    }
  }
  return p;
}

Points stacked(const Points& a, const Points& b) {
  Points out(a.rows() + b.rows(), 3);
  out << a, b;
  return out;
}

TEST(VoxelGrid, CentresLandOnTheirCells) {
  const VoxelGrid g = grid_from_centres(stacked(block(Vec3(1.0, 2.0, 3.0), 0.1, 1, 1, 1), block(Vec3(1.2, 2.0, 3.3), 0.1, 1, 1, 1)), 0.1);
  EXPECT_EQ(g.dims, (std::array<Index, 3>{3, 1, 4}));
  EXPECT_LT((g.origin - Vec3(1.0, 2.0, 3.0)).norm(), 1e-12);
  EXPECT_TRUE(g.is_filled(0, 0, 0));
  EXPECT_TRUE(g.is_filled(2, 0, 3));
  EXPECT_FALSE(g.is_filled(1, 0, 0));
  EXPECT_FALSE(g.is_filled(-1, 0, 0));
  EXPECT_FALSE(g.is_filled(3, 0, 3));
}

TEST(VoxelGrid, RefusesWhatIsNoLattice) {
  EXPECT_THROW(grid_from_centres(Points(0, 3), 0.1), MeshError);
  EXPECT_THROW(grid_from_centres(block(Vec3::Zero(), 0.1, 2, 1, 1), 0.0), MeshError);
  EXPECT_THROW(grid_from_centres(block(Vec3::Zero(), 0.1, 2, 1, 1), std::nan("")), MeshError);
  EXPECT_THROW(grid_from_centres(stacked(block(Vec3::Zero(), 0.1, 1, 1, 1), block(Vec3(0.05, 0, 0), 0.1, 1, 1, 1)), 0.1),
               MeshError);
  // Two cells far apart at a fine pitch would span more cells than memory
  // holds (or than an index can count): refused before anything is allocated.
  for (const double far : {1e2, 1e7}) {
    SCOPED_TRACE(far);
    EXPECT_THROW(grid_from_centres(stacked(block(Vec3::Zero(), 1e-3, 1, 1, 1), block(Vec3::Constant(far), 1e-3, 1, 1, 1)),
                                   1e-3),
                 MeshError);
  }
}

TEST(MarchingCubes, ClosedOutwardSurfaceWhereTheCellsAre) {
  struct Case {
    const char* what;
    Points centres;
    double pitch;
  };
  const std::vector<Case> cases = {
      {"one cell", block(Vec3(-3.0, 0.5, 7.0), 0.2, 1, 1, 1), 0.2},
      {"a block", block(Vec3(1.0, 2.0, 3.0), 0.1, 3, 4, 5), 0.1},
      {"an L", stacked(block(Vec3::Zero(), 1.0, 4, 1, 1), block(Vec3(0, 1, 0), 1.0, 1, 3, 1)), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TriMesh surface = marching_cubes(grid_from_centres(c.centres, c.pitch));
    ASSERT_GT(surface.num_faces(), 0);
    EXPECT_TRUE(is_watertight(surface));
    EXPECT_EQ(body_count(surface), 1);
    // The level sits halfway to the empty neighbours: the surface spans the
    // centres' box grown by half a cell, in the centres' own frame.
    const auto box = bounds(surface);
    const Vec3 lo = c.centres.colwise().minCoeff().transpose();
    const Vec3 hi = c.centres.colwise().maxCoeff().transpose();
    EXPECT_LT((box->min - (lo - Vec3::Constant(0.5 * c.pitch))).norm(), 1e-9);
    EXPECT_LT((box->max - (hi + Vec3::Constant(0.5 * c.pitch))).norm(), 1e-9);
    // Wound outward, enclosing less than the cells' cubes and more than the
    // cubes' inner halves.
    const double volume = signed_volume(surface);
    const double cubes = static_cast<double>(c.centres.rows()) * c.pitch * c.pitch * c.pitch;
    EXPECT_GT(volume, 0.0);
    EXPECT_LT(volume, cubes);
    EXPECT_GT(volume, cubes / 8.0);
  }
}

TEST(MarchingCubes, CellsMeetingOnlyAtEdgesOrCornersAndHollowsStayClosed) {
  // A checkerboard leaves every filled cell touching the others only along
  // edges and at corners, the cases a plain cube table gets wrong; a hollow
  // block adds an inner surface, wound towards the empty cavity.
  Points checker(32, 3);
  Index r = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) {
        if ((i + j + k) % 2 == 0) checker.row(r++) = (Vec3(0.5, -1.0, 2.0) + 0.25 * Vec3(i, j, k)).transpose();
      }
    }
  }
  Points hollow(26, 3);
  r = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        if (i != 1 || j != 1 || k != 1) hollow.row(r++) = Vec3(i, j, k).transpose();
      }
    }
  }
  for (const auto& [centres, pitch] : {std::pair{checker, 0.25}, std::pair{hollow, 1.0}}) {
    const TriMesh surface = marching_cubes(grid_from_centres(centres, pitch));
    EXPECT_TRUE(is_watertight(surface));
    const double cubes = static_cast<double>(centres.rows()) * pitch * pitch * pitch;
    EXPECT_GT(signed_volume(surface), cubes / 8.0);
    EXPECT_LT(signed_volume(surface), cubes);
  }
  // The cavity's surface takes its volume away from the solid block's.
  const double solid = signed_volume(marching_cubes(grid_from_centres(block(Vec3::Zero(), 1.0, 3, 3, 3), 1.0)));
  const double with_cavity = signed_volume(marching_cubes(grid_from_centres(hollow, 1.0)));
  EXPECT_LT(with_cavity, solid - 0.1);
}

TEST(MarchingCubes, CellsApartStayApartAndAnEmptyGridGivesNothing) {
  const Points apart = stacked(block(Vec3::Zero(), 1.0, 2, 2, 2), block(Vec3(3.0, 0.0, 0.0), 1.0, 2, 2, 2));
  EXPECT_EQ(body_count(marching_cubes(grid_from_centres(apart, 1.0))), 2);
  const Points face_to_face = stacked(block(Vec3::Zero(), 1.0, 2, 2, 2), block(Vec3(2.0, 0.0, 0.0), 1.0, 2, 2, 2));
  EXPECT_EQ(body_count(marching_cubes(grid_from_centres(face_to_face, 1.0))), 1);
  VoxelGrid empty;
  empty.dims = {2, 2, 2};
  empty.filled.assign(8, 0);
  EXPECT_EQ(marching_cubes(empty).num_faces(), 0);
}

}  // namespace
}  // namespace vantorel::mesh
