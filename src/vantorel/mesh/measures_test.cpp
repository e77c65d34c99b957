/*
 * Checks the mesh measures against small shapes whose answers can be worked out by hand: boxes, a
 * corner tetrahedron, a unit square and triangle soups. Most tests take such a shape, alter a few
 * faces or vertices, and ask how topology, bounds, centroids or mass properties respond. Exact
 * comparisons are used where ordering or bits are part of the contract, and tolerances where
 * arithmetic rounds. Bad indices and meshes unfit for the strict integrals must raise MeshError.
 */
#include "vantorel/mesh/measures.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <numbers>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/mesh/cleanup.h"

namespace vantorel::mesh {
namespace {

using test_support::box_mesh;
using test_support::translated;
using test_support::triangle_soup;

// Faces 0 to 11 and vertices 0 to 7 belong to the cube of side 2, the rest to the unit cube. The
// first ends at x = 1 and the second begins at x = 4.5, so they never touch.
TriMesh two_cubes() {
  return concatenate(std::vector<TriMesh>{box_mesh(Vec3::Constant(2.0)), box_mesh(Vec3::Ones(), Vec3(5, 0, 0))});
}

TEST(Watertight, TellsClosedConsistentMeshesFromTheRest) {
  TriMesh flipped = box_mesh();
  // Swapping two corners reverses the face's winding but keeps its edges, so each edge still has
  // two faces while three now run the same way in both.
  std::swap(flipped.faces(3, 0), flipped.faces(3, 1));
  TriMesh open = box_mesh();
  // Removing the last of the 12 triangles leaves three edges with one face each.
  open.faces.conservativeResize(11, 3);
  TriMesh nonmanifold = two_cubes();
  nonmanifold.faces(12, 0) = 0;  // the second cube borrows a vertex of the first
  // The soup gives every triangle its own corners; merging equal vertices must bring the shared
  // edges back.
  TriMesh welded = triangle_soup(box_mesh());
  merge_vertices(welded);
  struct Case {
    const char* name;
    TriMesh mesh;
    bool watertight;
    bool consistent;
    bool shared_twice;
  };
  TriMesh doubled = box_mesh();
  doubled.faces.conservativeResize(13, 3);
  doubled.faces.row(12) = doubled.faces.row(0);  // three faces on each of its edges
  // The soup, the open cube and the doubled face count as consistent because edges without exactly
  // two faces are not judged. The empty mesh must answer false to all three questions.
  const Case cases[] = {{"cube", box_mesh(), true, true, true},
                        {"cube as a soup", triangle_soup(box_mesh()), false, true, false},
                        {"soup welded", welded, true, true, true},
                        {"one face flipped", flipped, false, false, true},
                        {"one face missing", open, false, true, false},
                        {"one face twice", doubled, false, true, false},
                        {"two cubes", two_cubes(), true, true, true},
                        {"no faces", TriMesh{}, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_watertight(c.mesh), c.watertight);
    EXPECT_EQ(is_winding_consistent(c.mesh), c.consistent);
    EXPECT_EQ(edges_shared_twice(c.mesh), c.shared_twice);
  }
}

TEST(Components, SplitsTwoDisjointCubes) {
  const TriMesh both = two_cubes();
  const auto components = face_components(both);
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0].front(), 0);
  // The second component begins at face 12, right after the first cube's twelve triangles.
  EXPECT_EQ(components[1].front(), 12);
  EXPECT_EQ(body_count(both), 2);
  const std::vector<TriMesh> parts = split_components(both);
  ASSERT_EQ(parts.size(), 2u);
  for (const TriMesh& p : parts) {
    EXPECT_EQ(p.num_vertices(), 8);
    EXPECT_EQ(p.num_faces(), 12);
    EXPECT_TRUE(is_watertight(p));
  }
  // Exact equality is fair here, since splitting copies coordinates. The second part's faces match
  // a lone box only if its vertices 8 to 15 were renumbered 0 to 7.
  EXPECT_TRUE(parts[0].vertices == box_mesh(Vec3::Constant(2.0)).vertices);
  EXPECT_TRUE(parts[1].faces == box_mesh().faces);
  EXPECT_NEAR(signed_volume(parts[0]), 8.0, 1e-12);
}

TEST(Components, JoinOnlyAcrossEdgesOfExactlyTwoFaces) {
  // Three triangles on the edge (0, 1): none of them is adjacent to another.
  TriMesh fin;
  fin.vertices.resize(5, 3);
  fin.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1;
  fin.faces.resize(3, 3);
  // Edge (0, 1) has three faces and every other edge has one, so no pair qualifies as adjacent.
  fin.faces << 0, 1, 2, 1, 0, 3, 0, 1, 4;
  EXPECT_EQ(body_count(fin), 3);
  EXPECT_EQ(face_adjacency(fin).faces.rows(), 0);
  // A soup has no shared edges at all.
  EXPECT_EQ(body_count(triangle_soup(box_mesh())), 12);
  EXPECT_EQ(body_count(TriMesh{}), 0);
}

TEST(Components, ListComponentsByLowestFaceWithFacesAscending) {
  // Interleave the faces of two cubes.
  const TriMesh both = two_cubes();
  TriMesh mixed = both;
  for (Index i = 0; i < 12; ++i) {
    // Even rows take the unit cube's faces and odd rows those of the larger cube, so face 0 now
    // belongs to the cube whose vertices come second.
    mixed.faces.row(2 * i) = both.faces.row(12 + i);
    mixed.faces.row(2 * i + 1) = both.faces.row(i);
  }
  const auto components = face_components(mixed);
  ASSERT_EQ(components.size(), 2u);
  std::vector<Index> evens;
  for (Index i = 0; i < 24; i += 2) evens.push_back(i);
  // The component holding face 0 comes first, and its faces are 0, 2, ..., 22.
  EXPECT_EQ(components[0], evens);
  // The second cube (listed first) keeps its vertices in ascending order.
  const TriMesh first = split_components(mixed).front();
  EXPECT_TRUE(first.vertices == box_mesh(Vec3::Ones(), Vec3(5, 0, 0)).vertices);
  EXPECT_TRUE(first.faces == box_mesh().faces);
}

TEST(FaceAdjacency, PairsEveryEdgeOfTheCubeWithItsAngle) {
  const TriMesh cube = box_mesh();
  const FaceAdjacency adj = face_adjacency(cube);
  // Twelve triangles have 36 sides, and each edge is shared by two, which leaves 18: 6 diagonals
  // across flat sides and 12 box edges at right angles.
  ASSERT_EQ(adj.faces.rows(), 18);
  const Eigen::VectorXd angles = face_adjacency_angles(cube, adj.faces);
  int flat = 0;
  int right = 0;
  for (Index i = 0; i < adj.faces.rows(); ++i) {
    EXPECT_LT(adj.faces(i, 0), adj.faces(i, 1));
    EXPECT_LT(adj.edges(i, 0), adj.edges(i, 1));
    // The comparison adds 1 when true, so each angle is counted as flat, right or neither.
    flat += std::abs(angles(i)) < 1e-12;
    right += std::abs(angles(i) - std::numbers::pi / 2) < 1e-12;
  }
  EXPECT_EQ(flat, 6);
  EXPECT_EQ(right, 12);
  IndexPairs bad(1, 2);
  // Face 12 is one past the cube's last face.
  bad << 0, 12;
  EXPECT_THROW(face_adjacency_angles(cube, bad), MeshError);
}

TEST(ComponentLabels, NumbersComponentsByLowestItem) {
  IndexPairs pairs(3, 2);
  pairs << 4, 1, 3, 0, 2, 3;
  // The pairs join 4 with 1, and 0, 3 and 2 with each other. Item 0 opens component 0 and item 1
  // opens component 1, giving 0, 1, 0, 0, 1.
  EXPECT_EQ(component_labels(5, pairs), (std::vector<Index>{0, 1, 0, 0, 1}));
  // With four items, the index 4 in the first pair is out of range.
  EXPECT_THROW(component_labels(4, pairs), MeshError);
}

TEST(Submesh, KeepsGivenFacesAndTheirVertices) {
  const TriMesh cube = box_mesh();
  // The faces are asked for in reverse, so row 1 of the result is the cube's face 0. Vertices keep
  // ascending order whatever the face order, which leaves indices 0 to 3 unchanged.
  const TriMesh sub = submesh(cube, {1, 0});
  ASSERT_EQ(sub.num_faces(), 2);
  ASSERT_EQ(sub.num_vertices(), 4);  // vertices 0, 1, 2, 3
  EXPECT_TRUE(sub.vertices == cube.vertices.topRows(4));
  EXPECT_EQ(sub.faces(1, 1), 2);
  EXPECT_THROW(submesh(cube, {12}), MeshError);
}

TEST(Bounds, CoverOnlyUsedVertices) {
  TriMesh m = box_mesh();
  m.vertices.conservativeResize(9, 3);
  // No face uses this ninth vertex, so it must widen vertex_bounds but not bounds.
  m.vertices.row(8) << 10, 10, 10;
  const auto b = bounds(m);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->max.isApprox(Vec3::Constant(0.5)));
  EXPECT_NEAR(b->diagonal(), std::sqrt(3.0), 1e-12);
  EXPECT_TRUE(vertex_bounds(m.vertices)->max.isApprox(Vec3::Constant(10)));
  EXPECT_FALSE(bounds(TriMesh{}));
  EXPECT_FALSE(vertex_bounds(Vertices(0, 3)));
  // The cube's eight corners cancel out, which leaves 10 / 9 on each axis.
  EXPECT_TRUE(vertex_centroid(m.vertices).isApprox(Vec3::Constant(10.0 / 9)));
}

TEST(Bounds, VertexBoundsMatchAPlainScanBitForBit) {
  // The definition: strict comparisons from the first row on, NaN sticking.
  auto plain = [](const Vertices& v) {
    Bounds b{v.row(0).transpose(), v.row(0).transpose()};
    for (Index i = 1; i < v.rows(); ++i) {
      for (int k = 0; k < 3; ++k) {
        if (std::isnan(v(i, k)) || v(i, k) < b.min(k)) b.min(k) = v(i, k);
        if (std::isnan(v(i, k)) || v(i, k) > b.max(k)) b.max(k) = v(i, k);
      }
    }
    return b;
  };
  // Compares bytes because == would take 0 and -0 as equal and a NaN as different from itself.
  auto same_bits = [](const Vec3& a, const Vec3& b) { return std::memcmp(a.data(), b.data(), sizeof(double) * 3) == 0; };
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  // A fixed seed repeats the same inputs on every run.
  std::mt19937 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // At least one row, because the plain scan reads row 0 and the result must hold a value.
    Vertices v(std::uniform_int_distribution<Index>(1, 7)(rng), 3);
    for (Index i = 0; i < v.size(); ++i) {
      // Picks 0 to 3 give 0 or -0, 4 to 7 give -2 to 1, and 8 and 9 give the trial's own special
      // value. That is NaN in every third trial, so the others stay on the path without NaN.
      const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
      // Mostly signed zeros, so ties between 0 and -0 are common.
      v.data()[i] = pick < 4 ? specials[pick % 2] : pick < 8 ? pick - 6.0 : specials[2 + trial % 3];
    }
    const auto got = vertex_bounds(v);
    const Bounds expected = plain(v);
    ASSERT_TRUE(got);
    EXPECT_TRUE(same_bits(got->min, expected.min));
    EXPECT_TRUE(same_bits(got->max, expected.max));
  }
}

TEST(Centroids, WeighFacesByArea) {
  // A unit square plus a tiny far triangle: the area centroid stays near the
  // square's centre while the vertex mean moves.
  TriMesh m = test_support::unit_square();
  m.vertices.conservativeResize(7, 3);
  // The small triangle's area is 0.5e-6, so it moves the area centroid by about 5e-5 in x, while
  // its three vertices near x = 100 pull the mean of seven to about 43.
  m.vertices.bottomRows(3) << 100, 0, 0, 100.001, 0, 0, 100, 0.001, 0;
  m.faces.conservativeResize(3, 3);
  m.faces.row(2) << 4, 5, 6;
  EXPECT_NEAR(area_centroid(m).x(), 0.5, 1e-3);
  EXPECT_GT(vertex_centroid(m.vertices).x(), 40.0);
  EXPECT_NEAR(area(m), 1.0 + 0.5e-6, 1e-12);
  EXPECT_TRUE(face_centroids(m).row(0).isApprox(Eigen::RowVector3d(2.0 / 3, 1.0 / 3, 0)));
  EXPECT_TRUE(face_normals(m).row(0).isApprox(Eigen::RowVector3d(0, 0, 1)));
}

TEST(MassProperties, MatchClosedFormsOfBoxes) {
  struct Case {
    Vec3 size;
    Vec3 center;
    double density;
  };
  // The second box lies away from the origin, so it also tests the shift of the tensor to the
  // centre of mass. Its volume is 6 and its mass 15, and the first moment is 15 / 12 * (4 + 9) =
  // 16.25.
  const Case cases[] = {{Vec3::Ones(), Vec3::Zero(), 1.0}, {Vec3(1, 2, 3), Vec3(4, -5, 6), 2.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.transpose());
    const TriMesh box = box_mesh(c.size, c.center);
    const MassProperties mp = mass_properties(box, c.density);
    const double volume = c.size.prod();
    const double m = c.density * volume;
    EXPECT_NEAR(mp.volume, volume, 1e-12);
    EXPECT_NEAR(mp.mass, m, 1e-12);
    EXPECT_TRUE(mp.center_mass.isApprox(c.center, 1e-12));
    const Vec3 s2 = c.size.cwiseProduct(c.size);
    const Eigen::Matrix3d expected =
        Vec3(m / 12 * (s2.y() + s2.z()), m / 12 * (s2.x() + s2.z()), m / 12 * (s2.x() + s2.y())).asDiagonal();
    EXPECT_LT((mp.inertia - expected).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_NEAR(signed_volume(box), volume, 1e-12);
  }
  const MassProperties unit = mass_properties(box_mesh());
  EXPECT_NEAR(unit.inertia(0, 0), 1.0 / 6, 1e-12);
}

TEST(MassProperties, ProductsOfInertiaCarryTheTensorSign) {
  // A tetrahedron has non-zero products of inertia: xy entry is -sum(m x y).
  const MassProperties mp = mass_properties(test_support::tetra_mesh());
  EXPECT_NEAR(mp.volume, 1.0 / 6, 1e-12);
  EXPECT_TRUE(mp.center_mass.isApprox(Vec3::Constant(0.25)));
  // Closed form for the corner tetrahedron about its centroid.
  EXPECT_NEAR(mp.inertia(0, 0), 1.0 / 80, 1e-12);
  // The integral of xy about the origin is 1/120 and the shift takes off 1/6 * 1/16 = 1/96. The
  // negated difference is 1/480, so a missing sign would show.
  EXPECT_NEAR(mp.inertia(0, 1), 1.0 / 480, 1e-12);
  EXPECT_TRUE(mp.inertia.isApprox(mp.inertia.transpose()));
}

TEST(MassProperties, StrictFormRejectsWhatTheLenientFormIntegrates) {
  TriMesh open = box_mesh();
  open.faces.conservativeResize(10, 3);
  EXPECT_THROW(mass_properties(open), MeshError);
  EXPECT_TRUE(std::isfinite(mass_properties_lenient(open).volume));

  TriMesh inverted = box_mesh();
  // Still watertight after the inversion, so the strict form must reject it for its volume of -1.
  invert(inverted);
  EXPECT_THROW(mass_properties(inverted), MeshError);
  EXPECT_NEAR(mass_properties_lenient(inverted).volume, -1.0, 1e-12);

  // A flat sheet encloses nothing: the centre falls back to the area centroid.
  const MassProperties sheet = mass_properties_lenient(test_support::unit_square());
  // Exactly zero, since the sheet's normals point along z and each volume term is multiplied by
  // the normal's x.
  EXPECT_EQ(sheet.volume, 0.0);
  EXPECT_TRUE(sheet.center_mass.isApprox(Vec3(0.5, 0.5, 0)));
  EXPECT_EQ(mass_properties_lenient(TriMesh{}).volume, 0.0);
}

TEST(PrincipalAxes, SortMomentsAndFixAxisSigns) {
  // The moments 3, 1, 2 belong to x, y, z, so ascending order lists the axes as y, z, x. Comparing
  // with the positive unit vectors also checks the sign rule.
  const PrincipalAxes pa = principal_axes(Vec3(3, 1, 2).asDiagonal());
  EXPECT_TRUE(pa.moments.isApprox(Vec3(1, 2, 3)));
  EXPECT_TRUE(pa.axes.col(0).isApprox(Vec3::UnitY()));
  EXPECT_TRUE(pa.axes.col(1).isApprox(Vec3::UnitZ()));
  EXPECT_TRUE(pa.axes.col(2).isApprox(Vec3::UnitX()));

  const Eigen::Matrix3d r = Eigen::AngleAxisd(0.3, Vec3(1, 2, 3).normalized()).toRotationMatrix();
  const TriMesh box = transformed(box_mesh(Vec3(1, 2, 3)), [&] {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() = r;
    return t;
  }());
  // The rotated box's principal axes are the columns of r. The absolute dot products accept either
  // direction, because the sign rule looks at the rotated components.
  const PrincipalAxes rotated = principal_axes(mass_properties(box).inertia);
  // The longest side (z of the box) has the smallest moment.
  EXPECT_NEAR(std::abs(rotated.axes.col(0).dot(r.col(2))), 1.0, 1e-9);
  // Squared sides 1, 4, 9 make the moments proportional to 13, 10 and 5, so the shortest side, x,
  // comes last.
  EXPECT_NEAR(std::abs(rotated.axes.col(2).dot(r.col(0))), 1.0, 1e-9);
}

TEST(Transform, MirrorKeepsTheSurfaceOutward) {
  Eigen::Matrix4d mirror = Eigen::Matrix4d::Identity();
  // A negative determinant turns the surface inside out unless the winding is reversed as well.
  // The volume must therefore be +2, not -2.
  mirror(0, 0) = -2.0;
  const TriMesh m = transformed(box_mesh(), mirror);
  EXPECT_NEAR(signed_volume(m), 2.0, 1e-12);
  EXPECT_TRUE(is_watertight(m));
}

TEST(FaceIndices, OutOfRangeIsAMeshError) {
  TriMesh bad = box_mesh();
  // One bad index is enough: each call must refuse it before using it to read a vertex.
  bad.faces(0, 0) = -1;
  EXPECT_THROW(is_watertight(bad), MeshError);
  EXPECT_THROW(signed_volume(bad), MeshError);
  EXPECT_THROW(bounds(bad), MeshError);
  EXPECT_THROW(fix_normals(bad), MeshError);
}

}  // namespace
}  // namespace vantorel::mesh
