#include "vantorel/collision/convex_decomposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/parallel.h"

namespace vantorel::collision {
namespace {

using mesh::TriMesh;
using mesh::Vec3;

// How far `p` lies outside the convex piece (0 or less inside).
double outside(const TriMesh& piece, const Vec3& p) {
  double worst = -std::numeric_limits<double>::infinity();
  const mesh::Vertices normals = mesh::face_normals(piece);
  for (mesh::Index f = 0; f < piece.num_faces(); ++f) {
    const Vec3 n = normals.row(f).transpose();
    if (n.norm() == 0.0) continue;
    worst = std::max(worst, n.dot(p - Vec3(piece.vertices.row(piece.faces(f, 0)).transpose())));
  }
  return worst;
}

double diagonal(const TriMesh& m) { return mesh::bounds(m)->diagonal(); }

// Every piece is a closed convex mesh: no vertex lies outside any face plane.
void expect_convex(const Decomposition& d, double tol) {
  for (std::size_t i = 0; i < d.pieces.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    const TriMesh& piece = d.pieces[i];
    EXPECT_TRUE(mesh::is_watertight(piece));
    for (mesh::Index v = 0; v < piece.num_vertices(); ++v) {
      EXPECT_LE(outside(piece, piece.vertices.row(v).transpose()), tol);
    }
  }
}

// Sampled surface points of the input lie in the union of the pieces.
void expect_covers(const TriMesh& input, const Decomposition& d, double tol) {
  const mesh::SurfaceSample sample = mesh::sample_surface(input, 3000, 7);
  int uncovered = 0;
  for (mesh::Index i = 0; i < sample.points.rows(); ++i) {
    double best = std::numeric_limits<double>::infinity();
    for (const TriMesh& piece : d.pieces) best = std::min(best, outside(piece, sample.points.row(i).transpose()));
    if (best > tol) ++uncovered;
  }
  EXPECT_EQ(uncovered, 0);
}

TEST(DecomposeConvex, ConvexShapesStayOnePiece) {
  const std::vector<std::pair<const char*, TriMesh>> shapes = {
      {"box", test_support::box_mesh(Vec3(0.3, 0.2, 0.1))},
      {"subdivided box", test_support::subdivided_box_mesh(Vec3(1, 2, 3), 4)},
      {"cylinder", test_support::cylinder_mesh(0.05, 0.2, 48)},
  };
  for (const auto& [name, shape] : shapes) {
    SCOPED_TRACE(name);
    const Decomposition d = decompose_convex(shape);
    ASSERT_EQ(d.pieces.size(), 1u);
    EXPECT_LT(d.concavity[0], 0.01);  // the solid grid's resolution, not a dent
    EXPECT_NEAR(mesh::signed_volume(d.pieces[0]), mesh::signed_volume(mesh::convex_hull(shape)), 1e-12);
  }
}

TEST(DecomposeConvex, LBracketSplitsIntoConvexPiecesThatCoverIt) {
  const TriMesh bracket = test_support::l_bracket_mesh(0.1, 0.02, 0.03);
  const Decomposition d = decompose_convex(bracket);
  ASSERT_GE(d.pieces.size(), 2u);
  const double tol = 1e-9 * diagonal(bracket);
  expect_convex(d, tol);
  expect_covers(bracket, d, 1e-6 * diagonal(bracket));
  for (double c : d.concavity) EXPECT_LE(c, 0.05);
  // Tighter than the single hull: the pieces' volume is near the bracket's.
  double volume = 0.0;
  for (const auto& piece : d.pieces) volume += mesh::signed_volume(piece);
  EXPECT_LT(volume, 0.8 * mesh::signed_volume(mesh::convex_hull(bracket)));
}

TEST(DecomposeConvex, SeparateBodiesEndInSeparatePieces) {
  const TriMesh pair = mesh::concatenate(std::vector<TriMesh>{
      test_support::box_mesh(Vec3(1, 1, 1)), test_support::box_mesh(Vec3(1, 1, 1), Vec3(3, 0.5, 0))});
  const Decomposition d = decompose_convex(pair);
  ASSERT_EQ(d.pieces.size(), 2u);
  expect_covers(pair, d, 1e-9);
  // The gap between the boxes stays open.
  for (const auto& piece : d.pieces) EXPECT_GT(outside(piece, Vec3(1.5, 0.25, 0)), 0.0);
}

TEST(DecomposeConvex, TorusPiecesLeaveTheHoleOpen) {
  const TriMesh torus = test_support::torus_mesh(0.1, 0.03, 48, 16);
  const Decomposition d = decompose_convex(torus);
  ASSERT_GE(d.pieces.size(), 4u);
  for (double c : d.concavity) EXPECT_LE(c, 0.05);
  expect_convex(d, 1e-9 * diagonal(torus));
  expect_covers(torus, d, 1e-6 * diagonal(torus));
  for (const Vec3& p : {Vec3(0, 0, 0), Vec3(0.03, 0.0, 0.0), Vec3(0.0, -0.03, 0.0)}) {
    for (const auto& piece : d.pieces) EXPECT_GT(outside(piece, p), 0.0) << p.transpose();
  }
}

TEST(DecomposeConvex, ConcavityIsTheDeepestSurfacePointUnderTheHull) {
  // One piece of a long, thick L: the vertex halfway up its inner corner lies
  // 0.055 / sqrt(2) under the hull's slanted face, nearer than under any other
  // face (0.045 to the outer sides, 0.5 to the ends), counted in halves of the
  // longest side (1.0 along Z).
  DecompositionSettings one;
  one.max_convex_hull = 1;
  const TriMesh bracket = test_support::subdivided_mesh(test_support::l_bracket_mesh(0.1, 0.045, 1.0), 2);
  const Decomposition d = decompose_convex(bracket, one);
  ASSERT_EQ(d.pieces.size(), 1u);
  EXPECT_NEAR(d.concavity[0], (0.055 / std::sqrt(2.0)) / 0.5, 1e-9);
}

TEST(DecomposeConvex, ThresholdCountsInHalvesOfTheLongestSide) {
  // The inner corner of an L with legs `leg` and bars `width` is a notch
  // (leg - width) / sqrt(2) deep under its hull (at mid-height, when the
  // extrusion is at least twice that). Thresholds just either side
  // of that depth in halves of the longest side keep it whole or cut it, not
  // the same numbers as fractions of the diagonal (about 3x smaller here).
  struct Case {
    const char* name;
    double leg, width, depth;  // longest side: max(leg, depth)
    double threshold;
    bool split;
  };
  const double notch = 0.5 / std::sqrt(2.0);  // leg 1, width 0.5
  const std::vector<Case> cases = {
      {"under the notch, long side a leg", 1.0, 0.5, 1.0, 0.9 * notch / 0.5, true},
      {"over the notch, long side a leg", 1.0, 0.5, 1.0, 1.1 * notch / 0.5, false},
      {"under the notch, long side the extrusion", 1.0, 0.5, 3.0, 0.9 * notch / 1.5, true},
      {"over the notch, long side the extrusion", 1.0, 0.5, 3.0, 1.1 * notch / 1.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TriMesh bracket = test_support::subdivided_mesh(test_support::l_bracket_mesh(c.leg, c.width, c.depth), 2);
    DecompositionSettings s;
    s.threshold = c.threshold;
    const Decomposition d = decompose_convex(bracket, s);
    if (c.split) {
      EXPECT_GE(d.pieces.size(), 2u);
    } else {
      EXPECT_EQ(d.pieces.size(), 1u);
    }
    for (double left : d.concavity) EXPECT_LE(left, c.threshold);
  }
}

TEST(DecomposeConvex, PieceCapAndThresholdBoundTheSplitting) {
  const TriMesh torus = test_support::torus_mesh(0.1, 0.03, 48, 16);
  DecompositionSettings capped;
  capped.max_convex_hull = 3;
  EXPECT_LE(decompose_convex(torus, capped).pieces.size(), 3u);
  DecompositionSettings loose;
  loose.threshold = 0.5;  // the torus's own concavity is below half its diagonal
  EXPECT_EQ(decompose_convex(torus, loose).pieces.size(), 1u);
}

// Leaves are cut at once ahead of their turn, yet the pieces are those of
// cutting one leaf at a time, the most concave first: with no threshold to
// stop at (and none to merge under), one more piece allowed cuts the most
// concave piece of the decomposition before into two, in its place, and
// leaves every other piece as it was.
TEST(DecomposeConvex, EachPieceMoreCutsTheMostConcavePieceInTwo) {
  const TriMesh torus = test_support::torus_mesh(0.1, 0.03, 48, 16);
  DecompositionSettings settings;
  settings.threshold = 0.0;
  settings.max_convex_hull = 2;
  Decomposition before = decompose_convex(torus, settings);
  ASSERT_EQ(before.pieces.size(), 2u);
  for (int cap = 3; cap <= 9; ++cap) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    settings.max_convex_hull = cap;
    Decomposition after = decompose_convex(torus, settings);
    ASSERT_EQ(after.pieces.size(), before.pieces.size() + 1);
    const auto deepest = std::max_element(before.concavity.begin(), before.concavity.end());
    const std::size_t cut = static_cast<std::size_t>(deepest - before.concavity.begin());
    for (std::size_t i = 0; i < before.pieces.size(); ++i) {
      if (i == cut) continue;
      const std::size_t j = i < cut ? i : i + 1;
      EXPECT_TRUE(models::same_array(before.pieces[i].vertices, after.pieces[j].vertices)) << "piece " << i;
      EXPECT_EQ(before.concavity[i], after.concavity[j]) << "piece " << i;
    }
    EXPECT_FALSE(models::same_array(before.pieces[cut].vertices, after.pieces[cut].vertices));
    // The two new pieces are the halves of that piece, not of another.
    for (const std::size_t side : {cut, cut + 1}) {
      const TriMesh& half = after.pieces[side];
      for (mesh::Index v = 0; v < half.num_vertices(); ++v) {
        EXPECT_LE(outside(before.pieces[cut], half.vertices.row(v).transpose()), 1e-9) << "piece " << side;
      }
    }
    before = std::move(after);
  }
}

TEST(DecomposeConvex, SameInputSameSeedSamePieces) {
  const TriMesh bracket = test_support::l_bracket_mesh(0.1, 0.02, 0.03);
  const Decomposition a = decompose_convex(bracket);
  const Decomposition b = decompose_convex(bracket);
  ASSERT_EQ(a.pieces.size(), b.pieces.size());
  for (std::size_t i = 0; i < a.pieces.size(); ++i) {
    EXPECT_TRUE(models::same_array(a.pieces[i].vertices, b.pieces[i].vertices));
    EXPECT_TRUE(models::same_array(a.pieces[i].faces, b.pieces[i].faces));
  }
}

TEST(DecomposeConvex, OneThreadAndEveryCoreCutAlike) {
  if (util::concurrency() < 2) GTEST_SKIP() << "one core: no second thread count to compare";
  // The candidate cuts are scored on the shared pool: the pieces and their
  // concavities must not depend on how many threads scored them, nor the
  // work (a point set two threads meet at once is measured once).
  const std::vector<std::pair<std::string, TriMesh>> shapes = {
      {"L bracket", test_support::l_bracket_mesh(0.1, 0.02, 0.03)},
      {"torus", test_support::torus_mesh(0.1, 0.03, 48, 16)},
  };
  for (const auto& [name, shape] : shapes) {
    SCOPED_TRACE(name);
    const std::size_t before = decomposition_sets_measured();
    const Decomposition every = decompose_convex(shape);
    const std::size_t measured_every = decomposition_sets_measured() - before;
    Decomposition one;
    {
      const util::ConcurrencyLimit limit(1);
      one = decompose_convex(shape);
    }
    EXPECT_EQ(decomposition_sets_measured() - before - measured_every, measured_every);
    ASSERT_GT(every.pieces.size(), 1u);
    ASSERT_EQ(one.pieces.size(), every.pieces.size());
    EXPECT_EQ(one.concavity, every.concavity);
    for (std::size_t i = 0; i < one.pieces.size(); ++i) {
      EXPECT_TRUE(models::same_array(one.pieces[i].vertices, every.pieces[i].vertices));
      EXPECT_TRUE(models::same_array(one.pieces[i].faces, every.pieces[i].faces));
    }
  }
}

TEST(DecomposeConvex, RejectsBadInputAndSettings) {
  EXPECT_THROW(decompose_convex(TriMesh{}), mesh::MeshError);
  EXPECT_THROW(decompose_convex(test_support::unit_square()), mesh::MeshError);
  const TriMesh box = test_support::box_mesh();
  for (auto change : std::vector<std::function<void(DecompositionSettings&)>>{
           [](DecompositionSettings& s) { s.threshold = -0.1; },
           [](DecompositionSettings& s) { s.threshold = std::numeric_limits<double>::quiet_NaN(); },
           [](DecompositionSettings& s) { s.preprocess_resolution = 0; },
           [](DecompositionSettings& s) { s.mcts_iterations = 0; },
           [](DecompositionSettings& s) { s.mcts_max_depth = 0; },
           [](DecompositionSettings& s) { s.mcts_nodes = 0; }}) {
    DecompositionSettings s;
    change(s);
    EXPECT_THROW(decompose_convex(box, s), std::invalid_argument);
  }
}

}  // namespace
}  // namespace vantorel::collision
