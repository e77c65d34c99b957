#include "vantorel/collision/convex_pieces.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::collision {
namespace {

using mesh::TriMesh;
using mesh::Vec3;

// Boxes along X with the given edge lengths, in that split order, plus
// `triangles` loose triangles after them.
TriMesh boxes(const std::vector<double>& sizes, int triangles = 0) {
  std::vector<TriMesh> parts;
  double x = 0.0;
  for (double s : sizes) {
    parts.push_back(test_support::box_mesh(Vec3::Constant(s), Vec3(x, 0, 0)));
    x += 3.0;
  }
  for (int i = 0; i < triangles; ++i) {
    parts.push_back(test_support::lone_triangle(Vec3(x, 0, 0)));
    x += 3.0;
  }
  return mesh::concatenate(parts);
}

std::vector<double> piece_volumes(const PieceList& pieces) {
  std::vector<double> out;
  for (const auto& p : pieces) out.push_back(mesh::signed_volume(p));
  return out;
}

TEST(HullPieces, OneHullOfTheWholeMesh) {
  const TriMesh bracket = test_support::l_bracket_mesh(0.1, 0.02, 0.03);
  const PieceList pieces = hull_pieces(bracket);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NEAR(mesh::signed_volume(pieces[0]), mesh::signed_volume(mesh::convex_hull(bracket)), 1e-15);
  EXPECT_THROW(hull_pieces(test_support::unit_square()), mesh::MeshError);
}

TEST(ComponentHullPieces, KeepsSplitOrderUpToSixteenAndRanksBeyond) {
  struct Case {
    const char* label;
    std::vector<double> sizes;
    int triangles;
    std::vector<double> expected;  // box sizes of the pieces, in order
  };
  std::vector<double> sixteen, seventeen, fifteen;
  for (int i = 0; i < 17; ++i) seventeen.push_back(1.0 + 0.1 * ((i * 7) % 17));
  sixteen.assign(seventeen.begin(), seventeen.begin() + 16);
  fifteen.assign(seventeen.begin(), seventeen.begin() + 15);
  std::vector<double> ranked = seventeen;
  std::stable_sort(ranked.begin(), ranked.end(), std::greater<>());
  ranked.resize(16);
  // Equal volumes keep split order: the two 2.0 boxes come out first then second.
  std::vector<double> ties(17, 1.0);
  ties[3] = 2.0;
  ties[9] = 2.0;
  const std::vector<Case> cases = {
      {"one body", {1.0}, 0, {1.0}},
      {"sixteen bodies in split order", sixteen, 0, sixteen},
      {"seventeen bodies ranked by volume", seventeen, 0, ranked},
      {"small bodies dropped before counting", fifteen, 5, fifteen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const PieceList pieces = component_hull_pieces(boxes(c.sizes, c.triangles));
    ASSERT_EQ(pieces.size(), c.expected.size());
    const std::vector<double> volumes = piece_volumes(pieces);
    for (std::size_t i = 0; i < volumes.size(); ++i) EXPECT_NEAR(volumes[i], std::pow(c.expected[i], 3), 1e-9) << i;
  }
  const PieceList tied = component_hull_pieces(boxes(ties));
  ASSERT_EQ(tied.size(), 16u);
  EXPECT_LT(mesh::bounds(tied[0])->min.x(), mesh::bounds(tied[1])->min.x());
}

TEST(ComponentHullPieces, FallsBackToTheWholeHullAndSkipsFlatBodies) {
  // Only bodies of three vertices: the hull of everything.
  const TriMesh loose = mesh::concatenate(std::vector<TriMesh>{test_support::lone_triangle(Vec3::Zero()), test_support::lone_triangle(Vec3(0, 0, 1))});
  const PieceList whole = component_hull_pieces(loose);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_NEAR(mesh::signed_volume(whole[0]), 0.5, 1e-12);
  // A flat body of four vertices has no hull: missing, the others in order.
  const TriMesh mixed = mesh::concatenate(std::vector<TriMesh>{
      test_support::box_mesh(Vec3::Constant(1.0)), test_support::translated(test_support::unit_square(), Vec3(3, 0, 0)),
      test_support::box_mesh(Vec3::Constant(2.0), Vec3(6, 0, 0))});
  EXPECT_EQ(piece_volumes(component_hull_pieces(mixed)), (std::vector<double>{1.0, 8.0}));
  // A body a hair thicker than flat (a decal, rounding noise) has a hull in
  // double precision but none in a float file: it is dropped too; a thin
  // but real sheet stays.
  for (const auto& [thickness, kept] : {std::pair{1e-9, false}, std::pair{1e-4, true}}) {
    SCOPED_TRACE(thickness);
    const TriMesh sheet = test_support::box_mesh(Vec3(0.1, 0.05, thickness), Vec3(3, 0, 0));
    const PieceList pieces =
        component_hull_pieces(mesh::concatenate(std::vector<TriMesh>{test_support::box_mesh(Vec3::Constant(1.0)), sheet}));
    EXPECT_EQ(pieces.size(), kept ? 2u : 1u);
  }
}

TEST(CoacdPieces, InputIsCappedAtSixThousandFaces) {
  struct Case {
    int divisions;  // a subdivided box has 12 * d^2 faces
    bool decimated;
  };
  // 12 * 22^2 = 5808 stays; 12 * 23^2 = 6348 is decimated.
  for (const Case c : {Case{22, false}, Case{23, true}}) {
    SCOPED_TRACE(c.divisions);
    mesh::Index asked = -1;
    const Decimator spy = [&](const TriMesh& m, mesh::Index target) {
      asked = target;
      return quadric_decimation(m, target);
    };
    const PieceList pieces = coacd_pieces(test_support::subdivided_box_mesh(Vec3(1, 2, 3), c.divisions), 32, 0.05, spy);
    EXPECT_EQ(asked, c.decimated ? kDecompositionMaxFaces : -1);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_NEAR(mesh::signed_volume(pieces[0]), 6.0, 1e-9);
  }
}

TEST(CoacdPieces, DecimationAtTheLimitAndFailedDecimations) {
  // Exactly 6000 faces is not decimated; 6001 is.
  TriMesh at_limit = test_support::subdivided_box_mesh(Vec3(1, 1, 1), 22);
  std::vector<TriMesh> extra{at_limit};
  for (int i = 0; i < 48; ++i) extra.push_back(test_support::tetra_mesh(0.01, Vec3(0.2, 0.2, 0.2)));
  TriMesh six_thousand = mesh::concatenate(extra);
  ASSERT_EQ(six_thousand.num_faces(), 6000);
  int calls = 0;
  const Decimator counting = [&](const TriMesh&, mesh::Index) {
    ++calls;
    return std::optional<TriMesh>{};
  };
  coacd_pieces(six_thousand, 1, 0.05, counting);
  EXPECT_EQ(calls, 0);
  extra.push_back(test_support::lone_triangle(Vec3(0.1, 0.1, 0.1)));
  const TriMesh over = mesh::concatenate(extra);
  ASSERT_EQ(over.num_faces(), 6001);
  // Nothing, no faces, or a throw: the input itself is decomposed.
  const std::vector<Decimator> failing = {
      counting, [](const TriMesh&, mesh::Index) { return std::optional<TriMesh>{TriMesh{}}; },
      [](const TriMesh&, mesh::Index) -> std::optional<TriMesh> { throw mesh::MeshError("no"); }};
  for (const Decimator& d : failing) EXPECT_EQ(coacd_pieces(over, 1, 0.05, d).size(), 1u);
  EXPECT_EQ(calls, 1);
}

TEST(CoacdPieces, TooSmallInputGivesNoPiece) {
  TriMesh three_faces = test_support::tetra_mesh();
  three_faces.faces.conservativeResize(3, 3);
  EXPECT_TRUE(coacd_pieces(three_faces, 32, 0.05).empty());
  EXPECT_TRUE(coacd_pieces(test_support::lone_triangle(Vec3::Zero()), 32, 0.05).empty());
}

TEST(CoacdPieces, ConcaveMeshGivesSeveralPiecesUnderTheCap) {
  const TriMesh bracket = test_support::l_bracket_mesh(0.1, 0.02, 0.03);
  EXPECT_GE(coacd_pieces(bracket, 32, 0.05).size(), 2u);
  EXPECT_EQ(coacd_pieces(bracket, 1, 0.05).size(), 1u);
}

}  // namespace
}  // namespace vantorel::collision
