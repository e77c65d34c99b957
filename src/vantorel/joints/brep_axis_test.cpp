/*
 * Builds small synthetic parts, each a mesh plus a hand-written list of cylinder and plane faces,
 * and checks which joint classify_brep reads from a parent, a child and a contact point. The first
 * group pins the order in which its rules win: each case is shaped so that the rule under test is
 * told apart by its source text and confidence. The second group calls the detail functions
 * directly with one face, to check axis direction, hinge origin, limits and distances without the
 * rules around them. Lengths are in metres, so 0.005 is 5 mm.
 */
#include "vantorel/joints/brep_axis.h"

#include <cmath>
#include <numbers>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/joints/limits.h"

namespace vantorel::joints {
namespace {

using models::AssemblyPart;
using models::CylinderFeature;
using models::JointKind;
using models::PlaneFeature;
using models::Vec3;
using test_support::make_part;

constexpr double kDeg = std::numbers::pi / 180.0;

// The direction is a unit vector, so tests that need normalising build their face by hand. The
// origin only has to be some point on the axis line, and the area is the weight by which rival
// faces are ranked.
CylinderFeature z_cyl(double radius, double area, Vec3 origin = Vec3::Zero()) {
  return {origin, Vec3(0, 0, 1), radius, area};
}

// Even with both lists empty the result is a feature set that is present. A test for a part with
// no features has to reset `mesh.brep` instead.
models::BRepFeatures brep(std::vector<CylinderFeature> cylinders, std::vector<PlaneFeature> planes = {}) {
  models::BRepFeatures f;
  f.cylinders = std::move(cylinders);
  f.planes = std::move(planes);
  return f;
}

// A shaft of radius 5 mm along Z, `length` long, centred on `at`.
AssemblyPart shaft(const std::string& name, double length, std::vector<CylinderFeature> cylinders,
                   Vec3 at = Vec3::Zero()) {
  // Only the mesh is moved by `at`; the faces are taken as given. The mesh also stays at 5 mm
  // whatever radii `cylinders` lists, so a test can put an 8 mm face on this shaft.
  const auto m = test_support::transformed(test_support::cylinder_mesh(0.005, length, 48),
                                           Eigen::Isometry3d(Eigen::Translation3d(at)));
  return make_part(name, m, brep(std::move(cylinders)));
}

// A housing around the Z axis, `length` long.
AssemblyPart housing(const std::string& name, double length, std::vector<CylinderFeature> cylinders) {
  // The bore that a test is about is the radius in `cylinders`; the tube's own numbers stay the
  // same in every test.
  return make_part(name, test_support::tube_mesh(0.006, 0.02, length, 48), brep(std::move(cylinders)));
}

// The tolerance is an absolute distance between the two points. A NaN component makes the
// comparison false, so it fails the check and cannot slip through.
void expect_vec(const Vec3& got, const Vec3& want, double tol = 1e-9) {
  EXPECT_TRUE((got - want).norm() <= tol) << "got " << got.transpose() << ", want " << want.transpose();
}

// The confidence is compared exactly, without tolerance, so it must be the same literal that the
// rule returns.
struct Expect {
  JointKind kind;
  double confidence;
  const char* source;
};

void expect_pred(const std::optional<models::JointPrediction>& pred, const Expect& e) {
  ASSERT_TRUE(pred);
  EXPECT_EQ(pred->kind, e.kind);
  EXPECT_EQ(pred->confidence, e.confidence);
  EXPECT_EQ(pred->source, e.source);
}

// Dropped square onto the Z axis this point becomes (0, 0, 0.004), the hinge origin that the
// revolute cases expect.
const Vec3 kOnShaft(0.005, 0.0, 0.004);  // on the shaft's surface

// The reset removes the child's feature set altogether, while the parent keeps a bore that would
// fit. The second call adds a NaN contact point: the answer must still be "no joint".
TEST(ClassifyBrep, NothingWithoutChildFeatures) {
  AssemblyPart child = shaft("Shaft", 0.04, {});
  child.mesh.brep.reset();
  const AssemblyPart parent = housing("Housing", 0.02, {z_cyl(0.0055, 1.0)});
  EXPECT_FALSE(classify_brep(parent, child, kOnShaft));
  EXPECT_FALSE(classify_brep(parent, child, Vec3(std::nan(""), 0, 0)));
}

// The clearance is 0.5 mm in radius, 5.5 against 5. The expected origin is not the contact point
// itself but its projection on the shared axis, which drops the 5 mm in x and keeps z = 0.004.
TEST(ClassifyBrep, RunningFitIsACoaxialPair) {
  const AssemblyPart child = shaft("Shaft", 0.04, {z_cyl(0.005, 1e-3)});
  const AssemblyPart parent = housing("Housing", 0.02, {z_cyl(0.0055, 1e-3)});
  const auto pred = classify_brep(parent, child, kOnShaft);
  expect_pred(pred, {JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"});
  expect_vec(*pred->axis, Vec3(0, 0, 1));
  expect_vec(pred->origin_xyz, Vec3(0, 0, 0.004));
  EXPECT_EQ(pred->limits, kRevoluteDefaultLimits);
  EXPECT_EQ(pred->parent, "Housing");
  EXPECT_EQ(pred->child, "Shaft");
}

// The pressed pair has 10,000 times the face area of the running pair, 1.0 against 1e-4, so a
// choice made by area alone across both kinds of fit would fail here.
TEST(ClassifyBrep, RunningFitBeatsPressFitWhateverTheAreas) {
  // Face 0 runs in the 5.5 mm bore; the much larger face 1 is pressed into
  // the 8 mm bore; no other pairing fits.
  const AssemblyPart child = shaft("Shaft", 0.04, {z_cyl(0.005, 1e-4), z_cyl(0.008, 1.0)});
  const AssemblyPart parent = housing("Housing", 0.02, {z_cyl(0.0055, 1e-4), z_cyl(0.008, 1.0)});
  expect_pred(classify_brep(parent, child, kOnShaft), {JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"});
}

// The parent has two equal bores, at x = 0 and x = 0.1, and the contact point lies midway at x =
// 0.05. Neither distance nor the parent's areas can therefore prefer one hinge; only the child's
// areas can, and on a tie the order of its list.
TEST(ClassifyBrep, LargestRunningChildFaceDecidesTheAxis) {
  const Vec3 off(0.1, 0.0, 0.0);
  const AssemblyPart parent = housing("Housing", 0.02, {z_cyl(0.0055, 1.0), z_cyl(0.0055, 1.0, off)});
  struct Case {
    const char* name;
    double area0, area1;
    double hinge_x;
  };
  const Case cases[] = {{"second face larger", 1.0, 2.0, 0.1}, {"equal areas: the earlier face", 1.0, 1.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AssemblyPart child = shaft("Shaft", 0.04, {z_cyl(0.005, c.area0), z_cyl(0.005, c.area1, off)});
    const auto pred = classify_brep(parent, child, Vec3(0.05, 0.0, 0.004));
    expect_pred(pred, {JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"});
    EXPECT_NEAR(pred->origin_xyz.x(), c.hinge_x, 1e-9);
  }
}

// Every row uses the same 5 mm child face, so the answer turns on the two names, the bore radius
// and the parent's length. By the bore's diameter, 5.5 mm gives a two-diameter limit of 22 mm,
// which 0.05 passes and 0.01 does not; the loose 9 mm bore gives 36 mm, still under 0.05.
TEST(ClassifyBrep, NamesAndTelescoping) {
  struct Case {
    const char* name;
    const char* parent_name;
    const char* child_name;
    double bore;           // parent radius around the 5 mm child face
    double parent_length;  // a barrel must be longer than two diameters
    Expect expect;
  };
  const Case cases[] = {
      // A linear child vetoes the running-fit pair, but a face through the
      // contact point with a mating parent face still gives a joint.
      {"linear child, short bore", "Housing", "Piston rod", 0.0055, 0.01,
       {JointKind::REVOLUTE, 0.8, "brep:joint-cylinder"}},
      {"linear parent only", "Rail", "Wheel hub", 0.0055, 0.01, {JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"}},
      {"telescoping beats the running fit", "Hydraulic barrel", "Rod", 0.0055, 0.05,
       {JointKind::PRISMATIC, 0.88, "brep:telescoping"}},
      {"telescoping on a fit too loose to run", "Hydraulic barrel", "Rod", 0.009, 0.05,
       {JointKind::PRISMATIC, 0.88, "brep:telescoping"}},
      // A primitive's default name says no motion: a barrel so named still
      // telescopes where the shape shows it, and a round body so named on a
      // bore too short to slide in turns.
      {"telescoping in a barrel named as a primitive", "Cylinder", "Rod", 0.0055, 0.05,
       {JointKind::PRISMATIC, 0.88, "brep:telescoping"}},
      {"primitive-named child, short bore", "Housing", "Cylinder.001", 0.0055, 0.01,
       {JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AssemblyPart child = shaft(c.child_name, 0.06, {z_cyl(0.005, 1e-3)});
    const AssemblyPart parent = housing(c.parent_name, c.parent_length, {z_cyl(c.bore, 1e-3)});
    const auto pred = classify_brep(parent, child, kOnShaft);
    expect_pred(pred, c.expect);
    // Only the line of the axis is pinned here, not which way it points along Z.
    expect_vec(pred->axis->cwiseAbs(), Vec3(0, 0, 1));
    // A slide keeps the contact point as its origin, where a hinge moves it onto the axis. The
    // upper limit is half the child's length along the axis: 0.06 / 2 = 0.03.
    if (c.expect.kind == JointKind::PRISMATIC) {
      EXPECT_EQ(pred->origin_xyz, kOnShaft);
      EXPECT_NEAR(pred->limits->second, 0.03, 1e-12);
    }
  }
}

// Both faces have a radius of 5 mm, so the clearance is zero in every row and the geometry never
// changes. "Plain press fit" and "structural pivot" differ only in the volume argument, and
// "pressed dowel" differs from the pivot only in the child's name.
TEST(ClassifyBrep, PressFitReadings) {
  struct Case {
    const char* name;
    const char* parent_name;
    const char* child_name;
    std::optional<double> max_volume;
    Expect expect;
  };
  const Case cases[] = {
      {"plain press fit", "Frame", "Link", std::nullopt, {JointKind::FIXED, 0.95, "brep:press-fit"}},
      {"servo output", "Servo_MG996R", "Upper_Arm", std::nullopt, {JointKind::REVOLUTE, 0.9, "brep:servo-output"}},
      {"structural pivot", "Frame", "Link", 1e-4, {JointKind::REVOLUTE, 0.82, "brep:structural-pivot"}},
      {"pressed dowel stays rigid", "Frame", "Dowel pin", 1e-4, {JointKind::FIXED, 0.95, "brep:press-fit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AssemblyPart child = shaft(c.child_name, 0.04, {z_cyl(0.005, 1e-3)});
    const AssemblyPart parent = housing(c.parent_name, 0.02, {z_cyl(0.005, 1e-3)});
    const auto pred = classify_brep(parent, child, kOnShaft, c.max_volume);
    expect_pred(pred, c.expect);
    // A rigid joint carries neither axis nor limits, and its origin is the raw contact point. The
    // two hinge readings project that point onto the axis.
    if (c.expect.kind == JointKind::FIXED) {
      EXPECT_FALSE(pred->axis);
      EXPECT_FALSE(pred->limits);
      EXPECT_EQ(pred->origin_xyz, kOnShaft);
    } else {
      expect_vec(*pred->axis, Vec3(0, 0, 1));
      expect_vec(pred->origin_xyz, Vec3(0, 0, 0.004));
    }
  }
}

// The mating normals are Z (floor) and X (side), which leaves Y as the only free direction. Both
// parts share the very same planes, normals included: parallel walls mate whether their normals
// agree or oppose.
TEST(ClassifyBrep, MatingWallsWhenNoCoaxialRuleFires) {
  const PlaneFeature floor{Vec3::Zero(), Vec3(0, 0, 1), 1e-4};
  const PlaneFeature side{Vec3(0.01, 0, 0.005), Vec3(1, 0, 0), 1e-4};
  // The parent's bore is far too loose for any fit: the walls decide.
  AssemblyPart child = shaft("Carriage", 0.04, {z_cyl(0.005, 1e-3)});
  child.mesh.brep->planes = {floor, side};
  AssemblyPart parent = housing("Guide", 0.02, {z_cyl(0.05, 1e-3)});
  parent.mesh.brep->planes = {floor, side};
  // This contact point lies on the shaft's axis, 5 mm away from its surface. That is past the
  // joint-cylinder bound of half the radius, 2.5 mm, so that rule cannot answer before the walls
  // do.
  const auto pred = classify_brep(parent, child, Vec3(0, 0, 0.001));
  expect_pred(pred, {JointKind::PRISMATIC, 0.85, "brep:prismatic-walls"});
  expect_vec(pred->axis->cwiseAbs(), Vec3(0, 1, 0));
}

TEST(ClassifyBrep, JointCylinderBoundAndMatingShaft) {
  // Radius 10 mm: the bound is half the radius, 5 mm (inclusive).
  const CylinderFeature boss = z_cyl(0.01, 1e-3);
  const AssemblyPart child = make_part("Arm", test_support::box_mesh(Vec3(0.1, 0.03, 0.02)), brep({boss}));
  // A parent boss around the child's, too loose for any fit but close
  // enough in radius to mate.
  const AssemblyPart pin = make_part("Base", test_support::cylinder_mesh(0.015, 0.03, 32),
                                     brep({z_cyl(0.015, 1e-3, Vec3(0, 0, 0.01))}));
  // The radius is the same as on `pin`, but the axis runs 20 mm to the side. The pin's own face is
  // only shifted along its axis, which leaves the axis line unchanged.
  const AssemblyPart no_mate = make_part("Base", test_support::cylinder_mesh(0.015, 0.03, 32),
                                         brep({z_cyl(0.015, 1e-3, Vec3(0.02, 0, 0))}));
  struct Case {
    const char* name;
    const AssemblyPart* parent;
    Vec3 interface;
    bool expected;
  };
  // The distance to the surface is the contact's distance from the axis less the 10 mm radius: x =
  // 0.015 gives 5 mm and still passes, x = 0.0151 gives 5.1 mm and does not. In the last row the
  // contact is exactly on the child's surface, so only the parent can be the reason for the
  // refusal.
  const Case cases[] = {
      {"on the surface", &pin, Vec3(0.01, 0, 0.002), true},
      {"exactly at the bound", &pin, Vec3(0.015, 0, 0.002), true},
      {"beyond the bound", &pin, Vec3(0.0151, 0, 0.002), false},
      {"no mating parent face", &no_mate, Vec3(0.01, 0, 0.002), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pred = classify_brep(*c.parent, child, c.interface);
    ASSERT_EQ(pred.has_value(), c.expected);
    if (!pred) continue;
    expect_pred(pred, {JointKind::REVOLUTE, 0.8, "brep:joint-cylinder"});
    expect_vec(pred->axis->cwiseAbs(), Vec3(0, 0, 1));
    expect_vec(pred->origin_xyz, Vec3(0, 0, 0.002));
  }
  // No parent features at all: the rule has nothing to mate with.
  AssemblyPart bare = pin;
  bare.mesh.brep.reset();
  EXPECT_FALSE(classify_brep(bare, child, Vec3(0.01, 0, 0.002)));
}

// The contact at x = 0.01 is 10 mm from both axes, at x = 0 and x = 0.02, so it lies exactly on
// both surfaces, and each face has a parent face on its own line. Only the area, 1e-3 against
// 1e-4, can tell them apart.
TEST(ClassifyBrep, LargestViableJointCylinderWins) {
  // Two child faces pass through the contact point; the larger one decides.
  const CylinderFeature small_face = z_cyl(0.01, 1e-4);
  const CylinderFeature large_face{Vec3(0.02, 0, 0), Vec3(0, 0, 1), 0.01, 1e-3};
  const AssemblyPart child = make_part("Arm", test_support::box_mesh(Vec3(0.1, 0.03, 0.02)),
                                       brep({small_face, large_face}));
  const AssemblyPart parent = make_part("Base", test_support::cylinder_mesh(0.015, 0.03, 32),
                                        brep({z_cyl(0.015, 1e-3), z_cyl(0.015, 1e-3, Vec3(0.02, 0, 0))}));
  const auto pred = classify_brep(parent, child, Vec3(0.01, 0, 0.002));
  expect_pred(pred, {JointKind::REVOLUTE, 0.8, "brep:joint-cylinder"});
  // The x of the larger face's axis with the z of the contact point shows that the contact was
  // projected on the winner's axis.
  expect_vec(pred->origin_xyz, Vec3(0.02, 0, 0.002));
}

// ---------------------------------------------------------------------------
// Joint records from one face.

const AssemblyPart& box_child() {
  // Built once, on the first call, and shared by the tests below, so a test that needs other
  // vertices copies it first. Three different side lengths give the box distinct principal axes
  // along X, Y and Z, which the snapping test relies on.
  static const AssemblyPart part = make_part("Box", test_support::box_mesh(Vec3(3, 2, 1)));
  return part;
}
const AssemblyPart& some_parent() {
  static const AssemblyPart part = make_part("Frame", test_support::box_mesh(Vec3(1, 1, 1)));
  return part;
}

// The direction is given with length 2 to show that it is normalised. The contact (0.01, 0, 0.05)
// projects to (0, 0, 0.05) on the axis.
TEST(CylinderPredictions, RevoluteFromOneFace) {
  const CylinderFeature face{Vec3::Zero(), Vec3(0, 0, 2), 0.01, 1.0};
  const Vec3 contact(0.01, 0, 0.05);
  const auto pred = detail::revolute_from_cylinder(some_parent(), box_child(), face, contact, 0.8, "brep:x");
  EXPECT_EQ(pred.kind, JointKind::REVOLUTE);
  expect_vec(*pred.axis, Vec3(0, 0, 1));
  expect_vec(pred.origin_xyz, Vec3(0, 0, 0.05));
  EXPECT_EQ(pred.limits, kRevoluteDefaultLimits);
  EXPECT_EQ(pred.parent, "Frame");
  EXPECT_EQ(pred.child, "Box");
  EXPECT_EQ(pred.source, "brep:x");
  EXPECT_EQ(pred.confidence, 0.8);
  EXPECT_EQ(pred.origin_rpy, Vec3::Zero());
  EXPECT_FALSE(pred.actuated);

  // The sign of the face's direction is kept: (0, 0, -2) becomes (0, 0, -1) and is not flipped to
  // point up.
  CylinderFeature reversed = face;
  reversed.axis_dir = Vec3(0, 0, -2);
  expect_vec(*detail::revolute_from_cylinder(some_parent(), box_child(), reversed, contact, 0.8, "s").axis,
             Vec3(0, 0, -1));
  // An empty family is no family.
  EXPECT_EQ(detail::revolute_from_cylinder(some_parent(), box_child(), face, contact, 0.8, "s", {}),
            detail::revolute_from_cylinder(some_parent(), box_child(), face, contact, 0.8, "s"));
  // A contact point on the axis line is its own hinge.
  expect_vec(detail::revolute_from_cylinder(some_parent(), box_child(), face, Vec3(0, 0, 0.3), 0.8, "s").origin_xyz,
             Vec3(0, 0, 0.3));
}

// A face axis tilted by 2 degrees from the child's Z axis is replaced by Z, one tilted by 5
// degrees is kept as measured. The 3.0 below merely separates the two cases; the test pins the
// threshold no closer than between them.
TEST(CylinderPredictions, SnapToTheChildsPrincipalAxis) {
  const Vec3 origin(0.1, 0.0, 0.0);
  const Vec3 contact(0.3, 0.2, 0.4);
  for (const double deg : {2.0, 5.0}) {
    SCOPED_TRACE(deg);
    const Vec3 dir = Eigen::AngleAxisd(deg * kDeg, Vec3::UnitY()) * Vec3::UnitZ();
    const CylinderFeature face{origin, dir, 0.01, 1.0};
    const auto pred = detail::revolute_from_cylinder(some_parent(), box_child(), face, contact, 0.8, "s");
    const Vec3 axis = deg < 3.0 ? Vec3::UnitZ() : dir;
    expect_vec(*pred.axis, axis);
    // The origin must lie on the line along the final axis, not the measured one. At 2 degrees,
    // contact minus origin is (0.2, 0.2, 0.4), its part along Z is 0.4, and the hinge lands at
    // (0.1, 0, 0.4).
    expect_vec(pred.origin_xyz, origin + (contact - origin).dot(axis) * axis);
  }
}

TEST(CylinderPredictions, PrismaticFromOneFace) {
  // Two vertices at z = 0.1 and z = 0.3 span 0.2, so the limits are half of that either way. They
  // come out symmetric although the span is not centred on zero: the length counts, not the
  // position.
  models::Vertices span(2, 3);
  span << 0, 0, 0.1, 0, 0, 0.3;
  AssemblyPart child = box_child();
  child.mesh.vertices = span;
  const Vec3 contact(0.01, 0.02, 0.03);
  const auto pred = detail::prismatic_from_cylinder(some_parent(), child, {Vec3::Zero(), Vec3(0, 0, -3), 0.01, 1.0},
                                                    contact, 0.88, "brep:telescoping");
  EXPECT_EQ(pred.kind, JointKind::PRISMATIC);
  EXPECT_EQ(*pred.axis, Vec3(0, 0, -1));
  EXPECT_EQ(pred.origin_xyz, contact);
  EXPECT_NEAR(pred.limits->first, -0.1, 1e-12);
  EXPECT_NEAR(pred.limits->second, 0.1, 1e-12);
  // A zero direction cannot be normalised and stays zero. All vertices then project to the same
  // value, there is no length to measure, and the limits are the fallback of 0.025 either way.
  const auto zero = detail::prismatic_from_cylinder(some_parent(), child, {Vec3::Zero(), Vec3::Zero(), 0.01, 1.0},
                                                    contact, 0.88, "s");
  EXPECT_EQ(*zero.axis, Vec3::Zero());
  EXPECT_EQ(zero.limits, std::make_pair(-0.025, 0.025));
}

// The point (3, 4, 7) is 5 away from the Z axis, whatever its z and whatever the length of the
// direction vector. Without a direction the distance falls back to the one from the cylinder's
// origin, sqrt(9 + 16 + 49) = sqrt(74).
TEST(CylinderPredictions, PointAgainstCylinder) {
  const Vec3 p(3, 4, 7);
  const CylinderFeature c{Vec3::Zero(), Vec3(0, 0, 5), 5.0, 1.0};
  EXPECT_DOUBLE_EQ(detail::perp_distance_to_axis(p, c), 5.0);
  EXPECT_DOUBLE_EQ(detail::perp_distance_to_axis(p, {Vec3::Zero(), Vec3::Zero(), 5.0, 1.0}), std::sqrt(74.0));
  EXPECT_DOUBLE_EQ(detail::on_surface_residual(p, c), 0.0);
  // The residual is the absolute gap between that distance and the radius: |5 - 2| = 3 outside, |0
  // - 5| = 5 on the axis. The cylinder has no ends here, so z = 1000 is still on the surface.
  EXPECT_DOUBLE_EQ(detail::on_surface_residual(p, {Vec3::Zero(), Vec3(0, 0, 5), 2.0, 1.0}), 3.0);
  EXPECT_DOUBLE_EQ(detail::on_surface_residual(Vec3(0, 0, 9), c), 5.0);
  EXPECT_DOUBLE_EQ(detail::on_surface_residual(Vec3(3, 4, 1000), c), 0.0);
}

}  // namespace
}  // namespace vantorel::joints
