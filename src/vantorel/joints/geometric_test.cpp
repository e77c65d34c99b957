#include "vantorel/joints/geometric.h"

#include <cmath>
#include <numbers>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/joints/limits.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::joints {
namespace {

using mesh::TriMesh;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

Eigen::Isometry3d at(const Vec3& t) { return Eigen::Isometry3d(Eigen::Translation3d(t)); }

// A washer: a solid of revolution about Z, small in area for its size.
TriMesh washer() { return test_support::tube_mesh(0.7, 1.0, 0.1, 96); }

// A link seen only as points (a mesh without faces: its vertices stand in
// for every sample): a ring of 72 points every 5 degrees round the contact
// point and a bar of 256 points beside it. The neighbourhood is exactly the
// ring, so the local test is free of sampling noise.
TriMesh ring_on_a_bar() {
  TriMesh m;
  m.vertices.resize(328, 3);
  for (int i = 0; i < 72; ++i) {
    const double t = 2.0 * std::numbers::pi * i / 72;
    m.vertices.row(i) << std::cos(t), std::sin(t), 0.0;
  }
  for (int i = 0; i < 256; ++i) m.vertices.row(72 + i) << 2.0 + 0.01 * i, 0.2, 0.0;
  return m;
}

TEST(ClassifyJoint, FourOutcomes) {
  struct Case {
    const char* name;
    const char* child_name;
    TriMesh mesh;
    Vec3 contact;
    JointKind kind;
    const char* source;
  };
  const Case cases[] = {
      {"linear name on a perfect solid of revolution", "Piston", washer(), Vec3(0.85, 0, 0), JointKind::FIXED,
       "geometric:fixed-linear-body"},
      // A modeller's default name says the shape, not a ram: the shape decides.
      {"primitive's default name on a solid of revolution", "Cylinder_004_2", washer(), Vec3(0.85, 0.0, 0.3),
       JointKind::REVOLUTE, "geometric:whole-symmetry"},
      {"washer", "Washer plate", washer(), Vec3(0.85, 0.0, 0.3), JointKind::REVOLUTE, "geometric:whole-symmetry"},
      {"ring on a bar", "Arm", ring_on_a_bar(), Vec3::Zero(), JointKind::REVOLUTE, "geometric:local-circularity"},
      {"cube", "Block", test_support::box_mesh(Vec3(1, 1, 1)), Vec3(0.5, 0.1, 0.2), JointKind::FIXED,
       "geometric:fixed-default"},
      {"L-bracket at its corner", "Bracket", test_support::l_bracket_mesh(1.0, 0.2, 0.1), Vec3(0, 0, 0.05),
       JointKind::FIXED, "geometric:fixed-default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JointPrediction pred = classify_joint("Base", c.child_name, c.mesh, c.contact, 10.0);
    EXPECT_EQ(pred.parent, "Base");
    EXPECT_EQ(pred.child, c.child_name);
    EXPECT_EQ(pred.kind, c.kind);
    EXPECT_EQ(pred.source, c.source);
    if (c.kind == JointKind::FIXED) {
      EXPECT_EQ(pred.confidence, 0.5);
      EXPECT_FALSE(pred.axis);
      EXPECT_FALSE(pred.limits);
      EXPECT_EQ(pred.origin_xyz, c.contact);
    } else {
      ASSERT_TRUE(pred.axis);
      EXPECT_NEAR(std::abs(pred.axis->z()), 1.0, 1e-3);
      EXPECT_EQ(pred.limits, kRevoluteDefaultLimits);
      EXPECT_GE(pred.confidence, 0.5);
      EXPECT_LE(pred.confidence, 0.95);
      // The hinge is the contact point's foot on the axis line, near the Z axis.
      EXPECT_LT(pred.origin_xyz.head<2>().norm(), 0.02);
      EXPECT_NEAR(pred.origin_xyz.z(), c.contact.z(), 0.02);
    }
    EXPECT_EQ(pred.origin_rpy, Vec3::Zero());
    EXPECT_FALSE(pred.is_loop);
    EXPECT_FALSE(pred.actuated);
  }
}

TEST(ClassifyJoint, ConfidenceFormulas) {
  const TriMesh w = washer();
  const JointPrediction whole = classify_joint("Base", "Washer", w, Vec3(0.85, 0, 0));
  const auto candidate = detail::whole_part_axis(w);
  ASSERT_TRUE(candidate);
  EXPECT_DOUBLE_EQ(whole.confidence, std::clamp(0.6 + 0.35 * candidate->moment_score, 0.5, 0.95));

  const TriMesh arm = ring_on_a_bar();
  const JointPrediction local = classify_joint("Base", "Arm", arm, Vec3::Zero());
  const detail::SurfaceTree tree = detail::surface_tree(arm);
  const auto neighbourhood = detail::local_axis(arm, Vec3::Zero(), tree);
  ASSERT_TRUE(neighbourhood);
  EXPECT_DOUBLE_EQ(local.confidence, 0.55 + 0.35 * (1.0 - neighbourhood->cv / kLocalCvTol));
  EXPECT_EQ(*local.axis, neighbourhood->axis);
}

TEST(ClassifyJoint, SameInputSameJoint) {
  const TriMesh arm = ring_on_a_bar();
  EXPECT_EQ(classify_joint("Base", "Arm", arm, Vec3::Zero(), 5.0),
            classify_joint("Base", "Arm", arm, Vec3::Zero(), 5.0));
  const TriMesh w = washer();
  EXPECT_EQ(classify_joint("Base", "W", w, Vec3(1, 0, 0)), classify_joint("Base", "W", w, Vec3(1, 0, 0)));
}

TriMesh pin() { return test_support::cylinder_mesh(0.05, 1.0, 64); }

TEST(ClassifyJoint, OneChildShapeServesEveryContact) {
  // A part that is the child of several contacts (its tree edge and its
  // loops) is measured once; each contact still gets its own joint.
  struct Case {
    const char* child_name;
    TriMesh mesh;
  };
  const Case cases[] = {{"Washer", washer()}, {"Arm", ring_on_a_bar()}, {"Pin", pin()}, {"Slider", washer()}};
  const Vec3 contacts[] = {Vec3::Zero(), Vec3(0.85, 0, 0.3), Vec3(0.3, -0.2, 0.5), Vec3(0, 0, 0.45)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child_name);
    const ChildShape shape(c.child_name, c.mesh, 10.0);
    for (const Vec3& at : contacts) {
      EXPECT_EQ(shape.classify("Frame", c.child_name, at), classify_joint("Frame", c.child_name, c.mesh, at, 10.0));
      EXPECT_EQ(shape.classify("Plate", c.child_name, at).parent, "Plate");
    }
  }
}

TEST(ClassifyJoint, HingeIsTheContactsFootOnTheAxis) {
  const TriMesh w = test_support::transformed(washer(), at(Vec3(5, 6, 7)));
  const JointPrediction off_axis = classify_joint("Base", "W", w, Vec3(5.9, 6.0, 7.04));
  ASSERT_EQ(off_axis.source, "geometric:whole-symmetry");
  const Vec3 com = mesh::mass_properties_lenient(w).center_mass;
  const Vec3 axis = *off_axis.axis;
  EXPECT_TRUE(off_axis.origin_xyz.isApprox(com + (Vec3(5.9, 6.0, 7.04) - com).dot(axis) * axis, 1e-12));
  const JointPrediction on_axis = classify_joint("Base", "W", w, com + 0.2 * axis);
  EXPECT_TRUE(on_axis.origin_xyz.isApprox(com + 0.2 * axis, 1e-12));
}

// A pin 10 diameters long and far smaller than the assembly.

TEST(ClassifyJoint, ShaftSuppressionNeedsTheAssemblyScale) {
  const TriMesh p = pin();
  const Vec3 contact(0.05, 0.0, 0.3);
  for (const std::optional<double> diag : {std::optional<double>(), std::optional<double>(0.0),
                                           std::optional<double>(-1.0)}) {
    EXPECT_EQ(classify_joint("Base", "Pin", p, contact, diag).source, "geometric:whole-symmetry");
  }
  // Within a 10 m assembly the pin is hardware: the whole-part reading is
  // withheld and its contact neighbourhood, one side of the pin, is not a ring.
  EXPECT_EQ(classify_joint("Base", "Pin", p, contact, 10.0).source, "geometric:fixed-default");
  // The same pin in a 2 m assembly is a real link (diameter 0.1 > 0.04 x 2).
  EXPECT_EQ(classify_joint("Base", "Pin", p, contact, 2.0).source, "geometric:whole-symmetry");
}

TEST(ClassifyJoint, ShaftLikeBoundsAreStrict) {
  // Eight vertices of a square bar along Z: diameter is twice the largest
  // distance from the axis through the vertex mean.
  auto bar = [](double half_width, double length) {
    TriMesh m;
    m.vertices.resize(8, 3);
    for (int i = 0; i < 8; ++i) {
      m.vertices.row(i) << ((i & 1) ? half_width : -half_width), ((i & 2) ? half_width : -half_width),
          ((i & 4) ? length / 2 : -length / 2);
    }
    return m;
  };
  // half_width 0.5 / sqrt(2) puts the corners at radius 0.5: diameter 1.
  const double hw = 0.5 / std::sqrt(2.0);
  const double diameter = 2.0 * std::sqrt(2.0 * hw * hw);
  struct Case {
    const char* name;
    TriMesh mesh;
    Vec3 axis;
    std::optional<double> diag;
    bool expected;
  };
  const Case cases[] = {
      {"elongated and small", bar(hw, 3.0 * diameter), Vec3(0, 0, 1), 100.0, true},
      {"aspect exactly 2.2", bar(hw, 2.2 * diameter), Vec3(0, 0, 1), 100.0, false},
      {"diameter exactly 0.04 of the diagonal", bar(hw, 3.0 * diameter), Vec3(0, 0, 1), diameter / 0.04, false},
      {"no assembly diagonal", bar(hw, 3.0 * diameter), Vec3(0, 0, 1), std::nullopt, false},
      {"tiny axis", bar(hw, 3.0 * diameter), Vec3(0, 0, 1e-10), 100.0, false},
      {"three vertices", TriMesh{Eigen::Matrix<double, 3, 3, Eigen::RowMajor>::Identity(), mesh::Faces(0, 3)},
       Vec3(0, 0, 1), 100.0, false},
      {"zero diameter", bar(0.0, 1.0), Vec3(0, 0, 1), 100.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::is_shaft_like(c.mesh, c.axis, c.diag), c.expected);
  }
}

TEST(ClassifyJoint, RevolutePredictionClampsAndHinges) {
  const Vec3 axis(0, 0, -1);
  const auto low = detail::revolute_prediction("P", "C", axis, Vec3(1, 1, 0), Vec3(2, 1, 5), 0.3, "geometric:x");
  EXPECT_EQ(low.confidence, 0.5);
  EXPECT_EQ(low.origin_xyz, Vec3(1, 1, 5));
  EXPECT_EQ(*low.axis, axis);
  EXPECT_EQ(low.kind, JointKind::REVOLUTE);
  EXPECT_EQ(low.source, "geometric:x");
  EXPECT_EQ(detail::revolute_prediction("P", "C", axis, Vec3::Zero(), Vec3::Zero(), 1.2, "s").confidence, 0.95);
  EXPECT_EQ(detail::revolute_prediction("P", "C", axis, Vec3::Zero(), Vec3::Zero(), 0.7, "s").confidence, 0.7);
}

}  // namespace
}  // namespace vantorel::joints
