/*
 * Checks both routes to a motion axis and the placeholder-limits test. Parts built from cylinder
 * faces alone exercise the fit, while meshes of a disc and a rod exercise the principal axes,
 * including the fallback from an unusable face. Joint limits are checked with a table of kinds and
 * bounds around the tolerance.
 */
#include "vantorel/parts/semantic_prior.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/prisms.h"

namespace vantorel::parts {
namespace {

using models::Vec3;

// The part gets no vertices, so the principal-axis route has nothing to offer and an axis can only
// come from the faces.
models::AssemblyPart with_cylinders(const std::vector<models::CylinderFeature>& cylinders) {
  models::AssemblyPart part;
  part.mesh.brep = models::BRepFeatures{cylinders, {}, {}};
  return part;
}

// The direction is passed on without normalising, which lets a row use length 2 and check that a
// unit axis comes back.
models::CylinderFeature face(const Vec3& dir, double area) { return {Vec3::Zero(), dir, 0.01, area}; }

TEST(DeriveAxis, FromCylinderFaces) {
  struct Case {
    const char* label;
    std::vector<models::CylinderFeature> faces;
    Vec3 expected;
  };
  // The dropped x face lies 90 degrees from the largest one, far beyond the 12 degree limit.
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
    // Stops the test here, because the next line dereferences the optional.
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
  // The sign on this route is whatever the principal-axis computation gives, so only the magnitude
  // is compared.
  EXPECT_NEAR(std::abs(axis->z()), 1.0, 1e-9);
  // A non-finite largest face leaves the B-Rep path; inertia decides.
  disc.mesh.brep = models::BRepFeatures{{face(Vec3(std::nan(""), 0, 1), 5.0)}, {}, {}};
  const auto fallback = derive_axis(disc);
  ASSERT_TRUE(fallback);
  EXPECT_NEAR(std::abs(fallback->z()), 1.0, 1e-9);
}

TEST(DeriveAxis, RodTakesADirectionAcrossIt) {
  models::AssemblyPart rod;
  const auto m = test_support::box_mesh(Vec3(1.0, 0.02, 0.03));
  rod.mesh.vertices = m.vertices;
  rod.mesh.faces = m.faces;
  rod.mesh.brep = models::BRepFeatures{};  // B-Rep features without a cylinder face
  const auto axis = derive_axis(rod);
  ASSERT_TRUE(axis);
  // Any direction across the rod passes; its long axis x, with an extent of 1.0 against 0.02 and
  // 0.03, must not be chosen.
  EXPECT_NEAR(axis->x(), 0.0, 1e-9);
  EXPECT_NEAR(axis->norm(), 1.0, 1e-12);
}

TEST(DeriveAxis, NothingToMeasure) {
  models::AssemblyPart bare;
  EXPECT_FALSE(derive_axis(bare));
  // Three vertices are one short of the minimum of 4.
  bare.mesh.vertices = models::Vertices::Zero(3, 3);
  EXPECT_FALSE(derive_axis(bare));
}

TEST(PlaceholderLimits, Table) {
  using models::JointKind;
  const double pi = REVOLUTE_PLACEHOLDER.second;
  struct Case {
    const char* label;
    JointKind kind;
    std::optional<std::pair<double, double>> limits;
    bool expected;
  };
  // The bound 3.1412 is about 0.0004 from pi and inside the tolerance of 0.001, while 3.14 is
  // about 0.0016 away and outside. Swapped bounds each miss by a full turn.
  const std::vector<Case> cases = {
      {"revolute, none", JointKind::REVOLUTE, std::nullopt, true},
      {"continuous, none", JointKind::CONTINUOUS, std::nullopt, true},
      {"prismatic, none", JointKind::PRISMATIC, std::nullopt, true},
      {"revolute, exact", JointKind::REVOLUTE, std::pair{-pi, pi}, true},
      {"revolute, 5 places", JointKind::REVOLUTE, std::pair{-3.14159, 3.14159}, true},
      {"revolute, just inside", JointKind::REVOLUTE, std::pair{-3.1412, 3.1412}, true},
      {"revolute, just outside", JointKind::REVOLUTE, std::pair{-3.14, 3.14}, false},
      {"revolute, real range", JointKind::REVOLUTE, std::pair{-3.1, 3.1}, false},
      {"revolute, swapped", JointKind::REVOLUTE, std::pair{pi, -pi}, false},
      {"prismatic, full turn in metres", JointKind::PRISMATIC, std::pair{-pi, pi}, true},
      {"prismatic, real stroke", JointKind::PRISMATIC, std::pair{-0.05, 0.05}, false},
      {"continuous, full turn", JointKind::CONTINUOUS, std::pair{-pi, pi}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    models::JointPrediction j;
    j.kind = c.kind;
    j.limits = c.limits;
    EXPECT_EQ(is_placeholder_limits(j), c.expected);
  }
}

}  // namespace
}  // namespace vantorel::parts
