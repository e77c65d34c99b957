/*
 * Checks the signature text and key, the grouping of equal parts and the joint vote built on them.
 * Signature tests start from hand-filled structs, then from meshes that are moved, mirrored,
 * turned, opened or stripped of faces. The vote tests share VoteFixture, whose parts all fall into
 * one group, so each case differs just in its joints, the threshold or the B-Rep data it adds.
 * Expected values depend on joint order, since the first joint of the winning kind represents the
 * group.
 */
#include "vantorel/features/patterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::features {
namespace {

using models::Vec3;
using test_support::make_part;

// The struct is filled by hand, so a failure here points at the text or the hash and not at the
// mesh measures; the UnitCube test below expects the same key from a real mesh.
TEST(SignatureKey, TextAndKeyOfTheUnitCube) {
  const GeometrySignature cube{8, 12, {1.0, 1.0, 1.0}, 1.0};
  EXPECT_EQ(signature_text(cube), "(8, 12, (1.0, 1.0, 1.0), 1.0)");
  EXPECT_EQ(signature_key(cube), "c2db1fd30a647ca8");
}

// Covers both notations: 3.0 keeps its decimal, 1e16 and 6e-06 switch to an exponent of at least
// two digits, and nan and inf appear as bare words.
TEST(SignatureKey, FloatsAreWrittenTheShortestWay) {
  const GeometrySignature s{36, 68, {0.0125, 3.0, 1e16}, 6e-06};
  EXPECT_EQ(signature_text(s), "(36, 68, (0.0125, 3.0, 1e+16), 6e-06)");
  const GeometrySignature odd{0, 0, {std::nan(""), std::numeric_limits<double>::infinity(), 2.5e-07}, 0.0};
  EXPECT_EQ(signature_text(odd), "(0, 0, (nan, inf, 2.5e-07), 0.0)");
  const auto key = signature_key(s);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}



// Takes the mesh by value, so the caller's copy is untouched. Vertices are rows, hence the
// transposes around the column-vector product; the rotation is applied before the shift. Faces
// keep their winding, even under a mirror.
mesh::TriMesh transformed(mesh::TriMesh m, const Eigen::Matrix3d& r, const Vec3& t) {
  for (Eigen::Index i = 0; i < m.vertices.rows(); ++i) {
    m.vertices.row(i) = (r * m.vertices.row(i).transpose() + t).transpose();
  }
  return m;
}

TEST(GeometrySignature, UnitCube) {
  const auto cube = make_part("p", test_support::box_mesh());
  const auto s = geometry_signature(cube);
  EXPECT_EQ(signature_text(s), "(8, 12, (1.0, 1.0, 1.0), 1.0)");
  EXPECT_EQ(signature_key(cube), "c2db1fd30a647ca8");
}

TEST(GeometrySignature, PlacementInvariance) {
  const auto box = test_support::box_mesh(Vec3(0.3, 0.1, 0.05), Vec3(0.2, -0.4, 1.0));
  const std::string key = signature_key(make_part("p", box));
  const Eigen::Matrix3d mirror = Eigen::Vector3d(-1, 1, 1).asDiagonal();
  // The cosine of pi / 2 is not exactly zero in floating point; the rounding of extents and volume
  // absorbs the residue.
  const Eigen::Matrix3d quarter = Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitZ()).toRotationMatrix();
  const Eigen::Matrix3d eighth = Eigen::AngleAxisd(std::numbers::pi / 4, Vec3::UnitZ()).toRotationMatrix();
  EXPECT_EQ(signature_key(make_part("p", transformed(box, Eigen::Matrix3d::Identity(), Vec3(5, -2, 7)))), key);
  // Mirroring without reversing the faces flips the sign of the enclosed volume, so this also
  // exercises the absolute value in mesh_volume.
  EXPECT_EQ(signature_key(make_part("p", transformed(box, mirror, Vec3::Zero()))), key);
  EXPECT_EQ(signature_key(make_part("p", transformed(box, quarter, Vec3(1, 1, 1)))), key);
  // An eighth turn makes both horizontal extents (0.3 + 0.1) / sqrt(2), about 0.2828, in place of
  // 0.1 and 0.3, so the bounding box no longer matches.
  EXPECT_NE(signature_key(make_part("p", transformed(box, eighth, Vec3::Zero()))), key);
}

TEST(GeometrySignature, OpenMeshUsesItsHull) {
  // The soup gives each of the 12 triangles its own three vertices, hence 36. No edge is then
  // shared, and the volume of 1.0 has to come from the hull.
  auto soup = make_part("p", test_support::triangle_soup(test_support::box_mesh()));
  soup.mesh.is_watertight = true;  // the stored flag is not consulted
  EXPECT_EQ(signature_text(geometry_signature(soup)), "(36, 12, (1.0, 1.0, 1.0), 1.0)");
  // A flat square has no hull volume.
  EXPECT_EQ(geometry_signature(make_part("p", test_support::unit_square())).volume, 0.0);
}

// The widths differ by 0.00000002 but straddle a rounding step: at four places the first becomes
// 0.1 and the second 0.1001. Signatures are compared exactly, so the parts do not group.
TEST(GeometrySignature, RoundingBoundarySplitsNearCopies) {
  const auto a = make_part("a", test_support::box_mesh(Vec3(0.10004999, 1, 1), Vec3::Zero()));
  const auto b = make_part("b", test_support::box_mesh(Vec3(0.10005001, 1, 1), Vec3::Zero()));
  EXPECT_NE(geometry_signature(a), geometry_signature(b));
  EXPECT_TRUE(find_instance_groups({a, b}).empty());
}

TEST(GeometrySignature, PartWithoutFacesFails) {
  models::AssemblyPart p;
  p.mesh.name = "cloud";
  p.mesh.vertices = test_support::box_mesh().vertices;
  EXPECT_THROW(geometry_signature(p), std::invalid_argument);
  // The exception is raised inside the parallel map and must still reach the caller.
  EXPECT_THROW(find_instance_groups({p}), std::invalid_argument);
}

// The small boxes come first because s1 precedes b1, although the second big box appears before
// the second small one. The part "o" has no copy and yields no group.
TEST(InstanceGroups, OrderOfFirstAppearance) {
  const auto big = test_support::box_mesh(Vec3(2, 1, 1), Vec3::Zero());
  const auto small = test_support::box_mesh(Vec3(0.5, 0.5, 0.5), Vec3::Zero());
  const auto odd = test_support::box_mesh(Vec3(0.5, 0.5, 0.7), Vec3::Zero());
  const auto groups = find_instance_groups({make_part("s1", small), make_part("b1", big), make_part("o", odd),
                                            make_part("b2", big), make_part("s2", small), make_part("s3", small)});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].second, (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(groups[1].second, (std::vector<std::string>{"b1", "b2"}));
}

// N identical boxes named c0..c(N-1), each the child of one joint.
struct VoteFixture {
  std::vector<models::AssemblyPart> parts;
  std::vector<models::JointPrediction> joints;
  explicit VoteFixture(const std::vector<models::JointKind>& kinds) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const std::string name = "c" + std::to_string(i);
      // Shifting a box leaves its signature unchanged, so the parts form a single group whatever
      // their number.
      parts.push_back(make_part(name, test_support::translated(test_support::box_mesh(), Vec3(3.0 * i, 0, 0))));
      models::JointPrediction j;
      j.parent = "base";
      j.child = name;
      j.kind = kinds[i];
      // Below the vote's 0.85, so a rewritten joint shows a raised confidence.
      j.confidence = 0.5;
      joints.push_back(j);
    }
  }
};

using K = models::JointKind;

TEST(InstanceVote, CountsAndThresholds) {
  // `changed` counts joints actually rewritten, so 0 can mean that the vote did not pass or that
  // it passed and no outlier could take the kind.
  struct Case {
    std::vector<K> kinds;
    double min_fraction;
    int changed;
  };
  const std::vector<Case> cases = {
      {{K::FIXED, K::FIXED}, 0.6, 0},                                   // 2 of 2: nobody disagrees
      {{K::FIXED, K::REVOLUTE}, 0.5, 1},                                // 1 of 2 at 0.5: first kind wins
      {{K::FIXED, K::REVOLUTE}, 0.6, 0},                                // 1 of 2 below 0.6
      {{K::FIXED, K::FIXED, K::REVOLUTE}, 0.6, 1},
      {{K::FIXED, K::FIXED, K::FIXED, K::REVOLUTE, K::PRISMATIC}, 0.6, 2},  // 3 of 5 is exactly 0.6
      {{K::FIXED, K::FIXED, K::REVOLUTE, K::PRISMATIC}, 0.6, 0},        // 2, 1 and 1 of 4
      {{K::REVOLUTE, K::FIXED, K::FIXED, K::REVOLUTE}, 0.5, 0},          // revolute first, no axis: untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.kinds.size()) + " at " + testing::PrintToString(c.min_fraction));
    VoteFixture f(c.kinds);
    EXPECT_EQ(propagate_within_instances(f.parts, f.joints, c.min_fraction), c.changed);
  }
}

// Two revolute and two fixed joints tie, and revolute wins by coming first. Joint 0 is therefore
// the representative, and its limits of -1 to 1 are expected rather than joint 2's -2 to 2.
TEST(InstanceVote, MovableMajorityNeedsAnAxis) {
  VoteFixture f({K::REVOLUTE, K::FIXED, K::REVOLUTE, K::FIXED});
  f.joints[0].limits = std::pair{-1.0, 1.0};
  f.joints[0].actuated = true;
  f.joints[0].axis = Vec3(0, 0, 1);
  f.joints[2].limits = std::pair{-2.0, 2.0};
  f.joints[2].axis = Vec3(0, 0, 1);
  // Joint 1 carries its own axis; joint 3 gets one from its part's largest
  // cylinder face.
  f.joints[1].axis = Vec3(1, 0, 0);
  f.joints[1].actuated = false;
  f.joints[1].confidence = 0.95;
  models::BRepFeatures brep;
  // The first cylinder is the larger, 0.5 against 0.2, and its axis has length 2, so the expected
  // (0, 1, 0) also shows the normalisation.
  brep.cylinders = {{Vec3::Zero(), Vec3(0, 2, 0), 0.01, 0.5}, {Vec3::Zero(), Vec3(0, 0, 1), 0.01, 0.2}};
  f.parts[3].mesh.brep = brep;
  // The threshold is passed explicitly because 2 of 4 would fall short of the default 0.6.
  EXPECT_EQ(propagate_within_instances(f.parts, f.joints, 0.5), 2);
  for (const int i : {1, 3}) {
    SCOPED_TRACE(i);
    const auto& j = f.joints[static_cast<std::size_t>(i)];
    EXPECT_EQ(j.kind, K::REVOLUTE);
    EXPECT_EQ(j.source, "pattern:instance-vote");
    EXPECT_EQ(j.limits, (std::pair{-1.0, 1.0}));  // the representative's, the first revolute
  }
  EXPECT_EQ(f.joints[1].axis, Vec3(1, 0, 0));
  EXPECT_EQ(f.joints[1].actuated, false);  // a present flag stays
  EXPECT_EQ(f.joints[1].confidence, 0.95);
  EXPECT_EQ(f.joints[3].axis, Vec3(0, 1, 0));
  EXPECT_EQ(f.joints[3].actuated, true);
  EXPECT_EQ(f.joints[3].confidence, 0.85);
}

// A joint guessed for want of evidence lends the group's kind no axis of
// its own: it stays the guess unless its part's cylinder gives one.
TEST(InstanceVote, AGuessedOutlierLendsNoAxis) {
  for (const bool with_cylinder : {false, true}) {
    SCOPED_TRACE(with_cylinder ? "with a cylinder" : "mesh only");
    VoteFixture f({K::PRISMATIC, K::PRISMATIC, K::REVOLUTE});
    for (auto& j : f.joints) j.axis = Vec3(0, 1, 0);
    // The guess does hold an axis, one unlike any other here, so using it by mistake would show up
    // in either run.
    f.joints[2].axis = Vec3(0.4, 0.2, 0.9);
    f.joints[2].source = "guess:no-motion(unread)";
    if (with_cylinder) {
      models::BRepFeatures brep;
      brep.cylinders = {{Vec3::Zero(), Vec3(0, 0, 1), 0.01, 0.5}};
      f.parts[2].mesh.brep = brep;
    }
    // Copied before the call because joints are edited in place; the whole joint is compared, so a
    // partial rewrite would fail as well.
    const auto before = f.joints[2];
    EXPECT_EQ(propagate_within_instances(f.parts, f.joints), with_cylinder ? 1 : 0);
    if (!with_cylinder) {
      EXPECT_EQ(f.joints[2], before);
      continue;
    }
    EXPECT_EQ(f.joints[2].kind, K::PRISMATIC);
    // The cylinder's axis, neither the guess's own nor the (0, 1, 0) carried by the two prismatic
    // joints.
    EXPECT_EQ(f.joints[2].axis, Vec3(0, 0, 1));
  }
}

TEST(InstanceVote, FixedAndSphericalMajoritiesClearAxisAndLimits) {
  for (const K kind : {K::FIXED, K::SPHERICAL}) {
    SCOPED_TRACE(std::string(models::to_string(kind)));
    VoteFixture f({kind, kind, K::REVOLUTE});
    f.joints[2].axis = Vec3(0, 0, 1);
    f.joints[2].limits = std::pair{-1.0, 1.0};
    f.joints[2].actuated = true;
    EXPECT_EQ(propagate_within_instances(f.parts, f.joints), 1);
    EXPECT_EQ(f.joints[2].kind, kind);
    EXPECT_FALSE(f.joints[2].axis);
    EXPECT_FALSE(f.joints[2].limits);
    // The flag survives: this branch of the rewrite clears axis and limits and leaves actuation
    // alone.
    EXPECT_EQ(f.joints[2].actuated, true);
  }
}

// Joint 1 is the first screw and so the representative; joints 2 and 3 have neither axis nor lead,
// and are not consulted.
TEST(InstanceVote, ScrewAndPlanarOutliersTakeTheRepresentativesAxisAndLead) {
  VoteFixture f({K::FIXED, K::SCREW, K::SCREW, K::SCREW});
  f.joints[1].axis = Vec3(0, 0, 1);
  f.joints[1].screw_lead = 0.002;
  f.joints[0].limits = std::pair{0.0, 1.0};
  EXPECT_EQ(propagate_within_instances(f.parts, f.joints), 1);
  EXPECT_EQ(f.joints[0].kind, K::SCREW);
  EXPECT_EQ(f.joints[0].axis, Vec3(0, 0, 1));
  EXPECT_EQ(f.joints[0].screw_lead, 0.002);
  EXPECT_FALSE(f.joints[0].limits);

  VoteFixture p({K::PLANAR, K::PLANAR, K::REVOLUTE});
  p.joints[0].axis = Vec3(0, 1, 0);
  // The outlier's own axis is replaced here, whereas under a revolute majority an outlier keeps
  // the axis it has.
  p.joints[2].axis = Vec3(1, 0, 0);
  EXPECT_EQ(propagate_within_instances(p.parts, p.joints), 1);
  EXPECT_EQ(p.joints[2].axis, Vec3(0, 1, 0));
  EXPECT_FALSE(p.joints[2].screw_lead);
}

TEST(InstanceVote, MembersWithoutJointsDoNotVote) {
  VoteFixture f({K::FIXED, K::FIXED, K::REVOLUTE});
  f.joints.erase(f.joints.begin());  // c0 is the root: no inbound joint
  // Without c0's joint the vote is one against one, 0.5 and below 0.6. Counting c0 as fixed would
  // give 2 of 3 and rewrite one joint.
  EXPECT_EQ(propagate_within_instances(f.parts, f.joints), 0);
  // Joints whose child names no part take part in nothing.
  VoteFixture g({K::FIXED, K::FIXED, K::REVOLUTE});
  // A revolute copy under a child name no part has. Had it voted, the split would be 2 to 2 and
  // nothing would change, so the expected 1 shows it was left out.
  g.joints.push_back(g.joints[2]);
  g.joints.back().child = "ghost";
  EXPECT_EQ(propagate_within_instances(g.parts, g.joints), 1);
  EXPECT_EQ(g.joints.back().kind, K::REVOLUTE);
}

}  // namespace
}  // namespace vantorel::features
