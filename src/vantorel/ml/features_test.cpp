#include "vantorel/ml/features.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "test_support/meshes.h"
#include "test_support/prisms.h"

namespace vantorel::ml {
namespace {

using models::Vec3;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

models::AssemblyPart part_of(const mesh::TriMesh& m, const std::string& name = "part") {
  models::AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  return p;
}

mesh::TriMesh inverted(mesh::TriMesh m) {
  mesh::invert(m);
  return m;
}

models::CylinderFeature cylinder(const Vec3& origin, const Vec3& dir, double area = 1e-3) {
  models::CylinderFeature c;
  c.axis_origin = origin;
  c.axis_dir = dir;
  c.area = area;
  return c;
}

double value(const FeatureMap& map, std::string_view name) {
  for (const auto& [key, v] : map) {
    if (key == name) return v;
  }
  ADD_FAILURE() << "no feature " << name;
  return kNan;
}

TEST(PartFeatures, BoxValuesHoldForEitherWinding) {
  const mesh::TriMesh box = test_support::box_mesh(Vec3(2.0, 1.0, 0.5));
  for (const mesh::TriMesh& m : {box, inverted(box)}) {
    const FeatureMap f = part_features(part_of(m));
    ASSERT_EQ(f.size(), PART_FEATURE_NAMES.size());
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].first, PART_FEATURE_NAMES[i]);
    EXPECT_NEAR(f[0].second, 0.0, 1e-12);
    EXPECT_NEAR(f[1].second, std::pow(7.0, 1.5), 1e-9);
    EXPECT_NEAR(f[1].second, 18.520259, 1e-6);
    EXPECT_DOUBLE_EQ(f[2].second, 0.5);
    EXPECT_DOUBLE_EQ(f[3].second, 0.25);
    EXPECT_NEAR(f[4].second, 0.15, 1e-12);
    EXPECT_EQ(f[5].second, 0.0);
    EXPECT_EQ(f[6].second, 0.0);
  }
}

TEST(PartFeatures, FloorsAndGuardsOnDegenerateGeometry) {
  // An open patch in z = 0 has no signed volume; a point-collapsed soup has
  // neither area nor extent.
  const FeatureMap flat = part_features(part_of(test_support::unit_square()));
  EXPECT_DOUBLE_EQ(value(flat, "log_volume"), -20.72326583694641);
  EXPECT_NEAR(value(flat, "compactness"), 1.0 / 1e-9, 1e-3);
  EXPECT_EQ(value(flat, "extent_ratio_min"), 0.0);
  EXPECT_EQ(value(flat, "inertia_gap_min"), 0.0);

  mesh::TriMesh point = test_support::lone_triangle();
  point.vertices.setConstant(0.3);
  const FeatureMap collapsed = part_features(part_of(point));
  EXPECT_DOUBLE_EQ(value(collapsed, "log_volume"), -20.72326583694641);
  EXPECT_NEAR(value(collapsed, "compactness"), 3.1622777e-05, 1e-12);
  EXPECT_EQ(value(collapsed, "extent_ratio_mid"), 0.0);
  EXPECT_EQ(value(collapsed, "inertia_gap_min"), 0.0);

  const FeatureMap cube = part_features(part_of(test_support::box_mesh(Vec3::Constant(3.0))));
  EXPECT_NEAR(value(cube, "compactness"), std::pow(6.0, 1.5), 1e-9);
  EXPECT_NEAR(value(cube, "inertia_gap_min"), 0.0, 1e-12);

  models::AssemblyPart empty = part_of(mesh::TriMesh{});
  EXPECT_THROW(part_features(empty), mesh::MeshError);
}

TEST(PartFeatures, BrepCountsAndSafe) {
  models::AssemblyPart p = part_of(test_support::box_mesh());
  p.mesh.brep = models::BRepFeatures{};
  EXPECT_EQ(value(part_features(p), "num_cylinders"), 0.0);
  p.mesh.brep->cylinders.assign(3, cylinder(Vec3::Zero(), Vec3::UnitZ()));
  p.mesh.brep->planes.resize(10);
  const FeatureMap f = part_features(p);
  EXPECT_EQ(value(f, "num_cylinders"), 3.0);
  EXPECT_EQ(value(f, "num_planes"), 10.0);
  EXPECT_EQ(safe(std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(safe(kNan, 5.0), 5.0);
  EXPECT_EQ(safe(2.0), 2.0);
}

TEST(JointFeatures, ChildDescriptorsThenContactValues) {
  models::AssemblyPart child = part_of(test_support::box_mesh(Vec3(2.0, 1.0, 0.5)), "child");
  models::AssemblyPart parent = part_of(test_support::box_mesh(Vec3::Constant(5.0), Vec3(9, 9, 9)), "parent");
  const FeatureMap f = joint_features(parent, child, Vec3(1.0, 0.0, 0.0));
  ASSERT_EQ(f.size(), FEATURE_NAMES.size());
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].first, FEATURE_NAMES[i]);
  const FeatureMap own = part_features(child);
  for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(f[i].second, own[i].second) << own[i].first;
  EXPECT_NEAR(value(f, "interface_offset"), 0.8728716, 1e-7);
  EXPECT_NEAR(value(joint_features(parent, child, Vec3::Zero()), "interface_offset"), 0.0, 1e-12);
  EXPECT_EQ(value(joint_features(parent, child, Vec3(kNan, 0, 0)), "interface_offset"), 0.0);
  EXPECT_EQ(value(f, "max_cyl_area_frac"), 0.0);
  EXPECT_EQ(value(f, "coaxial_with_parent"), 0.0);
}

TEST(JointFeatures, LargestCylinderOverMeshArea) {
  // A 0.1 x 0.1 square patch doubled back on itself: 0.02 m^2 of triangles.
  mesh::TriMesh sheet = test_support::unit_square();
  sheet.vertices *= 0.1;
  const mesh::TriMesh both = mesh::concatenate(std::vector<mesh::TriMesh>{sheet, inverted(sheet)});
  models::AssemblyPart child = part_of(both);
  child.mesh.brep = models::BRepFeatures{};
  child.mesh.brep->cylinders = {cylinder(Vec3::Zero(), Vec3::UnitZ(), 0.002), cylinder(Vec3::Zero(), Vec3::UnitZ(), 0.005)};
  EXPECT_NEAR(value(joint_features(part_of(both), child, Vec3::Zero()), "max_cyl_area_frac"), 0.25, 1e-12);
}

TEST(JointFeatures, CoaxialTable) {
  const double tilt6 = 6.0 * M_PI / 180.0;
  const double tilt4 = 4.0 * M_PI / 180.0;
  struct Case {
    const char* what;
    models::CylinderFeature child;
    models::CylinderFeature parent;
    double expected;
  };
  const Case cases[] = {
      {"antiparallel within 3 mm", cylinder(Vec3::Zero(), Vec3::UnitZ()), cylinder(Vec3(0.003, 0, 0.5), -Vec3::UnitZ()), 1.0},
      {"6 mm off the line", cylinder(Vec3::Zero(), Vec3::UnitZ()), cylinder(Vec3(0.006, 0, 0.5), -Vec3::UnitZ()), 0.0},
      {"exactly 5 mm", cylinder(Vec3::Zero(), Vec3::UnitZ()), cylinder(Vec3(0.005, 0, 0.5), Vec3::UnitZ()), 1.0},
      {"tilted 6 degrees", cylinder(Vec3::Zero(), Vec3::UnitZ()),
       cylinder(Vec3(0.003, 0, 0.5), Vec3(std::sin(tilt6), 0, std::cos(tilt6))), 0.0},
      {"parent tilted 4 degrees, origin near the child's line", cylinder(Vec3::Zero(), Vec3::UnitZ()),
       cylinder(Vec3(0.004, 0, 1.0), Vec3(std::sin(tilt4), 0, std::cos(tilt4))), 1.0},
      {"the same pair with roles exchanged", cylinder(Vec3(0.004, 0, 1.0), Vec3(std::sin(tilt4), 0, std::cos(tilt4))),
       cylinder(Vec3::Zero(), Vec3::UnitZ()), 0.0},
  };
  for (const Case& c : cases) {
    models::AssemblyPart child = part_of(test_support::box_mesh(), "child");
    models::AssemblyPart parent = part_of(test_support::box_mesh(), "parent");
    child.mesh.brep = models::BRepFeatures{};
    parent.mesh.brep = models::BRepFeatures{};
    // A non-matching first pair shows the search goes on past it.
    child.mesh.brep->cylinders = {cylinder(Vec3(5, 5, 5), Vec3::UnitX()), c.child};
    parent.mesh.brep->cylinders = {cylinder(Vec3(7, 7, 7), Vec3::UnitY()), c.parent};
    EXPECT_EQ(value(joint_features(parent, child, Vec3::Zero()), "coaxial_with_parent"), c.expected) << c.what;
    parent.mesh.brep->cylinders.clear();
    EXPECT_EQ(value(joint_features(parent, child, Vec3::Zero()), "coaxial_with_parent"), 0.0) << c.what;
  }
}

std::array<float, 3> axis_of(const mesh::TriMesh& m) { return candidate_axis(part_of(m)); }

TEST(CandidateAxis, LongBoxTubeAndDegenerateCases) {
  const mesh::TriMesh along_x = test_support::box_mesh(Vec3(4.0, 1.0, 1.0));
  for (const mesh::TriMesh& m : {along_x, inverted(along_x)}) {
    const auto a = axis_of(m);
    EXPECT_NEAR(a[0], 0.75F, 1e-6);
    EXPECT_NEAR(a[1], 0.0F, 1e-6);
    EXPECT_NEAR(a[2], 0.0F, 1e-6);
  }
  const auto z = axis_of(test_support::box_mesh(Vec3(1.0, 1.0, 4.0)));
  EXPECT_NEAR(z[2], 0.75F, 1e-6);

  // The side faces of a hexagonal prism without its caps.
  const mesh::TriMesh prism = test_support::polygon_prism(test_support::regular_polygon(6, 1.0), 3.0);
  mesh::TriMesh tube = prism;
  std::vector<mesh::Index> sides;
  const mesh::Vertices normals = mesh::face_normals(prism);
  for (mesh::Index f = 0; f < prism.num_faces(); ++f) {
    if (std::abs(normals(f, 2)) < 0.5) sides.push_back(f);
  }
  tube = mesh::submesh(prism, sides);
  const auto t = axis_of(tube);
  EXPECT_NEAR(t[2], 1.0F, 1e-6);
  EXPECT_NEAR(std::hypot(t[0], t[1]), 0.0F, 1e-6);

  const auto cube = axis_of(test_support::box_mesh());
  EXPECT_LT(std::hypot(cube[0], cube[1], cube[2]), 1e-7);

  mesh::TriMesh two = along_x;
  two.faces.conservativeResize(2, 3);
  mesh::TriMesh nan_box = along_x;
  nan_box.vertices(0, 0) = kNan;
  mesh::TriMesh flat = along_x;
  flat.vertices.setZero();
  for (const mesh::TriMesh& m : {two, nan_box, flat}) {
    const auto a = axis_of(m);
    EXPECT_EQ(a[0], 0.0F);
    EXPECT_EQ(a[1], 0.0F);
    EXPECT_EQ(a[2], 0.0F);
  }
}

TEST(EdgeFeatures, SymmetricDistanceRatioAndFastenerFlag) {
  const models::AssemblyPart a = part_of(test_support::box_mesh(), "bracket");
  const models::AssemblyPart b = part_of(test_support::box_mesh(Vec3::Ones(), Vec3(2, 0, 0)), "plate");
  const models::AssemblyPart big = part_of(inverted(test_support::box_mesh(Vec3::Constant(2.0))), "housing");
  const models::AssemblyPart screw = part_of(test_support::box_mesh(), "M3x8 screw");
  struct Case {
    const models::AssemblyPart& x;
    const models::AssemblyPart& y;
    std::array<double, 3> expected;
  };
  const Case cases[] = {
      {a, a, {0.0, 1.0, 0.0}},
      {a, b, {1.1547005383792517, 1.0, 0.0}},
      {a, big, {0.0, 0.125, 0.0}},
      {a, screw, {0.0, 1.0, 1.0}},
  };
  for (const Case& c : cases) {
    for (const auto& [p, q] : {std::pair(&c.x, &c.y), std::pair(&c.y, &c.x)}) {
      const auto e = edge_features(*p, *q);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(e[k], c.expected[k], 1e-12) << p->mesh.name << " / " << q->mesh.name;
    }
  }
  mesh::TriMesh point = test_support::lone_triangle();
  point.vertices.setZero();
  EXPECT_NEAR(edge_features(a, part_of(point))[1], 1e-9, 1e-20);
}

}  // namespace
}  // namespace vantorel::ml
