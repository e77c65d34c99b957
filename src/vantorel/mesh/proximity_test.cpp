#include "vantorel/mesh/proximity.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/util/random.h"

namespace vantorel::mesh {
namespace {

using test_support::box_mesh;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Distance from p to triangle f by dense barycentric sampling (an upper
// bound within `step` of the truth).
double sampled_distance(const TriMesh& m, Index f, const Vec3& p, int steps) {
  const Vec3 a = m.vertices.row(m.faces(f, 0)).transpose();
  const Vec3 b = m.vertices.row(m.faces(f, 1)).transpose();
  const Vec3 c = m.vertices.row(m.faces(f, 2)).transpose();
  double best = 1e300;
  for (int i = 0; i <= steps; ++i) {
    for (int j = 0; i + j <= steps; ++j) {
      const double u = double(i) / steps;
      const double v = double(j) / steps;
      best = std::min(best, (a + (b - a) * u + (c - a) * v - p).norm());
    }
  }
  return best;
}

TriMesh random_hull(std::uint64_t seed, Index n) {
  util::Rng rng(seed);
  Points pts(n, 3);
  for (Index i = 0; i < n; ++i) pts.row(i) << rng.normal(), 2 * rng.normal(), 0.5 * rng.normal();
  return convex_hull(pts);
}

TEST(MeshBvh, ClosestPointsOnACube) {
  const MeshBvh bvh(box_mesh());
  struct Case {
    Vec3 query, point;
  };
  const Case cases[] = {{{2, 0, 0}, {0.5, 0, 0}},
                        {{0.1, 0, 0.05}, {0.5, 0, 0.05}},
                        {{1, 1, 1}, {0.5, 0.5, 0.5}},
                        {{0, -3, 0.7}, {0, -0.5, 0.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.transpose());
    const ClosestPoint cp = bvh.closest_point(c.query);
    EXPECT_TRUE(cp.point.isApprox(c.point, 1e-12));
    EXPECT_NEAR(cp.distance, (c.point - c.query).norm(), 1e-12);
    EXPECT_GE(cp.face, 0);
  }
  // Equidistant from two faces of the x+ side's diagonal: the lower face wins.
  EXPECT_EQ(bvh.closest_point(Vec3(0.9, 0, 0)).face, 10);
}

TEST(MeshBvh, AgreesWithBruteForceOnAHull) {
  const TriMesh hull = random_hull(5, 300);
  const MeshBvh bvh(hull);
  util::Rng rng(9);
  Points queries(40, 3);
  for (Index i = 0; i < queries.rows(); ++i) queries.row(i) << rng.uniform(-4, 4), rng.uniform(-6, 6), rng.uniform(-2, 2);
  const std::vector<ClosestPoint> got = bvh.closest_points(queries);
  for (Index i = 0; i < queries.rows(); ++i) {
    const Vec3 q = queries.row(i).transpose();
    double truth = 1e300;
    for (Index f = 0; f < hull.num_faces(); ++f) truth = std::min(truth, sampled_distance(hull, f, q, 24));
    EXPECT_LE(got[i].distance, truth + 1e-12);
    EXPECT_GE(got[i].distance, truth - 0.1);
    EXPECT_NEAR((got[i].point - q).norm(), got[i].distance, 1e-12);
    EXPECT_NEAR(sampled_distance(hull, got[i].face, q, 24), got[i].distance, 0.1);
  }
}

// A bounded search finds what the unbounded one finds within the bound (the
// bound itself included) and nothing beyond it.
TEST(MeshBvh, ClosestWithinABound) {
  const TriMesh hull = random_hull(7, 200);
  const MeshBvh bvh(hull);
  util::Rng rng(3);
  for (int i = 0; i < 50; ++i) {
    const Vec3 q(rng.uniform(-5, 5), rng.uniform(-8, 8), rng.uniform(-3, 3));
    const ClosestPoint free = bvh.closest_point(q);
    for (const double bound : {0.5 * free.distance, free.distance, 2.0 * free.distance}) {
      const ClosestPoint bounded = bvh.closest_within(q, bound);
      if (bound >= free.distance) {
        EXPECT_EQ(bounded.face, free.face);
        EXPECT_EQ(bounded.distance, free.distance);
      } else {
        EXPECT_EQ(bounded.face, -1);
        EXPECT_EQ(bounded.distance, std::numeric_limits<double>::infinity());
      }
    }
  }
  const std::vector<ClosestPoint> batch = bvh.closest_points(Points(Vec3(100, 0, 0).transpose()), 1.0);
  EXPECT_EQ(batch[0].face, -1);
}

// On a lattice of touching boxes, whose coincident faces tie with each
// other, at lattice queries equidistant from many faces, with bounds that
// fall exactly on those distances: the tree (its triangles in the order its
// build sorts them) answers as a search of every face would, bit for bit,
// the lower face winning a tie.
TEST(MeshBvh, EveryPathAnswersAsAllFacesWouldOnALatticeOfTies) {
  std::vector<TriMesh> boxes;
  for (int i = 0; i < 4; ++i) boxes.push_back(box_mesh(Vec3::Ones(), Vec3(i % 2 - 0.5, i / 2 - 0.5, 0)));
  const TriMesh lattice = test_support::subdivided_mesh(mesh::concatenate(boxes), 2);
  const MeshBvh bvh(lattice);
  std::vector<MeshBvh> single;
  for (Index f = 0; f < lattice.num_faces(); ++f) {
    TriMesh one;
    one.vertices.resize(3, 3);
    for (int k = 0; k < 3; ++k) one.vertices.row(k) = lattice.vertices.row(lattice.faces(f, k));
    one.faces = Faces(1, 3);
    one.faces.row(0) << 0, 1, 2;
    single.emplace_back(one);
  }
  std::vector<Vec3> points;
  for (int x = -6; x <= 6; ++x) {
    for (int y = -6; y <= 6; ++y) {
      for (int z = -4; z <= 4; ++z) points.emplace_back(0.25 * x, 0.25 * y, 0.25 * z);
    }
  }
  Points queries(static_cast<Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) queries.row(static_cast<Index>(i)) = points[i].transpose();
  auto brute = [&](const Vec3& q, double bound) {
    const double slack = bound * (1.0 + 1e-12);
    double best_d2 = bound < kInfinity ? slack * slack : kInfinity;
    ClosestPoint best{Vec3::Zero(), kInfinity, -1};
    for (Index f = 0; f < lattice.num_faces(); ++f) {
      const Vec3 p = single[static_cast<std::size_t>(f)].closest_point(q).point;
      const double d2 = (p - q).squaredNorm();
      // Faces ascending: of those at the least distance the lowest stays.
      if (d2 < best_d2) {
        best_d2 = d2;
        best = {p, std::sqrt(d2), f};
      }
    }
    return best;
  };
  auto expect_same = [](const ClosestPoint& got, const ClosestPoint& want) {
    EXPECT_EQ(got.face, want.face);
    EXPECT_EQ(got.distance, want.distance);
    if (want.face >= 0) {
      EXPECT_EQ(got.point, want.point);
    }
  };
  const std::vector<ClosestPoint> unbounded = bvh.closest_points(queries);
  const std::vector<ClosestPoint> bounded = bvh.closest_points(queries, 0.5);
  int ties = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(points[i].transpose());
    const ClosestPoint want = brute(points[i], kInfinity);
    expect_same(unbounded[i], want);
    expect_same(bvh.closest_point(points[i]), want);
    expect_same(bounded[i], brute(points[i], 0.5));
    const double bound = 0.25 * static_cast<double>(i % 5);
    expect_same(bvh.closest_within(points[i], bound), brute(points[i], bound));
    int at_best = 0;
    for (const MeshBvh& one : single) at_best += one.closest_point(points[i]).distance == want.distance ? 1 : 0;
    ties += at_best > 1 ? 1 : 0;
  }
  // The lattice is there for its ties: most queries have more than one
  // nearest face.
  EXPECT_GT(ties, static_cast<int>(points.size()) / 2);
}

// The faces of two boxes near each other: those of the faces that touch, and
// none of the far sides; boxes far apart have none.
TEST(MeshBvh, FacesNearAnotherMesh) {
  const TriMesh a = test_support::subdivided_box_mesh(Vec3(1, 1, 1), 8);
  const TriMesh b = test_support::translated(test_support::subdivided_box_mesh(Vec3(1, 1, 1), 8), Vec3(1.0005, 0, 0));
  const MeshBvh bvh_a(a);
  const MeshBvh bvh_b(b);
  const auto [near_a, near_b] = bvh_a.faces_near(bvh_b, 0.001);
  auto centre_x = [](const TriMesh& m, Index f) {
    return (m.vertices(m.faces(f, 0), 0) + m.vertices(m.faces(f, 1), 0) + m.vertices(m.faces(f, 2), 0)) / 3.0;
  };
  int touching = 0;
  for (const Index f : near_a) {
    EXPECT_GT(centre_x(a, f), 0.5 - 21 * 0.001 - 0.0625);  // nothing of the far side
    touching += centre_x(a, f) == 0.5 ? 1 : 0;
  }
  EXPECT_EQ(touching, 2 * 8 * 8);  // every triangle of the touching face
  EXPECT_TRUE(std::is_sorted(near_a.begin(), near_a.end()));
  for (const Index f : near_b) EXPECT_LT(centre_x(b, f), 1.0005 - 0.5 + 21 * 0.001 + 0.0625);
  const MeshBvh far(test_support::translated(a, Vec3(3, 0, 0)));
  EXPECT_TRUE(bvh_a.faces_near(far, 0.001).first.empty());
  EXPECT_TRUE(bvh_a.faces_near(far, 0.001).second.empty());
}

TEST(MeshBvh, CastsRays) {
  const MeshBvh bvh(box_mesh());
  const auto hit = bvh.first_hit(Vec3(-2, 0.1, 0.2), Vec3(3, 0, 0));
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->t, 1.5, 1e-12);
  EXPECT_TRUE(hit->point.isApprox(Vec3(-0.5, 0.1, 0.2)));
  EXPECT_TRUE(hit->face == 8 || hit->face == 9);
  const auto all = bvh.all_hits(Vec3(-2, 0.1, 0.2), Vec3(1, 0, 0));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NEAR(all[1].t, 2.5, 1e-12);
  EXPECT_FALSE(bvh.first_hit(Vec3(-2, 0.1, 0.2), Vec3(-1, 0, 0)));
  EXPECT_FALSE(bvh.first_hit(Vec3(-2, 3, 0), Vec3(1, 0, 0)));
  // From inside, the first hit is ahead of the origin.
  EXPECT_NEAR(bvh.first_hit(Vec3::Zero(), Vec3(0, 0, -1))->t, 0.5, 1e-12);
  EXPECT_THROW(bvh.first_hit(Vec3::Zero(), Vec3::Zero()), MeshError);
}

// A face on a non-finite corner is left out of the tree, and the others
// keep their own face numbers: the cube's answers, one face further on.
TEST(MeshBvh, AFaceOnANonFiniteCornerIsLeftOutAndTheOthersKeepTheirNumbers) {
  const TriMesh cube = box_mesh();
  TriMesh broken = cube;
  const Index nv = cube.num_vertices();
  broken.vertices.conservativeResize(nv + 1, 3);
  broken.vertices.row(nv) << std::nan(""), 0.0, 0.0;
  broken.faces.resize(cube.num_faces() + 1, 3);
  broken.faces.row(0) << nv, 0, 1;
  broken.faces.bottomRows(cube.num_faces()) = cube.faces;
  const MeshBvh clean(cube);
  const MeshBvh bvh(broken);
  for (const Vec3& q : {Vec3(2, 0.1, 0.2), Vec3(0.1, 0, 0.05), Vec3(1, 1, 1), Vec3(0, -3, 0.7), Vec3(0.9, 0, 0)}) {
    SCOPED_TRACE(q.transpose());
    const ClosestPoint want = clean.closest_point(q);
    const ClosestPoint got = bvh.closest_point(q);
    EXPECT_EQ(got.face, want.face + 1);
    EXPECT_EQ(got.distance, want.distance);
  }
  const auto want = clean.all_hits(Vec3(-2, 0.1, 0.2), Vec3(1, 0, 0));
  const auto got = bvh.all_hits(Vec3(-2, 0.1, 0.2), Vec3(1, 0, 0));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].face, want[i].face + 1);
}

TEST(MeshBvh, ContainsByRayParity) {
  TriMesh inner = box_mesh(Vec3::Constant(0.5));
  std::swap(inner.faces(0, 0), inner.faces(0, 1));  // orientation does not matter for parity
  const TriMesh hollow = concatenate(std::vector<TriMesh>{box_mesh(Vec3::Constant(2)), inner});
  const MeshBvh bvh(hollow);
  util::Rng rng(4);
  for (int i = 0; i < 300; ++i) {
    const Vec3 p(rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5));
    const bool in_outer = (p.cwiseAbs().array() < 1.0).all();
    const bool in_cavity = (p.cwiseAbs().array() < 0.25).all();
    ASSERT_EQ(bvh.contains(p), in_outer && !in_cavity) << p.transpose();
  }
  // Points whose rays run through edges and corners of the box.
  EXPECT_TRUE(bvh.contains(Vec3(0.5, 0.5, 0.5)));
  EXPECT_FALSE(bvh.contains(Vec3::Zero()));
  EXPECT_TRUE(MeshBvh(box_mesh()).contains(Vec3::Zero()));
}

TEST(MeshBvh, WorksWhenTheWholeTreeIsOneLeaf) {
  const MeshBvh bvh(test_support::tetra_mesh());
  EXPECT_TRUE(bvh.contains(Vec3::Constant(0.1)));
  EXPECT_FALSE(bvh.contains(Vec3::Constant(0.5)));
  EXPECT_NEAR(bvh.closest_point(Vec3(0.2, 0.2, -1)).distance, 1.0, 1e-12);
  EXPECT_EQ(bvh.closest_point(Vec3(0.2, 0.2, -1)).face, 0);
  EXPECT_EQ(bvh.all_hits(Vec3(0.1, 0.1, -1), Vec3::UnitZ()).size(), 2u);
}

TEST(MeshBvh, EmptyMeshFindsNothingAndMeshMayGoAway) {
  const MeshBvh empty(TriMesh{});
  EXPECT_EQ(empty.closest_point(Vec3::Zero()).face, -1);
  EXPECT_FALSE(empty.first_hit(Vec3::Zero(), Vec3::UnitX()));
  EXPECT_FALSE(empty.contains(Vec3::Zero()));
  MeshBvh bvh = [] { return MeshBvh(box_mesh(Vec3::Ones(), Vec3(10, 0, 0))); }();
  EXPECT_NEAR(bvh.closest_point(Vec3::Zero()).distance, 9.5, 1e-12);
}

}  // namespace
}  // namespace vantorel::mesh
