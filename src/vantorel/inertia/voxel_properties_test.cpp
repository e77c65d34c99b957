// The voxel rung: the pitch rule, the cell-centre inertia formula, the solid
// fill and the hull check.

#include "vantorel/inertia/voxel_properties.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/inertia/voxelize.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::inertia {
namespace {

using models::Vec3;

models::PartMesh part_of(const mesh::TriMesh& m, std::optional<double> mass = std::nullopt) {
  models::PartMesh p;
  p.name = "v";
  p.vertices = m.vertices;
  p.faces = m.faces;
  p.mass = mass;
  return p;
}

double estimate(const Vec3& e, double pitch) {
  double product = 1.0;
  for (int a = 0; a < 3; ++a) product *= std::max(e[a], pitch);
  return product / (pitch * pitch * pitch);
}

TEST(VoxelPitch, ResolvesTheThinnestExtentWithinTheCellBudget) {
  struct Case {
    Vec3 extents;
    double pitch, cells;
  };
  for (const Case& c : {Case{{0.2, 0.1, 0.05}, 0.0020833333333333333, 110592.0},
                        Case{{1.0, 1.0, 0.01}, 0.0034199518933533936, 250000.0},
                        Case{{0.1, 0.05, 0.0}, 0.05 / 24.0, 1152.0},
                        Case{{0.0, 0.0, 0.0}, 0.001 / 24.0, 1.0},
                        Case{{1e-10, 5e-10, 0.0}, 1e-05, 1.0},
                        Case{{1e-4, 1e-4, 1e-4}, 1e-05, 1000.0}}) {
    SCOPED_TRACE(c.extents.transpose());
    const double pitch = voxel_pitch(c.extents);
    EXPECT_NEAR(pitch, c.pitch, 1e-12 * c.pitch);
    EXPECT_NEAR(estimate(c.extents, pitch), c.cells, 1e-6 * c.cells);
  }
}

TEST(VoxelCellInertia, OneAndTwoCellFormulas) {
  const double m = 3.0, p = 0.2;
  const auto one = voxel_cell_inertia((models::Vertices(1, 3) << 1, 2, 3).finished(), p, m);
  EXPECT_TRUE(one.com.isApprox(Vec3(1, 2, 3)));
  EXPECT_TRUE(one.inertia.isApprox(Eigen::Matrix3d::Identity() * m * p * p / 6.0));

  // Side by side along x: a solid box of 2p x p x p.
  const auto pair = voxel_cell_inertia((models::Vertices(2, 3) << 0, 0, 0, p, 0, 0).finished(), p, m);
  EXPECT_TRUE(pair.com.isApprox(Vec3(p / 2, 0, 0)));
  const Eigen::Matrix3d box = Eigen::Vector3d(m * p * p / 6.0, 5 * m * p * p / 12.0, 5 * m * p * p / 12.0).asDiagonal();
  EXPECT_TRUE(pair.inertia.isApprox(box, 1e-12));

  // One pitch apart in both x and y: a negative xy entry, the tensor's own.
  const auto diagonal = voxel_cell_inertia((models::Vertices(2, 3) << 0, 0, 0, p, p, 0).finished(), p, m);
  EXPECT_NEAR(diagonal.inertia(0, 1), -m * p * p / 4.0, 1e-15);
  EXPECT_NEAR(diagonal.inertia(1, 0), -m * p * p / 4.0, 1e-15);

  EXPECT_THROW(voxel_cell_inertia(models::Vertices(0, 3), p, m), std::invalid_argument);
}

TEST(SolidVoxelCentres, FillsTheInsideOfAClosedSurfaceOnly) {
  // An L-bracket: the fill must follow the notch, not the bounding box.
  const mesh::TriMesh bracket = test_support::l_bracket_mesh(0.1, 0.02, 0.05);
  const double pitch = 0.0025;
  const mesh::Points centres = solid_voxel_centres(bracket, pitch);
  const double volume = static_cast<double>(centres.rows()) * std::pow(pitch, 3);
  const double exact = mesh::mass_properties(bracket).volume;
  EXPECT_GT(volume, exact);
  EXPECT_LT(volume, exact * 1.5);
  const auto box = *mesh::bounds(bracket);
  for (Eigen::Index r = 0; r < centres.rows(); ++r) {
    const Vec3 c = centres.row(r).transpose();
    ASSERT_TRUE((c.array() > box.min.array() - pitch).all() && (c.array() < box.max.array() + pitch).all());
    // Nothing in the notch: both coordinates beyond the bar width.
    ASSERT_FALSE(c.x() > 0.02 + pitch && c.y() > 0.02 + pitch) << c.transpose();
  }
}

TEST(SolidVoxelCentres, RefusesWhatCannotBeGridded) {
  const mesh::TriMesh cube = test_support::box_mesh();
  EXPECT_THROW(solid_voxel_centres(mesh::TriMesh{}, 0.1), mesh::MeshError);
  EXPECT_THROW(solid_voxel_centres(cube, 0.0), mesh::MeshError);
  EXPECT_THROW(solid_voxel_centres(cube, 1e-4), mesh::MeshError);  // 1e12 cells
}

TEST(VoxelProperties, ClosedBoxApproachesTheExactNumbers) {
  const mesh::TriMesh box = test_support::box_mesh(Vec3(0.2, 0.1, 0.05), Vec3(1.0, 2.0, 3.0));
  const auto r = voxel_properties(part_of(box), box);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "mirtich_voxelized");
  EXPECT_FALSE(r->watertight);
  EXPECT_NEAR(r->volume / 0.001, 1.0, 0.15);
  EXPECT_NEAR(r->mass, 2700.0 * r->volume, 1e-9);
  EXPECT_LT((r->com - Vec3(1.0, 2.0, 3.0)).norm(), 1e-9);
  const double ixx = r->mass * (0.1 * 0.1 + 0.05 * 0.05) / 12.0;
  EXPECT_NEAR(r->inertia.ixx() / ixx, 1.0, 0.15);
  EXPECT_NEAR(r->inertia.ixy(), 0.0, 1e-12);
}

TEST(VoxelProperties, ExplicitMassAndFlatSheets) {
  // A flat square has no hull, so the hull check is skipped and the one
  // layer of cells stands.
  const mesh::TriMesh square = test_support::unit_square();
  const auto r = voxel_properties(part_of(square, 5.0), square);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->mass, 5.0);
  EXPECT_LT(std::abs(r->com.z()), 1e-12);
  EXPECT_FALSE(voxel_properties(part_of(mesh::TriMesh{}), mesh::TriMesh{}));
}

}  // namespace
}  // namespace vantorel::inertia
