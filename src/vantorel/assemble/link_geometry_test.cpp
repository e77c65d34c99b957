#include "vantorel/assemble/link_geometry.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/assemble/fixtures_test.h"

namespace vantorel::assemble {
namespace {

using testing::box_part;
using testing::link_named;
using Geometry = engine::RobotBuilder::Geometry;

TEST(PrimGeometry, FloorsEveryDimensionAndIgnoresExtraOnes) {
  struct Case {
    std::string shape;
    std::vector<double> dims;
    Geometry want;
  };
  const Case cases[] = {
      {"box", {0.05, 0.0, -1.0}, engine::box(0.05, 0.0002, 0.0002)},
      {"box", {0.1, 0.0001, 0.3}, engine::box(0.1, 0.0002, 0.3)},
      {"cylinder", {0.02, 0.5, 9.0}, engine::cylinder(0.02, 0.5)},
      {"sphere", {0.0, 7.0}, engine::sphere(0.0002)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    EXPECT_EQ(prim_geometry({.shape = c.shape, .dims = c.dims}), c.want);
  }
}

TEST(PrimGeometry, UnknownShapesAreRefusedWithTheShapeQuoted) {
  const std::pair<std::string, std::string> cases[] = {{"Box", "unknown primitive shape: 'Box'"},
                                                       {"capsule", "unknown primitive shape: 'capsule'"},
                                                       {"it's", "unknown primitive shape: \"it's\""}};
  for (const auto& [shape, message] : cases) {
    try {
      prim_geometry({.shape = shape, .dims = {1.0, 1.0, 1.0}});
      ADD_FAILURE() << shape << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_THROW(prim_geometry({.shape = "box", .dims = {1.0, 1.0}}), std::invalid_argument);
}

struct GeometryFixture : ::testing::Test {
  test_support::TempDir tmp;
  std::vector<Json> rows;
  Services services = testing::fake_services();

  // The link "L" under root "P" with `part`'s body at frame origin `fo`.
  engine::RobotBuilder::Link attach(models::AssemblyPart& part, const Vec3& fo, std::vector<Json>* warnings) {
    engine::RobotBuilder rb("t");
    rb.link("P").root();
    LinkBuilder lb = rb.link("L", "P");
    GeometryStep(tmp.path(), true, warnings, services)(lb, part.mesh, "L", fo);
    lb.fixed({.name = "j_L"});
    lb.commit();
    return link_named(rb, "L");
  }
};

TEST_F(GeometryFixture, OriginsAreWorldPositionsMinusTheFrame) {
  models::AssemblyPart part = box_part("L", {1.0, 2.0, 0.5});
  part.mesh.color = models::Rgba{1, 0, 0, 1};
  part.mesh.collision_primitives = {
      {.shape = "box", .dims = {0.1, 0.1, 0.1}, .xyz = {1.0, 2.0, 0.5}, .rpy = {0.1, 0, 0}}};
  const auto link = attach(part, {1.0, 0.0, 0.0}, nullptr);
  ASSERT_EQ(link.visuals.size(), 1u);
  EXPECT_EQ(link.visuals[0].origin.xyz, Vec3(-1.0, 0.0, 0.0));
  EXPECT_FALSE(link.visuals[0].origin.rpy.has_value());
  EXPECT_FALSE(link.visuals[0].name.has_value());
  EXPECT_EQ(link.visuals[0].material->name, "mat_ff0000ff");
  EXPECT_EQ(link.visuals[0].geometry, engine::mesh("meshes/L_visual.stl"));
  ASSERT_EQ(link.collisions.size(), 1u);
  EXPECT_EQ(link.collisions[0].origin.xyz, Vec3(0.0, 2.0, 0.5));
  EXPECT_EQ(link.collisions[0].origin.rpy, Vec3(0.1, 0, 0));
  ASSERT_TRUE(link.inertial.has_value());
  EXPECT_EQ(link.inertial->mass, 2.0);
  EXPECT_TRUE(link.inertial->origin.xyz.isApprox(Vec3(0.0, 2.0, 0.5)));
  EXPECT_EQ(link.inertial->inertia, engine::InertiaTensor({.ixx = 1e-3, .iyy = 2e-3, .izz = 3e-3}));
}

TEST_F(GeometryFixture, CollisionPrecedence) {
  struct Case {
    bool prims, paths;
    std::size_t count;
    std::optional<Geometry> first;
  };
  const Case cases[] = {{true, true, 1, engine::sphere(0.05)},
                        {false, true, 2, engine::mesh("meshes/L_collision_000.stl")},
                        {false, false, 0, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prims) + std::to_string(c.paths));
    models::AssemblyPart part = box_part("L");
    if (c.prims) part.mesh.collision_primitives = {{.shape = "sphere", .dims = {0.05}}};
    if (c.paths) part.mesh.collision_paths = {"/x/L_collision_000.stl", "/y/L_collision_001.stl"};
    const auto link = attach(part, {0.0, 0.0, 1.0}, nullptr);
    ASSERT_EQ(link.collisions.size(), c.count);
    if (c.first) {
      EXPECT_EQ(link.collisions[0].geometry, *c.first);
    }
    if (c.paths && !c.prims) {
      EXPECT_EQ(link.collisions[0].origin.xyz, Vec3(0.0, 0.0, -1.0));
      EXPECT_FALSE(link.collisions[0].origin.rpy.has_value());
    }
  }
}

TEST_F(GeometryFixture, MergedLinkGetsOneNamedVisualPerSolid) {
  models::AssemblyPart part = box_part("L");
  part.mesh.color = models::Rgba{1, 0, 0, 1};
  const auto& v = part.mesh.vertices;
  const auto& f = *part.mesh.faces;
  part.mesh.visual_components = {
      {"Bolt", v, f, std::nullopt}, {"Plate", v, f, models::Rgba{0, 1, 0, 1}}, {"", v, f, std::nullopt}};
  const auto link = attach(part, Vec3::Zero(), nullptr);
  ASSERT_EQ(link.visuals.size(), 3u);
  EXPECT_EQ(link.visuals[0].name, "Bolt");
  EXPECT_EQ(link.visuals[0].material->name, "mat_ff0000ff");
  EXPECT_EQ(link.visuals[1].material->name, "mat_00ff00ff");
  EXPECT_EQ(link.visuals[2].geometry, engine::mesh("meshes/L_v2_part_visual.stl"));
}

TEST_F(GeometryFixture, InertiaRowsForApproximatedMethodsOnly) {
  struct Case {
    std::string method;
    double volume;
    bool flat;
    Json fill;  // null when no row is expected to carry one
    bool row;
  };
  // The box part is 0.1 m on a side: 1e-3 m^3.
  const Case cases[] = {{"mirtich", 5e-4, false, nullptr, false},
                        {"mirtich_repaired", 5e-4, false, 0.5, true},
                        {"mirtich_voxelized", 5e-4, false, 0.5, true},
                        {"hull_fallback", 2e-3, false, 1.0, true},
                        {"hull_fallback", 5e-4, true, nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    services.mass_properties = [&](const models::PartMesh& p) {
      LinkMass m = testing::centroid_mass(p);
      m.method = c.method;
      m.volume = c.volume;
      return m;
    };
    models::AssemblyPart part = box_part("L");
    if (c.flat) part.mesh.vertices.col(2).setZero();
    rows = {Json("kept")};
    attach(part, Vec3::Zero(), &rows);
    ASSERT_EQ(rows.size(), c.row ? 2u : 1u);
    EXPECT_EQ(rows[0], "kept");
    if (!c.row) continue;
    const Json& row = rows[1];
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row.begin().key(), "name");
    EXPECT_EQ(row["name"], "L");
    EXPECT_EQ(row["method"], c.method);
    EXPECT_EQ(row["mass_kg"], 2.0);
    if (c.fill.is_null()) {
      EXPECT_TRUE(row["bbox_fill_fraction"].is_null());
    } else {
      EXPECT_NEAR(row["bbox_fill_fraction"].get<double>(), c.fill.get<double>(), 1e-12);
    }
  }
  // Without a list nothing is recorded and nothing fails.
  services.mass_properties = [](const models::PartMesh& p) {
    LinkMass m = testing::centroid_mass(p);
    m.method = "hull_fallback";
    return m;
  };
  models::AssemblyPart part = box_part("L");
  EXPECT_NO_THROW(attach(part, Vec3::Zero(), nullptr));
}

TEST(DefaultServices, MassPropertiesOfClosedBoxAtDensityOrExplicitMass) {
  models::AssemblyPart part = box_part("b", {1.0, 0.0, 0.0}, {0.1, 0.2, 0.3});
  LinkMass m = default_services().mass_properties(part.mesh);
  EXPECT_EQ(m.method, "mirtich");
  EXPECT_NEAR(m.volume, 0.006, 1e-12);
  EXPECT_NEAR(m.mass, 0.006 * 2700.0, 1e-9);
  EXPECT_TRUE(m.com.isApprox(Vec3(1.0, 0.0, 0.0)));
  EXPECT_NEAR(m.inertia.ixx(), m.mass * (0.04 + 0.09) / 12.0, 1e-9);
  part.mesh.mass = 3.0;
  EXPECT_EQ(default_services().mass_properties(part.mesh).mass, 3.0);
  // A flat open sheet still gives a physical inertial.
  part.mesh.mass.reset();
  part.mesh.vertices.col(2).setZero();
  m = default_services().mass_properties(part.mesh);
  EXPECT_NE(m.method, "mirtich");
  EXPECT_GT(m.mass, 0.0);
}

}  // namespace
}  // namespace vantorel::assemble
