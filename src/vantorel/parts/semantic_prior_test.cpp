#include "vantorel/parts/semantic_prior.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_support/prisms.h"

namespace vantorel::parts {
namespace {

using models::Vec3;

models::AssemblyPart with_cylinders(const std::vector<models::CylinderFeature>& cylinders) {
  models::AssemblyPart part;
  part.mesh.brep = models::BRepFeatures{cylinders, {}, {}};
  return part;
}

models::CylinderFeature face(const Vec3& dir, double area) { return {Vec3::Zero(), dir, 0.01, area}; }

TEST(DeriveAxis, FromCylinderFaces) {
  struct Case {
    const char* label;
    std::vector<models::CylinderFeature> faces;
    Vec3 expected;
  };
  const std::vector<Case> cases = {
      {"one face", {face(Vec3(0, 0, 2), 1.0)}, Vec3(0, 0, 1)},
      {"sign of the larger", {face(Vec3(0, 0, 1), 2.0), face(Vec3(0, 0, -1), 1.0)}, Vec3(0, 0, 1)},
      {"larger stored negative", {face(Vec3(0, 0, -1), 2.0), face(Vec3(0, 0, 1), 1.0)}, Vec3(0, 0, -1)},
      {"x face dropped", {face(Vec3(0, 0, 1), 2.0), face(Vec3(1, 0, 0), 1.0)}, Vec3(0, 0, 1)},
      {"equal areas: first sets the sign", {face(Vec3(0, 0, -1), 1.0), face(Vec3(0, 0, 1), 1.0)}, Vec3(0, 0, -1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto axis = derive_axis(with_cylinders(c.faces));
    ASSERT_TRUE(axis);
    EXPECT_TRUE(axis->isApprox(c.expected, 1e-12));
  }
}

TEST(DeriveAxis, InertialPathForThinParts) {
  // A flat disc 0.2 m across and 0.01 m thick without B-Rep features.
  models::AssemblyPart disc;
  const auto m = test_support::polygon_prism(test_support::regular_polygon(48, 0.1), 0.01);
  disc.mesh.vertices = m.vertices;
  disc.mesh.faces = m.faces;
  const auto axis = derive_axis(disc);
  ASSERT_TRUE(axis);
  EXPECT_NEAR(std::abs(axis->z()), 1.0, 1e-9);
  // A non-finite largest face leaves the B-Rep path; inertia decides.
  disc.mesh.brep = models::BRepFeatures{{face(Vec3(std::nan(""), 0, 1), 5.0)}, {}, {}};
  const auto fallback = derive_axis(disc);
  ASSERT_TRUE(fallback);
  EXPECT_NEAR(std::abs(fallback->z()), 1.0, 1e-9);
}

TEST(DeriveAxis, NothingToMeasure) {
  models::AssemblyPart bare;
  EXPECT_FALSE(derive_axis(bare));
  bare.mesh.vertices = models::Vertices::Zero(3, 3);
  EXPECT_FALSE(derive_axis(bare));
}

}  // namespace
}  // namespace vantorel::parts
