// The mass-properties ladder: which rung each kind of mesh takes, the numbers
// each rung gives, the mass rule and the plausibility test.

#include "vantorel/inertia/mass_properties.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::inertia {
namespace {

using models::Vec3;

models::PartMesh part_of(const mesh::TriMesh& m, std::optional<double> density = std::nullopt,
                         std::optional<double> mass = std::nullopt) {
  models::PartMesh p;
  p.name = "p";
  p.vertices = m.vertices;
  p.faces = m.faces;
  p.density = density;
  p.mass = mass;
  return p;
}

mesh::TriMesh unit_cube() { return test_support::box_mesh(Vec3::Ones(), Vec3::Constant(0.5)); }

// Keeps the faces for which `keep(normal)` holds.
template <typename Keep>
mesh::TriMesh faces_where(const mesh::TriMesh& m, Keep keep) {
  const models::Vertices normals = mesh::face_normals(m);
  std::vector<mesh::Index> rows;
  for (mesh::Index f = 0; f < m.num_faces(); ++f) {
    if (keep(Vec3(normals.row(f).transpose()))) rows.push_back(f);
  }
  mesh::TriMesh out{m.vertices, models::Faces(static_cast<Eigen::Index>(rows.size()), 3)};
  for (std::size_t i = 0; i < rows.size(); ++i) out.faces.row(static_cast<Eigen::Index>(i)) = m.faces.row(rows[i]);
  return out;
}

void expect_tensor(const engine::InertiaTensor& t, const Eigen::Matrix3d& expected, double tol) {
  EXPECT_NEAR(t.ixx(), expected(0, 0), tol);
  EXPECT_NEAR(t.iyy(), expected(1, 1), tol);
  EXPECT_NEAR(t.izz(), expected(2, 2), tol);
  EXPECT_NEAR(t.ixy(), expected(0, 1), tol);
  EXPECT_NEAR(t.ixz(), expected(0, 2), tol);
  EXPECT_NEAR(t.iyz(), expected(1, 2), tol);
}

TEST(ComputeMassProperties, ClosedUnitCubeIsIntegratedExactly) {
  struct Case {
    std::optional<double> density, mass;
    double expected_mass;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, 2700.0}, Case{1000.0, std::nullopt, 1000.0},
                        Case{7.0, 2.5, 2.5}}) {
    SCOPED_TRACE(c.expected_mass);
    const MassProperties r = compute_mass_properties(part_of(unit_cube(), c.density, c.mass));
    EXPECT_EQ(r.method, "mirtich");
    EXPECT_TRUE(r.watertight);
    EXPECT_NEAR(r.volume, 1.0, 1e-12);
    EXPECT_NEAR(r.mass, c.expected_mass, 1e-9);
    EXPECT_TRUE(r.com.isApprox(Vec3::Constant(0.5), 1e-12));
    expect_tensor(r.inertia, Eigen::Matrix3d::Identity() * c.expected_mass / 6.0, 1e-9 * c.expected_mass);
  }
}

TEST(ComputeMassProperties, ExactRungTakesInsideOutAndHollowSolids) {
  mesh::TriMesh inside_out = unit_cube();
  mesh::invert(inside_out);
  const MassProperties flipped = compute_mass_properties(part_of(inside_out));
  EXPECT_EQ(flipped.method, "mirtich");
  EXPECT_NEAR(flipped.mass, 2700.0, 1e-9);
  EXPECT_TRUE(flipped.com.isApprox(Vec3::Constant(0.5), 1e-12));
  expect_tensor(flipped.inertia, Eigen::Matrix3d::Identity() * 450.0, 1e-9);

  // A unit cube with a cavity of half its edge, wound inward: 0.875 m^3 and
  // rho * (1/6 - 0.125 * 0.5 / 12) on the diagonal.
  mesh::TriMesh cavity = test_support::box_mesh(Vec3::Constant(0.5), Vec3::Constant(0.5));
  mesh::invert(cavity);
  const MassProperties hollow = compute_mass_properties(part_of(mesh::concatenate({unit_cube(), cavity})));
  EXPECT_EQ(hollow.method, "mirtich");
  EXPECT_NEAR(hollow.volume, 0.875, 1e-12);
  EXPECT_NEAR(hollow.mass, 2700.0 * 0.875, 1e-9);
  expect_tensor(hollow.inertia, Eigen::Matrix3d::Identity() * 2700.0 * (1.0 / 6 - 0.125 * 0.5 / 12), 1e-9);
}

TEST(ComputeMassProperties, CubeWithAQuadHoleIsRepairedAndPartLeftAlone) {
  const mesh::TriMesh open = faces_where(unit_cube(), [](const Vec3& n) { return n.z() < 0.5; });
  const models::PartMesh part = part_of(open);
  const MassProperties r = compute_mass_properties(part);
  EXPECT_EQ(r.method, "mirtich_repaired");
  EXPECT_FALSE(r.watertight);
  EXPECT_NEAR(r.volume, 1.0, 1e-12);
  EXPECT_NEAR(r.mass, 2700.0, 1e-9);
  EXPECT_TRUE(r.com.isApprox(Vec3::Constant(0.5), 1e-12));
  expect_tensor(r.inertia, Eigen::Matrix3d::Identity() * 450.0, 1e-9);
  EXPECT_EQ(part.faces->rows(), 10);
  EXPECT_EQ(*part.faces, open.faces);
}

TEST(ComputeMassProperties, UnweldedCubeFallsToTheVoxelGrid) {
  // Every triangle has corners of its own: nothing is welded, so the surface
  // is open everywhere, yet it still encloses the cube for the voxel grid.
  const MassProperties r = compute_mass_properties(part_of(test_support::triangle_soup(unit_cube())));
  EXPECT_EQ(r.method, "mirtich_voxelized");
  EXPECT_FALSE(r.watertight);
  // One layer of surface cells around the 24 across: between 1 and (26/24)^3.
  EXPECT_GT(r.volume, 1.0);
  EXPECT_LT(r.volume, 1.3);
  EXPECT_NEAR(r.mass, 2700.0 * r.volume, 1e-9);
  EXPECT_TRUE(r.com.isApprox(Vec3::Constant(0.5), 1e-9));
  EXPECT_NEAR(r.inertia.ixx() / (r.mass / 6.0), 1.0, 0.15);
}

TEST(ComputeMassProperties, OpenTubeFallsToTheHull) {
  // The side wall of a short cylinder without its caps: no small hole to
  // fill and only a thin shell of cells for the voxel grid.
  const mesh::TriMesh wall =
      faces_where(test_support::cylinder_mesh(0.5, 0.2, 64), [](const Vec3& n) { return std::abs(n.z()) < 0.5; });
  const MassProperties r = compute_mass_properties(part_of(wall, 1000.0));
  const mesh::MassProperties hull = mesh::mass_properties(mesh::convex_hull(wall));
  EXPECT_EQ(r.method, "hull_fallback");
  EXPECT_FALSE(r.watertight);
  EXPECT_NEAR(r.volume, hull.volume, 1e-12);
  EXPECT_NEAR(r.mass, 1000.0 * hull.volume, 1e-9);
  EXPECT_LT((r.com - hull.center_mass).norm(), 1e-9);
  expect_tensor(r.inertia, hull.inertia * 1000.0, 1e-9);
}

// Two cubes that touch along one edge, welded: that edge bounds four faces,
// so the mesh is not watertight, yet it is a closed surface and its volume
// is its volume: the exact integral, not the voxel grid's estimate (a
// humanoid's shank came out 43 % heavier than its mirror image so). A cube
// turned inside out beside it encloses nothing that faces outward: the
// ladder goes on down.
TEST(ComputeMassProperties, ShellsTouchingAlongAnEdgeAreIntegratedExactly) {
  const std::vector<mesh::TriMesh> two = {unit_cube(), test_support::box_mesh(Vec3::Ones(), Vec3(1.5, 1.5, 0.5))};
  mesh::TriMesh touching = mesh::concatenate(two);
  mesh::merge_vertices(touching);
  ASSERT_FALSE(mesh::is_watertight(touching));
  ASSERT_EQ(touching.num_vertices(), 14);
  EXPECT_TRUE(mesh::is_closed_surface(touching));
  const MassProperties r = compute_mass_properties(part_of(touching));
  EXPECT_EQ(r.method, "mirtich");
  EXPECT_FALSE(r.watertight);
  EXPECT_NEAR(r.volume, 2.0, 1e-12);
  EXPECT_NEAR(r.mass, 5400.0, 1e-9);
  EXPECT_TRUE(r.com.isApprox(Vec3(1.0, 1.0, 0.5), 1e-12));

  mesh::TriMesh inverted = test_support::box_mesh(Vec3::Ones(), Vec3(5, 0, 0));
  mesh::invert(inverted);
  EXPECT_FALSE(mesh::is_closed_surface(mesh::concatenate(std::vector<mesh::TriMesh>{unit_cube(), inverted})));
  EXPECT_FALSE(mesh::is_closed_surface(faces_where(unit_cube(), [](const Vec3& n) { return n.z() < 0.5; })));
}

TEST(ComputeMassProperties, WatertightSheetThatCannotBeIntegratedGetsVoxels) {
  // A triangle and its reverse: closed, but enclosing nothing, so the
  // integral fails; a flat mesh has no hull either.
  const mesh::TriMesh both{(models::Vertices(3, 3) << 0, 0, 0, 1, 0, 0, 0, 1, 0).finished(),
                           (models::Faces(2, 3) << 0, 1, 2, 0, 2, 1).finished()};
  ASSERT_TRUE(mesh::is_watertight(both));
  const MassProperties r = compute_mass_properties(part_of(both));
  EXPECT_EQ(r.method, "mirtich_voxelized");
  EXPECT_FALSE(r.watertight);
  EXPECT_GT(r.volume, 0.0);
}

TEST(ComputeMassProperties, PartWithoutTrianglesHasNoHullToFallTo) {
  models::PartMesh part = part_of(unit_cube());
  part.faces.reset();
  EXPECT_THROW(compute_mass_properties(part), mesh::MeshError);
}

TEST(ComputeMassProperties, NonFiniteVertexIsAnErrorNotACrash) {
  mesh::TriMesh broken = unit_cube();
  broken.vertices(7, 2) = std::numeric_limits<double>::infinity();
  EXPECT_THROW(compute_mass_properties(part_of(broken)), std::exception);
}

TEST(ComputeMassProperties, KeptWithinAMeasureScopeAndOnlyForTheSameInput) {
  // A part measured again inside a scope gets the kept answer, and the answer
  // is the one measured afresh; a change of anything the measure reads (the
  // arrays, the mass, the density) is another measure, and another part of
  // the same arrays shares the answer.
  const models::PartMesh cube = part_of(test_support::triangle_soup(unit_cube()));
  const MassProperties fresh = compute_mass_properties(cube);
  models::PartMesh moved = cube;
  moved.vertices.col(0).array() += 1.0;
  models::PartMesh denser = cube;
  denser.density = 5000.0;
  models::PartMesh weighed = cube;
  weighed.mass = 2.0;
  models::PartMesh twin = cube;
  twin.name = "q";
  const mesh::MeasureScope scope;
  const std::size_t before = mesh::kept_measure_count();
  EXPECT_EQ(compute_mass_properties(cube), fresh);
  const std::size_t kept = mesh::kept_measure_count();
  EXPECT_GT(kept, before);
  EXPECT_EQ(compute_mass_properties(cube), fresh);
  EXPECT_EQ(mesh::kept_measure_count(), kept);
  EXPECT_EQ(compute_mass_properties(twin), fresh);
  EXPECT_EQ(mesh::kept_measure_count(), kept);
  for (const models::PartMesh* other : {&moved, &denser, &weighed}) {
    const std::size_t was = mesh::kept_measure_count();
    const MassProperties kept_answer = compute_mass_properties(*other);
    EXPECT_GT(mesh::kept_measure_count(), was) << other->name;
    EXPECT_EQ(kept_answer, compute_mass_properties(*other));
  }
  EXPECT_NEAR(compute_mass_properties(moved).com.x(), fresh.com.x() + 1.0, 1e-9);
  EXPECT_NEAR(compute_mass_properties(denser).mass, fresh.mass * 5000.0 / 2700.0, 1e-9);
  EXPECT_EQ(compute_mass_properties(weighed).mass, 2.0);
  // Bad input is refused on every ask, not answered from the keep.
  models::PartMesh refused = cube;
  refused.density = -1.0;
  EXPECT_THROW(compute_mass_properties(refused), std::invalid_argument);
  EXPECT_THROW(compute_mass_properties(refused), std::invalid_argument);
}

TEST(ResolveMass, DensityRuleWithItsVolumeFloor) {
  struct Case {
    std::optional<double> density, mass;
    double volume, expected;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, 0.0, 2.7e-06}, Case{std::nullopt, std::nullopt, 1e-10, 2.7e-06},
                        Case{std::nullopt, std::nullopt, 1e-09, 2.7e-06}, Case{std::nullopt, std::nullopt, 2e-09, 5.4e-06},
                        Case{1000.0, std::nullopt, 0.5, 500.0}, Case{1000.0, 3.0, 0.5, 3.0},
                        Case{std::nullopt, 4.0, 0.0, 4.0}}) {
    SCOPED_TRACE(c.volume);
    EXPECT_NEAR(resolve_mass(part_of(unit_cube(), c.density, c.mass), c.volume), c.expected, 1e-15 + 1e-12 * c.expected);
  }
}

TEST(ResolveMass, RefusesMassesAndDensitiesThatAreNotPositive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {0.0, -1.0, nan, inf}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(resolve_mass(part_of(unit_cube(), std::nullopt, bad), 1.0), std::invalid_argument);
    EXPECT_THROW(resolve_mass(part_of(unit_cube(), bad), 1.0), std::invalid_argument);
    EXPECT_THROW(compute_mass_properties(part_of(unit_cube(), std::nullopt, bad)), std::invalid_argument);
  }
  try {
    resolve_mass(part_of(unit_cube(), std::nullopt, -2.0), 1.0);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'p' has an explicit mass of -2.0 kg"), std::string::npos) << e.what();
  }
}

TEST(IsPlausibleSolid, VolumeAgainstBoundingBox) {
  // A unit cube plus a degenerate face reaching out to (10, 10, far): the
  // face adds no volume but stretches the box to 100 * far.
  const auto stretched = [](double far) {
    mesh::TriMesh m = unit_cube();
    m.vertices.conservativeResize(9, 3);
    m.vertices.row(8) << 10.0, 10.0, far;
    m.faces.conservativeResize(13, 3);
    m.faces.row(12) << 0, 0, 8;
    return m;
  };
  mesh::TriMesh inside_out = unit_cube();
  mesh::invert(inside_out);
  mesh::TriMesh broken = unit_cube();
  broken.vertices(0, 0) = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    mesh::TriMesh m;
    bool expected;
  };
  for (const Case& c : {Case{"cube", unit_cube(), true}, Case{"inside out", inside_out, true},
                        Case{"exactly 1e-4", stretched(100.0), true}, Case{"just below", stretched(100.001), false},
                        Case{"flat", test_support::unit_square(), false}, Case{"nan", broken, false},
                        Case{"empty", mesh::TriMesh{}, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_plausible_solid(c.m), c.expected);
  }
}

TEST(MatrixToTensor, ReadsTheUpperTriangleWithSignsKept) {
  Eigen::Matrix3d m;
  m << 2.0, -0.1, -0.2, 9.0, 3.0, 0.3, 9.0, 9.0, 4.0;
  expect_tensor(matrix_to_tensor(m), (Eigen::Matrix3d() << 2.0, -0.1, -0.2, -0.1, 3.0, 0.3, -0.2, 0.3, 4.0).finished(),
                0.0);
}

TEST(MassPropertiesJson, RoundTripsInFieldOrder) {
  const MassProperties r = compute_mass_properties(part_of(unit_cube()));
  const Json j = r;
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"mass", "com", "inertia", "volume", "watertight", "method"}));
  EXPECT_EQ(j.get<MassProperties>(), r);
}

}  // namespace
}  // namespace vantorel::inertia
