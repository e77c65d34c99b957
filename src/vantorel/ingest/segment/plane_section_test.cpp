#include "vantorel/ingest/segment/plane_section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::TriMesh;
using mesh::Vec3;

TEST(SectionLoops, ABoxCutAcrossGivesOneSquareLoop) {
  const TriMesh box = test_support::box_mesh(Vec3(2, 3, 4));
  const auto loops = section_loops(box, Vec3::UnitZ(), 0.5);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_NEAR(std::abs(loop_area(loops[0])), 6.0, 1e-12);
  EXPECT_NEAR(enclosed_area(loops), 6.0, 1e-12);
  // Planes that miss the mesh give nothing.
  EXPECT_TRUE(section_loops(box, Vec3::UnitZ(), 2.5).empty());
}

TEST(SectionLoops, AHoleIsSubtractedByNestingParity) {
  // A tube cut across: two loops, the inner one a hole.
  const TriMesh tube = test_support::tube_mesh(0.5, 1.0, 2.0, 64);
  const auto loops = section_loops(tube, Vec3::UnitZ(), 0.1);
  ASSERT_EQ(loops.size(), 2u);
  const double ring = 64 / 2.0 * std::sin(2 * std::numbers::pi / 64) * (1.0 - 0.25);  // polygon areas
  EXPECT_NEAR(enclosed_area(loops), ring, 1e-9);
  // An island inside the hole counts again: outline - hole + island.
  std::vector<SectionLoop> nested = loops;
  nested.push_back({{-0.1, -0.1}, {0.1, -0.1}, {0.1, 0.1}, {-0.1, 0.1}});
  EXPECT_NEAR(enclosed_area(nested), ring + 0.04, 1e-9);
}

TEST(SectionLoops, OpenChainsEncloseNothing) {
  // The box without its top: the cut is still closed; without one side it
  // is not.
  TriMesh open = test_support::box_mesh(Vec3(2, 2, 2));
  const auto side_faces = [&](int axis, double value) {
    std::vector<mesh::Index> keep;
    for (mesh::Index f = 0; f < open.num_faces(); ++f) {
      bool on = true;
      for (int k = 0; k < 3; ++k) on = on && open.vertices(open.faces(f, k), axis) == value;
      if (!on) keep.push_back(f);
    }
    return keep;
  };
  TriMesh no_side;
  const auto keep = side_faces(0, 1.0);
  no_side.vertices = open.vertices;
  no_side.faces.resize(static_cast<mesh::Index>(keep.size()), 3);
  for (std::size_t i = 0; i < keep.size(); ++i) no_side.faces.row(static_cast<mesh::Index>(i)) = open.faces.row(keep[i]);
  EXPECT_TRUE(section_loops(no_side, Vec3::UnitZ(), 0.0).empty());
  EXPECT_DOUBLE_EQ(section_areas(no_side, Vec3::UnitZ(), {0.0})[0], 0.0);
}

TEST(SectionAreas, OneSweepEqualsSectionByPlane) {
  const TriMesh torus = test_support::torus_mesh(1.0, 0.3, 48, 16);
  const std::vector<double> offsets = {0.9, -1.2, 0.0, 0.25, 5.0, -0.5};
  const std::vector<double> areas = section_areas(torus, Vec3::UnitX(), offsets);
  ASSERT_EQ(areas.size(), offsets.size());
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    SCOPED_TRACE(offsets[k]);
    EXPECT_NEAR(areas[k], std::abs(enclosed_area(section_loops(torus, Vec3::UnitX(), offsets[k]))), 1e-12);
  }
  EXPECT_GT(areas[0], 0.0);
  EXPECT_DOUBLE_EQ(areas[4], 0.0);
  // Through the hole: two separate discs.
  EXPECT_EQ(section_loops(torus, Vec3::UnitX(), 0.0).size(), 2u);
}

TEST(SectionAreas, ACornerOnThePlaneCountsAbove) {
  // Through the top face the side faces meet the plane along their top
  // edges; through the bottom face every corner counts above: no cut.
  const TriMesh box = test_support::box_mesh(Vec3(2, 2, 2));
  EXPECT_NEAR(section_areas(box, Vec3::UnitZ(), {1.0})[0], 4.0, 1e-12);
  EXPECT_DOUBLE_EQ(section_areas(box, Vec3::UnitZ(), {-1.0})[0], 0.0);
}

}  // namespace
}  // namespace vantorel::ingest::segment
