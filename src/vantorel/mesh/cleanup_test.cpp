/*
 * Checks the mesh clean-up and repair functions on small meshes whose results can be worked out by
 * hand, and on random ones against a plain second implementation. Most cases start from the box,
 * damage it by removing, flipping or adding faces or vertices, call one function and compare the
 * exact faces left. Watertightness and signed volume then tell whether the surface is closed and
 * which way it faces. Exact comparison works because the functions keep the order of what they
 * keep.
 */
#include "vantorel/mesh/cleanup.h"

#include <cmath>
#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {
namespace {

using test_support::box_mesh;
using test_support::triangle_soup;

// The faces as sets of corner positions, so meshes with different vertex
// numbering can be compared.
std::multiset<std::vector<double>> face_positions(const TriMesh& m) {
  std::multiset<std::vector<double>> out;
  for (Index f = 0; f < m.num_faces(); ++f) {
    // Nine numbers in the face's own corner order, so a face that starts at another corner or runs
    // the other way compares as different. The multiset ignores only the order of the faces.
    std::vector<double> corners;
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c) corners.push_back(m.vertices(m.faces(f, k), c));
    }
    out.insert(corners);
  }
  return out;
}

// `drop` holds face numbers of `m`. The vertices all stay, including those no remaining face uses.
TriMesh without_faces(const TriMesh& m, const std::vector<Index>& drop) {
  std::vector<Index> keep;
  for (Index f = 0; f < m.num_faces(); ++f) {
    if (std::find(drop.begin(), drop.end(), f) == drop.end()) keep.push_back(f);
  }
  TriMesh out = m;
  // resize need not preserve the old rows, which is why the faces are copied from `m` and not
  // moved within `out`.
  out.faces.resize(static_cast<Index>(keep.size()), 3);
  for (std::size_t i = 0; i < keep.size(); ++i) out.faces.row(static_cast<Index>(i)) = m.faces.row(keep[i]);
  return out;
}

TEST(MergeVertices, WeldsASoupBackIntoTheClosedCube) {
  const TriMesh cube = box_mesh();
  TriMesh soup = triangle_soup(cube);
  ASSERT_FALSE(is_watertight(soup));
  merge_vertices(soup);
  EXPECT_EQ(soup.num_vertices(), 8);
  EXPECT_EQ(soup.num_faces(), 12);
  EXPECT_TRUE(is_watertight(soup));
  EXPECT_EQ(face_positions(soup), face_positions(cube));
  // Representatives keep the order in which the soup first uses them.
  const TriMesh first_soup = triangle_soup(cube);
  EXPECT_TRUE(soup.vertices.row(0) == first_soup.vertices.row(0));
  EXPECT_EQ(soup.faces(0, 0), 0);
  EXPECT_EQ(soup.faces(0, 1), 1);
  EXPECT_EQ(soup.faces(0, 2), 2);
}

TEST(MergeVertices, ComparesCoordinatesOnTheRoundedGrid) {
  struct Case {
    double a, b;
    bool merged;
  };
  // Coordinates are rounded to 8 decimals before comparing, so closeness alone
  // does not decide: 4e-9 and 6e-9 land on different grid points.
  const Case cases[] = {{0.0, 4e-9, true}, {4e-9, 6e-9, false}, {0.0, 2e-8, false}, {1.0, 1.0 + 3e-9, true}};
  // Times 1e8, 4e-9 is 0.4 and rounds to 0, while 6e-9 is 0.6 and rounds to 1, so these two stay
  // apart although only 2e-9 separates them. 1 + 3e-9 becomes 100000000.3 and rounds to the same
  // value as 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    TriMesh m;
    m.vertices.resize(4, 3);
    m.vertices << c.a, 0, 0, 1, 1, 0, 0, 1, 0, c.b, 0, 0;
    m.faces.resize(2, 3);
    // The two faces use all four vertices, so none is dropped as unreferenced and the count shows
    // the merge alone.
    m.faces << 0, 1, 2, 3, 1, 2;
    merge_vertices(m);
    EXPECT_EQ(m.num_vertices(), c.merged ? 3 : 4);
  }
}

TEST(MergeVertices, DropsUnreferencedVerticesButMergesAPointCloud) {
  TriMesh m = box_mesh();
  m.vertices.conservativeResize(9, 3);
  m.vertices.row(8) << 5, 5, 5;
  merge_vertices(m);
  EXPECT_EQ(m.num_vertices(), 8);

  // Without faces every vertex counts as used; the first and third rows coincide, which leaves
  // two.
  TriMesh cloud;
  cloud.vertices.resize(3, 3);
  cloud.vertices << 1, 2, 3, 4, 5, 6, 1, 2, 3;
  merge_vertices(cloud);
  EXPECT_EQ(cloud.num_vertices(), 2);
}

TEST(MergeVertices, RejectsBadToleranceAndIndices) {
  TriMesh m = box_mesh();
  EXPECT_THROW(merge_vertices(m, 0.0), MeshError);
  // The box has vertices 0 to 7, so 8 is the first index out of range.
  m.faces(3, 1) = 8;
  EXPECT_THROW(merge_vertices(m), MeshError);
}

TEST(RemoveDegenerateFaces, KeepsOnlyFacesWithBothHeightsAboveTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Vec3 c;
    bool kept;
  };
  // Triangle (0,0,0), (1,0,0), c.
  const Case cases[] = {{"regular", {0, 1, 0}, true},
                        {"collinear", {2, 0, 0}, false},
                        {"height 1e-9", {0.5, 1e-9, 0}, false},
                        {"height 1e-7", {0.5, 1e-7, 0}, true},
                        {"nan corner", {nan, 0, 0}, false}};
  // The first edge has length 1. With c = (0.5, 1e-7, 0) twice the area is 1e-7, giving heights of
  // 1e-7 and about 2e-7, both above the tolerance; with 1e-9 both fall below it. A NaN corner
  // makes every comparison false, so the face goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh m;
    m.vertices.resize(3, 3);
    m.vertices << 0, 0, 0, 1, 0, 0, c.c.x(), c.c.y(), c.c.z();
    m.faces.resize(1, 3);
    m.faces << 0, 1, 2;
    EXPECT_EQ(remove_degenerate_faces(m), c.kept ? 0 : 1);
    EXPECT_EQ(m.num_faces(), c.kept ? 1 : 0);
    EXPECT_EQ(m.num_vertices(), 3);  // vertices are left alone
  }
}

TEST(RemoveDegenerateFaces, DropsFacesWithARepeatedIndexAndKeepsOrder) {
  const TriMesh cube = box_mesh();
  TriMesh m = cube;
  m.faces.resize(14, 3);
  // The degenerate rows land at 5 and 13: one between kept faces, so the seven after it must move
  // up, and one at the very end. (0, 0, 1) has a first edge of zero length; (2, 3, 3) has two
  // equal edges and so no area.
  m.faces << cube.faces.topRows(5), 0, 0, 1, cube.faces.bottomRows(7), 2, 3, 3;
  EXPECT_EQ(remove_degenerate_faces(m), 2);
  EXPECT_TRUE(m.faces == cube.faces);
}

TEST(RemoveDegenerateFaces, AgreesWithTheHeightsOnRandomTrianglesNearTheTolerance) {
  // The heights as defined: twice the area over each of the first two edges.
  auto tall_enough = [](const Vec3& p, const Vec3& q, const Vec3& r) {
    const Vec3 b = q - p;
    const Vec3 c = r - p;
    const double twice_area = b.cross(c).norm();
    const double hb = b.norm() > kMergeTolerance ? twice_area / b.norm() : 0.0;
    const double hc = c.norm() > kMergeTolerance ? twice_area / c.norm() : 0.0;
    return hb > kMergeTolerance && hc > kMergeTolerance;
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Edge lengths and heights spread around the tolerance, some a hair from
  // it, on corners far from the origin so that rounding plays its part.
  auto near_tolerance = [&] {
    // Draws differ from the tolerance by up to 0.1% or by up to 1e-13 of it, before scaling by
    // 0.1, 1 or 10. The wider spread reaches both sides of the shortcut in nondegenerate_faces,
    // whose factor of 1.001 on squares is about 1.0005 on lengths.
    const double jitter = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? 1e-3 : 1e-13;
    return kMergeTolerance * (1.0 + jitter * unit(rng)) * std::pow(10.0, std::uniform_int_distribution<int>(-1, 1)(rng));
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int n = 20000;
  TriMesh m;
  m.vertices.resize(3 * n, 3);
  m.faces.resize(n, 3);
  std::vector<Index> expected;
  for (int f = 0; f < n; ++f) {
    const Vec3 p = Vec3(unit(rng), unit(rng), unit(rng)) * std::pow(10.0, std::uniform_int_distribution<int>(-6, 3)(rng));
    const Vec3 u = Vec3(unit(rng), unit(rng), unit(rng)).normalized();
    // `w` is perpendicular to `u`, so the amount of `w` added to `r` below is the height over the
    // first edge, up to rounding.
    const Vec3 w = u.cross(Vec3(unit(rng), unit(rng), unit(rng))).normalized();
    // Every third triangle also has a first edge near the tolerance, which tests the edge length
    // check as well as the heights.
    const double length = f % 3 == 0 ? near_tolerance() : std::abs(unit(rng));
    const Vec3 q = p + length * u;
    Vec3 r = p + unit(rng) * length * u + near_tolerance() * w;
    if (f % 1000 == 1) r.x() = nan;
    // An infinite corner fails too: its height over the second edge divides by an infinite length
    // and comes out NaN.
    if (f % 1000 == 2) r.y() = inf;
    m.vertices.row(3 * f) = p.transpose();
    m.vertices.row(3 * f + 1) = q.transpose();
    m.vertices.row(3 * f + 2) = r.transpose();
    m.faces.row(f) << 3 * f, 3 * f + 1, 3 * f + 2;
    if (tall_enough(p, q, r)) expected.push_back(f);
  }
  // Both answers are well represented.
  ASSERT_GT(expected.size(), n / 5);
  ASSERT_LT(expected.size(), n * 4 / 5);
  remove_degenerate_faces(m);
  ASSERT_EQ(m.num_faces(), static_cast<Index>(expected.size()));
  // Each triangle has three vertices of its own, so the first index, 3 * f, tells which input face
  // survived.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(m.faces(static_cast<Index>(i), 0), 3 * expected[i]);
}

TEST(RemoveDuplicateFaces, MatchesSortedCornersOnRandomFaces) {
  std::mt19937 rng(11);
  // Few vertices make large buckets of faces per corner; many make small ones.
  for (Index nv : {5, 60}) {
    SCOPED_TRACE(std::to_string(nv) + " vertices");
    // unique_faces compares buckets of up to 32 faces pairwise and sorts larger ones. Vertex 0 is
    // the smallest corner of roughly 195 of the 400 faces when there are 5 vertices and of roughly
    // 20 when there are 60, so the two rounds exercise both ways.
    TriMesh m;
    // All positions may be zero because only the indices decide what is a duplicate.
    m.vertices.setZero(nv, 3);
    m.faces.resize(400, 3);
    for (Index f = 0; f < m.num_faces(); ++f) {
      if (f > 0 && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
        // An earlier face, its corners shuffled.
        m.faces.row(f) = m.faces.row(std::uniform_int_distribution<Index>(0, f - 1)(rng));
        // The faces are stored row by row, so a row's three indices are adjacent and can be
        // shuffled through pointers.
        std::shuffle(m.faces.row(f).data(), m.faces.row(f).data() + 3, rng);
      } else {
        for (int k = 0; k < 3; ++k) m.faces(f, k) = std::uniform_int_distribution<Index>(0, nv - 1)(rng);
      }
    }
    std::set<std::vector<Index>> seen;
    std::vector<Index> expected;
    for (Index f = 0; f < m.num_faces(); ++f) {
      std::vector<Index> corners{m.faces(f, 0), m.faces(f, 1), m.faces(f, 2)};
      std::sort(corners.begin(), corners.end());
      // The sorted copy serves only as the key; the expected list keeps the corners in their
      // original order.
      if (seen.insert(corners).second) expected.insert(expected.end(), {m.faces(f, 0), m.faces(f, 1), m.faces(f, 2)});
    }
    // Fewer than 350 of the 400 faces may remain, so the input is sure to hold more than 50
    // duplicates.
    ASSERT_LT(expected.size(), 3 * 350u);
    remove_duplicate_faces(m);
    EXPECT_EQ(std::vector<Index>(m.faces.data(), m.faces.data() + m.faces.size()), expected);
  }
}

TEST(RemoveDuplicateFaces, KeepsTheFirstOfFacesOnTheSameVertices) {
  TriMesh m;
  m.vertices.resize(4, 3);
  m.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
  m.faces.resize(5, 3);
  // Rows 1 and 2 hold the corners of row 0, rotated and reversed, and row 4 is row 3 reversed:
  // winding does not make a face different.
  m.faces << 0, 1, 2, 2, 0, 1, 1, 0, 2, 0, 1, 3, 3, 1, 0;
  EXPECT_EQ(remove_duplicate_faces(m), 3);
  Faces expected(2, 3);
  expected << 0, 1, 2, 0, 1, 3;
  EXPECT_TRUE(m.faces == expected);
}

TEST(RemoveInfiniteValues, DropsNonFiniteVerticesAndTheFacesOnThem) {
  TriMesh m;
  m.vertices.resize(5, 3);
  m.vertices << 0, 0, 0, std::numeric_limits<double>::infinity(), 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
  m.faces.resize(3, 3);
  // Vertex 1 is infinite and takes the first face with it. Vertices 2, 3 and 4 become 1, 2 and 3,
  // so (2, 3, 4) turns into (1, 2, 3).
  m.faces << 0, 1, 2, 0, 2, 3, 2, 3, 4;
  remove_infinite_values(m);
  ASSERT_EQ(m.num_vertices(), 4);
  Faces expected(2, 3);
  expected << 0, 1, 2, 1, 2, 3;
  EXPECT_TRUE(m.faces == expected);
  EXPECT_TRUE(m.vertices.allFinite());
}

TEST(RemoveInfiniteValues, FindsANonFiniteCoordinateAnywhere) {
  const double bad_values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (double bad : bad_values) {
    // Fifteen coordinates are three groups of four and a remainder of three, so the bad value
    // visits each lane of the finiteness check and its tail loop.
    for (Index at = 0; at < 15; ++at) {
      SCOPED_TRACE("value " + std::to_string(bad) + " at coordinate " + std::to_string(at));
      TriMesh m;
      m.vertices.setOnes(5, 3);
      m.vertices.data()[at] = bad;
      m.faces.resize(1, 3);
      m.faces << 0, 1, 2;
      remove_infinite_values(m);
      EXPECT_EQ(m.num_vertices(), 4);
      EXPECT_TRUE(m.vertices.allFinite());
      // at / 3 is the vertex hit. The face uses vertices 0 to 2, so it is lost for coordinates 0
      // to 8 and survives the rest.
      EXPECT_EQ(m.num_faces(), at / 3 <= 2 ? 0 : 1);
    }
  }
}

TEST(RemoveUnreferencedVertices, KeepsUsedVerticesInOrder) {
  TriMesh m;
  m.vertices.resize(5, 3);
  m.vertices << 9, 9, 9, 0, 0, 0, 8, 8, 8, 1, 0, 0, 0, 1, 0;
  m.faces.resize(1, 3);
  // Vertices 0 and 2 are unused; 1, 3 and 4 become 0, 1 and 2, which turns this face into (2, 0,
  // 1).
  m.faces << 4, 1, 3;
  remove_unreferenced_vertices(m);
  ASSERT_EQ(m.num_vertices(), 3);
  EXPECT_EQ(m.vertices(0, 0), 0.0);
  Faces expected(1, 3);
  expected << 2, 0, 1;
  EXPECT_TRUE(m.faces == expected);
}

TEST(Process, RemovesNonFiniteThenWelds) {
  TriMesh soup = triangle_soup(box_mesh());
  soup.vertices.conservativeResize(soup.num_vertices() + 1, 3);
  soup.vertices.row(soup.num_vertices() - 1) << std::nan(""), 0, 0;
  process(soup);
  EXPECT_EQ(soup.num_vertices(), 8);
  EXPECT_TRUE(is_watertight(soup));
}

TEST(FillHoles, ClosesTriangleAndQuadHolesWithMatchingWinding) {
  struct Case {
    const char* name;
    std::vector<Index> removed;
    Index added;
  };
  // A missing side is a loop of four edges and takes two triangles; two opposite sides are
  // separate loops and take four.
  const Case cases[] = {{"one triangle", {4}, 1}, {"one side", {4, 5}, 2}, {"two opposite sides", {0, 1, 2, 3}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh m = without_faces(box_mesh(), c.removed);
    EXPECT_EQ(fill_holes(m), c.added);
    EXPECT_TRUE(is_watertight(m));
    EXPECT_NEAR(signed_volume(m), 1.0, 1e-12);
  }
}

TEST(FillHoles, LeavesLargerHolesAndClosedMeshesAlone) {
  // Two adjacent sides gone: one hole of six edges.
  TriMesh open = without_faces(box_mesh(), {4, 5, 8, 9});
  const Faces before = open.faces;
  // Two quads that share an edge leave 4 + 4 - 2 = 6 boundary edges, above the limit of four.
  EXPECT_EQ(fill_holes(open), 0);
  EXPECT_TRUE(open.faces == before);

  TriMesh closed = box_mesh();
  EXPECT_EQ(fill_holes(closed), 0);
  EXPECT_EQ(closed.num_faces(), 12);
}

TEST(FillHoles, WindsTheFillAgainstAnInvertedMesh) {
  TriMesh m = without_faces(box_mesh(), {4});
  invert(m);
  EXPECT_EQ(fill_holes(m), 1);
  EXPECT_TRUE(is_watertight(m));
  // The new face follows the winding of its neighbours, so the closed box stays inside out with
  // volume -1.
  EXPECT_NEAR(signed_volume(m), -1.0, 1e-12);
}

TEST(FixNormals, RepairsOneFlippedFace) {
  const TriMesh cube = box_mesh();
  // Face 0 is the hard case: the walk starts there and keeps its winding, so the other eleven turn
  // to match it, and the negative volume then flips the whole mesh back.
  for (Index flipped : {Index{0}, Index{7}, Index{11}}) {
    SCOPED_TRACE(flipped);
    TriMesh m = cube;
    std::swap(m.faces(flipped, 0), m.faces(flipped, 2));
    ASSERT_FALSE(is_watertight(m));
    fix_normals(m);
    EXPECT_TRUE(is_watertight(m));
    EXPECT_NEAR(signed_volume(m), 1.0, 1e-12);
    EXPECT_EQ(face_positions(m).size(), 12u);
    EXPECT_EQ(m.num_faces(), 12);
    EXPECT_TRUE(m.vertices == cube.vertices);
  }
}

TEST(FixNormals, FlipsAnInsideOutMeshButKeepsACavityInward) {
  TriMesh inside_out = box_mesh();
  invert(inside_out);
  fix_normals(inside_out);
  EXPECT_NEAR(signed_volume(inside_out), 1.0, 1e-12);

  // A hollow cube: outer shell outward, inner shell inward (the cavity).
  TriMesh inner = box_mesh(Vec3::Constant(0.5));
  invert(inner);
  TriMesh hollow = concatenate(std::vector<TriMesh>{box_mesh(), inner});
  const Faces before = hollow.faces;
  fix_normals(hollow);
  EXPECT_TRUE(hollow.faces == before);
  // The cavity has sides of 0.5 and takes away 0.5 cubed, or 0.125.
  EXPECT_NEAR(signed_volume(hollow), 1.0 - 0.125, 1e-12);

  // Inverted, the volume is -0.875. The one flip of the whole mesh swaps the same two corners
  // again, restoring both shells index for index.
  invert(hollow);
  fix_normals(hollow);
  EXPECT_TRUE(hollow.faces == before);
}

TEST(Invert, ReversesEveryFace) {
  TriMesh m = box_mesh();
  invert(m);
  // The box's face 0 is (0, 2, 1): the outer corners trade places and the middle one stays.
  EXPECT_EQ(m.faces(0, 0), 1);
  EXPECT_EQ(m.faces(0, 1), 2);
  EXPECT_EQ(m.faces(0, 2), 0);
  EXPECT_NEAR(signed_volume(m), -1.0, 1e-12);
}

}  // namespace
}  // namespace vantorel::mesh
