/*
 * Checks the scoring of a conversion, the reading of its inputs and the report on small scenes
 * whose right answers can be worked out by hand. Most score tests build a truth, let converted()
 * place it in another frame, change one thing and run score_conversion on the pair, so a miss
 * points to that change. Gate entries are keyed by output link names and have to follow a rename
 * or a new joint. The input tests write small files into a temporary folder, the report test fills
 * in records directly, and the last test uses a real arm description from the shared data.
 */
#include "vantorel/benchmark/convert_eval.h"

#include <cmath>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "test_support/test_support.h"
#include "vantorel/benchmark/primitives.h"

namespace vantorel::benchmark {
namespace {

using Vec3 = Eigen::Vector3d;
constexpr double kPi = std::numbers::pi;

// Vertices are stored one per row, so the centre is added as a row to each of them.
mesh::TriMesh box_at(const Vec3& size, const Vec3& centre) {
  mesh::TriMesh m = box_mesh(size);
  m.vertices.rowwise() += centre.transpose();
  return m;
}

// A base plate and an arm standing off its centre, hinged about z at the
// plate's top: no turn maps the pair onto itself, so the frame is pinned.
RobotScene two_link_robot() {
  // The plate spans z 0 to 0.1 and the arm 0.1 to 0.5, with the hinge where they meet. Tests reach
  // the arm as links[1] and the hinge as joints[0], so the order here matters.
  RobotScene scene;
  scene.robot_name = "two_link";
  scene.links.emplace_back("base", box_at(Vec3(0.3, 0.2, 0.1), Vec3(0.0, 0.0, 0.05)));
  scene.links.emplace_back("arm", box_at(Vec3(0.04, 0.06, 0.4), Vec3(0.08, 0.03, 0.3)));
  scene.joints.push_back(TrueJoint{"base", "arm", "revolute", Vec3::UnitZ(), Vec3(0.08, 0.03, 0.1)});
  return scene;
}

// The truth as a converter would write it after turning it by `x`.
ConvertedRobot converted(const RobotScene& truth, const Eigen::Isometry3d& x) {
  ConvertedRobot out;
  out.scene = truth;
  for (auto& [name, m] : out.scene.links) {
    // With points as rows, R v becomes v times R transposed; the shift is then added to each row.
    m.vertices = (m.vertices * x.linear().transpose()).rowwise() + x.translation().transpose();
  }
  for (auto& j : out.scene.joints) {
    // An axis is a direction and is turned only; the origin is a point and takes the shift as
    // well.
    j.axis_world = x.linear() * j.axis_world;
    j.origin_world = x * j.origin_world;
  }
  // One accepted entry, under the two-link robot's names. A test that renames links or builds
  // other joints has to replace or clear the gate, or its lookups find nothing.
  out.gate[{"base", "arm"}] = GateDecision{0.9, true};
  return out;
}

Eigen::Isometry3d turn(double degrees, const Vec3& axis, const Vec3& shift) {
  Eigen::Isometry3d x = Eigen::Isometry3d::Identity();
  // AngleAxisd expects a unit axis; normalizing here lets callers pass vectors such as (1, 1, 0).
  x.linear() = Eigen::AngleAxisd(degrees * kPi / 180.0, axis.normalized()).toRotationMatrix();
  x.translation() = shift;
  return x;
}

// The base case: a perfect conversion in another frame. Each counter has to reach 1 for the single
// joint, which shows that a turned frame costs no points.
TEST(ConvertEvalScore, RecoversTheOutputFrameAndCountsAMatchingJoint) {
  const RobotScene truth = two_link_robot();
  // A quarter turn about x puts the truth's +Z along -Y: tilted 90 degrees.
  const auto x = turn(90.0, Vec3::UnitX(), Vec3(0.5, -0.2, 0.1));
  const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), converted(truth, x));
  EXPECT_NEAR(eval.tilt_deg, 90.0, 1e-6);
  EXPECT_NEAR(eval.turn_deg, 90.0, 1e-6);
  // The output has the truth's own vertices, merely moved, so the right registration leaves
  // nothing but rounding.
  EXPECT_LT(eval.registration_rms_m, 1e-9);
  EXPECT_TRUE(eval.root_right);
  EXPECT_EQ(eval.true_root, "base");
  const JointTally& t = eval.tally;
  EXPECT_EQ(t.true_joints, 1);
  EXPECT_EQ(t.paired, 1);
  EXPECT_EQ(t.parents_right, 1);
  EXPECT_EQ(t.kinds_right, 1);
  EXPECT_EQ(t.revolute_true, 1);
  EXPECT_EQ(t.axes_right, 1);
  EXPECT_EQ(t.hinges_right, 1);
  EXPECT_EQ(t.auto_accepted, 1);
  EXPECT_EQ(t.auto_right, 1);
  // Upright input: the hinge's z axis is one of the three world axes.
  EXPECT_NEAR(t.axis_baseline, 1.0 / 3.0, 1e-12);
}

// Compares the two angles on turns about different axes. About X or Y, at right angles to +Z, tilt
// equals turn: 180 and 180, 2 and 2. About Z the tilt stays 0 while the turn is 35.
TEST(ConvertEvalScore, TiltAndTurnAreMeasuredApart) {
  const RobotScene truth = two_link_robot();
  struct Case {
    double degrees;
    Vec3 axis;
    double tilt;
  };
  // A turn about +Z keeps the robot upright; about a tilted axis it does not.
  for (const Case& c : {Case{35.0, Vec3::UnitZ(), 0.0}, Case{180.0, Vec3::UnitX(), 180.0}, Case{2.0, Vec3::UnitY(), 2.0}}) {
    SCOPED_TRACE(c.degrees);
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), converted(truth, turn(c.degrees, c.axis, Vec3::Zero())));
    EXPECT_NEAR(eval.turn_deg, c.degrees, 1e-6);
    EXPECT_NEAR(eval.tilt_deg, c.tilt, 1e-6);
  }
}

// Runs the same renamed output twice. With the map, the arm is matched by name. Without it only
// the base is, too few for pairing, so the frame comes from the whole clouds and the arm is found
// by where its surface lies.
TEST(ConvertEvalScore, LinksAreFoundThroughRenamesAndGeometry) {
  const RobotScene truth = two_link_robot();
  const auto x = turn(30.0, Vec3(1, 1, 0), Vec3(0.1, 0.0, 0.0));
  for (const bool with_map : {true, false}) {
    SCOPED_TRACE(with_map);
    ConvertedRobot out = converted(truth, x);
    // Link, joint end and gate key are renamed together: the joint is looked up by link name and
    // the gate by the joint's ends, so one left behind would break the match.
    out.scene.links[1].first = "Arm_1";
    out.scene.joints[0].child = "Arm_1";
    out.gate = {{{"base", "Arm_1"}, GateDecision{0.95, true}}};
    if (with_map) out.renamed["arm"] = "Arm_1";
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
    EXPECT_NEAR(eval.turn_deg, 30.0, 1e-6);
    EXPECT_EQ(eval.tally.parents_right, 1);
    EXPECT_EQ(eval.tally.axes_right, 1);
    EXPECT_EQ(eval.tally.auto_right, 1);
  }
}

// Each block spoils one aspect of a perfect conversion and checks that the counters for it drop
// while the unrelated ones hold.
TEST(ConvertEvalScore, WrongParentsKindsAxesAndHingesAreCounted) {
  const RobotScene truth = two_link_robot();
  // An identity turn, so any miss below comes from the edit in its block and not from the frame.
  const auto x = turn(0.0, Vec3::UnitZ(), Vec3::Zero());
  {
    SCOPED_TRACE("hung from the arm");
    ConvertedRobot out = converted(truth, x);
    // Swapping the ends makes the arm the root. The joint still pairs and keeps its kind, but it
    // is hung backwards, so the parent point is lost.
    std::swap(out.scene.joints[0].parent, out.scene.joints[0].child);
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
    EXPECT_FALSE(eval.root_right);
    EXPECT_EQ(eval.output_root, "arm");
    EXPECT_EQ(eval.tally.paired, 1);
    EXPECT_EQ(eval.tally.parents_right, 0);
    EXPECT_EQ(eval.tally.kinds_right, 1);
  }
  {
    SCOPED_TRACE("axis 20 degrees off, accepted by the gate");
    ConvertedRobot out = converted(truth, x);
    // Twenty degrees is past the tolerance. The hinge point goes too, although the origin didn't
    // move, because a position is judged only after the axis has passed.
    out.scene.joints[0].axis_world = Eigen::AngleAxisd(20.0 * kPi / 180.0, Vec3::UnitX()) * Vec3::UnitZ();
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
    EXPECT_EQ(eval.tally.kinds_right, 1);
    EXPECT_EQ(eval.tally.axes_right, 0);
    EXPECT_EQ(eval.tally.hinges_right, 0);
    EXPECT_EQ(eval.tally.auto_accepted, 1);
    // Accepted but wrong: the joint counts in the denominator and not in the numerator, which is
    // how the gate's own precision shows.
    EXPECT_EQ(eval.tally.auto_right, 0);
    ASSERT_EQ(eval.joint_rows.size(), 1u);
    EXPECT_TRUE(eval.joint_rows[0].kind_right);
    EXPECT_NEAR(*eval.joint_rows[0].axis_error_deg, 20.0, 1e-6);
    // Confidence 0.9 is the entry that converted() wrote, read back through the joint's ends.
    EXPECT_EQ(eval.joint_rows[0].confidence, 0.9);
  }
  {
    SCOPED_TRACE("hinge line 2 cm off");
    ConvertedRobot out = converted(truth, x);
    // The shift runs across the z axis, so the line itself moves by 2 cm, past the 1 cm limit. The
    // same shift along z would leave the line where it was.
    out.scene.joints[0].origin_world += Vec3(0.02, 0.0, 0.0);
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
    EXPECT_EQ(eval.tally.axes_right, 1);
    EXPECT_EQ(eval.tally.hinges_right, 0);
  }
  {
    SCOPED_TRACE("fixed, and below the gate");
    ConvertedRobot out = converted(truth, x);
    // The truth stays revolute, so the joint still counts as movable and the fixed answer loses
    // both the kind and the axis point.
    out.scene.joints[0].type = "fixed";
    out.gate = {{{"base", "arm"}, GateDecision{0.5, false}}};
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
    EXPECT_EQ(eval.tally.kinds_right, 0);
    EXPECT_EQ(eval.tally.movable, 1);
    EXPECT_EQ(eval.tally.axes_right, 0);
    EXPECT_EQ(eval.tally.auto_accepted, 0);
  }
  {
    SCOPED_TRACE("both links merged into one");
    ConvertedRobot out = converted(truth, x);
    // One output link now holds both boxes and there is no joint. The arm has no namesake, so
    // geometry sends it to "base", and both ends of the true joint land on one link.
    out.scene.links = {{"base", mesh::concatenate({out.scene.links[0].second, out.scene.links[1].second})}};
    out.scene.joints.clear();
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
    EXPECT_EQ(eval.tally.paired, 0);
    // Matched without being paired: the merge is scored as a fixed joint, which is wrong for a
    // revolute truth.
    EXPECT_EQ(eval.tally.matched, 1);
    EXPECT_EQ(eval.tally.kinds_right, 0);
    ASSERT_EQ(eval.joint_rows.size(), 1u);
    EXPECT_EQ(eval.joint_rows[0].output_kind, "fixed");
    EXPECT_FALSE(eval.joint_rows[0].kind_right);
    // There is no output joint to take an axis or a gate entry from, so both values stay unset.
    EXPECT_FALSE(eval.joint_rows[0].axis_error_deg);
    EXPECT_FALSE(eval.joint_rows[0].confidence);
    EXPECT_NEAR(eval.turn_deg, 0.0, 1e-6);
  }
}

// The two-link robot exported one part per body: the arm is a servo and the
// bracket it carries.
RobotScene two_link_bodies() {
  // Servo and bracket span z 0.1 to 0.2 and 0.2 to 0.5, together the same box as the arm of
  // two_link_robot. `link_of` runs parallel to `links`, and the joint names the true links, not
  // the parts.
  RobotScene scene;
  scene.robot_name = "two_link";
  scene.links.emplace_back("plate", box_at(Vec3(0.3, 0.2, 0.1), Vec3(0.0, 0.0, 0.05)));
  scene.links.emplace_back("servo", box_at(Vec3(0.04, 0.06, 0.1), Vec3(0.08, 0.03, 0.15)));
  scene.links.emplace_back("bracket", box_at(Vec3(0.04, 0.06, 0.3), Vec3(0.08, 0.03, 0.35)));
  scene.link_of = {"base", "arm", "arm"};
  scene.joints.push_back(TrueJoint{"base", "arm", "revolute", Vec3::UnitZ(), Vec3(0.08, 0.03, 0.1)});
  return scene;
}

// Checks that a joint within a true link is scored on its own counters and leaves the scores of
// the real hinge alone.
TEST(ConvertEvalScore, PerBodyJointsInsideALinkAreCountedApart) {
  const RobotScene truth = two_link_bodies();
  const auto x = turn(25.0, Vec3::UnitZ(), Vec3(0.2, 0.0, 0.0));
  struct Case {
    const char* what;
    std::string inner_kind;  // the servo-to-bracket joint the output writes
    bool inner_accepted;
    int inside_movable, inside_auto, auto_right, review_rows;
  };
  // The expected numbers follow from the inner joint. As an accepted hinge it is movable and
  // wrong, so only the outer joint is auto-right: 1. In review it leaves the auto counts and adds
  // a review row. Welded it is right as well, so auto-right is 2.
  for (const Case& c : {Case{"a hinge between servo and bracket, accepted", "revolute", true, 1, 1, 1, 0},
                        Case{"the same in review", "revolute", false, 1, 0, 1, 1},
                        Case{"servo and bracket welded", "fixed", true, 0, 0, 2, 0}}) {
    SCOPED_TRACE(c.what);
    ConvertedRobot out = converted(truth, x);
    // The output is a plain tree with one part per link. The mode is taken from the truth, whose
    // own `link_of` is filled in.
    out.scene.link_of.clear();  // the output's links are links
    // The copied joint names "base" and "arm", which are no links of this output, so both joints
    // are written anew in the output's names and frame.
    out.scene.joints = {TrueJoint{"plate", "servo", "revolute", x.linear() * Vec3::UnitZ(), x * Vec3(0.08, 0.03, 0.1)},
                        TrueJoint{"servo", "bracket", c.inner_kind, x.linear() * Vec3::UnitY(), x * Vec3(0.08, 0.03, 0.2)}};
    out.gate = {{{"plate", "servo"}, GateDecision{0.95, true}}, {{"servo", "bracket"}, GateDecision{0.9, c.inner_accepted}}};
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
    EXPECT_EQ(eval.mode, SceneMode::kBodies);
    EXPECT_LT(eval.registration_rms_m, 1e-9);
    EXPECT_TRUE(eval.root_right);
    const LinkTally& l = eval.links;
    EXPECT_EQ(l.true_movable, 1);
    // Stays 1 in each case: the count of joints written inside a link doesn't depend on their
    // kind.
    EXPECT_EQ(l.inside_written, 1);
    EXPECT_EQ(l.inside_movable, c.inside_movable);
    EXPECT_EQ(l.inside_auto, c.inside_auto);
    EXPECT_EQ(l.review_rows, c.review_rows);
    // The true hinge's figures don't change over the cases, since the inner joint never stands for
    // a joint between two true links.
    EXPECT_EQ(l.movable_kinds_right, 1);
    EXPECT_EQ(l.movable_auto_right, 1);
    EXPECT_EQ(l.rotary_paired, 1);
    // The true joint is the output's plate-to-servo hinge, hung as described.
    EXPECT_EQ(eval.tally.paired, 1);
    EXPECT_EQ(eval.tally.parents_right, 1);
    EXPECT_EQ(eval.tally.axes_right, 1);
    EXPECT_EQ(eval.tally.hinges_right, 1);
    // The outer hinge is always accepted; the inner one adds to the count when its gate entry says
    // so.
    EXPECT_EQ(eval.tally.auto_accepted, 1 + (c.inner_accepted ? 1 : 0));
    EXPECT_EQ(eval.tally.auto_right, c.auto_right);
    ASSERT_EQ(eval.output_rows.size(), 2u);
    EXPECT_FALSE(eval.output_rows[0].inside_link);
    EXPECT_TRUE(eval.output_rows[0].right);
    EXPECT_TRUE(eval.output_rows[1].inside_link);
    // Inside a link, "fixed" is the one right answer, whatever the gate said.
    EXPECT_EQ(eval.output_rows[1].right, c.inner_kind == "fixed");
  }
  {
    SCOPED_TRACE("the plate hung from the servo");
    ConvertedRobot out = converted(truth, x);
    out.scene.link_of.clear();
    // The servo is the root and belongs to the arm, which a hinge parts from the base, so the root
    // is wrong. The joint keeps its kind and its axis line, so its row is right but reversed.
    out.scene.joints = {TrueJoint{"servo", "plate", "revolute", x.linear() * Vec3::UnitZ(), x * Vec3(0.08, 0.03, 0.1)},
                        TrueJoint{"servo", "bracket", "fixed"}};
    out.gate = {{{"servo", "plate"}, GateDecision{0.95, true}}};
    const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
    EXPECT_FALSE(eval.root_right);
    EXPECT_EQ(eval.tally.parents_right, 0);
    ASSERT_EQ(eval.output_rows.size(), 2u);
    EXPECT_TRUE(eval.output_rows[0].right);
    EXPECT_TRUE(eval.output_rows[0].reversed);
  }
}

// A floating base's description roots it at a marker welded to the trunk; a
// tree hung from the trunk moves as one hung from the marker, one from the
// arm does not.
TEST(ConvertEvalScore, ARootWeldedToTheTrueRootIsRight) {
  RobotScene truth;
  truth.robot_name = "marked";
  truth.links.emplace_back("marker", box_at(Vec3(0.01, 0.01, 0.01), Vec3(0.0, 0.0, 0.105)));
  truth.links.emplace_back("trunk", box_at(Vec3(0.3, 0.2, 0.1), Vec3(0.0, 0.0, 0.05)));
  truth.links.emplace_back("arm", box_at(Vec3(0.04, 0.06, 0.4), Vec3(0.08, 0.03, 0.3)));
  truth.joints.push_back(TrueJoint{"marker", "trunk", "fixed"});
  truth.joints.push_back(TrueJoint{"trunk", "arm", "revolute", Vec3::UnitZ(), Vec3(0.08, 0.03, 0.1)});
  // The same robot per body. The trunk's part is called "shell" and gets a second part, "cover",
  // so no part bears the trunk's name and the root has to be found through the owners.
  RobotScene bodies = truth;
  bodies.links[1].first = "shell";
  bodies.links.emplace_back("cover", box_at(Vec3(0.3, 0.2, 0.01), Vec3(0.0, 0.0, -0.005)));
  // One entry per part, in the order marker, shell, arm, cover. Shell and cover both give the
  // trunk, which is welded to the marker.
  bodies.link_of = {"marker", "trunk", "arm", "trunk"};
  const auto x = turn(20.0, Vec3::UnitZ(), Vec3(0.1, 0.0, 0.0));
  struct Case {
    const RobotScene* truth;
    std::string root;  // the output's root; its tree is the truth's hung from it
    bool right;
  };
  // Marker and trunk form one rigid body, so a root on either, or on a part of the trunk, is
  // right. The arm hangs from a hinge and is wrong in both scenes.
  for (const Case& c : {Case{&truth, "marker", true}, Case{&truth, "trunk", true}, Case{&truth, "arm", false},
                        Case{&bodies, "shell", true}, Case{&bodies, "cover", true}, Case{&bodies, "arm", false}}) {
    SCOPED_TRACE(c.root + (c.truth == &bodies ? " per body" : " per link"));
    ConvertedRobot out = converted(*c.truth, x);
    out.scene.link_of.clear();
    const std::vector<std::string> names = [&] {
      std::vector<std::string> n;
      for (const auto& [name, m] : out.scene.links) n.push_back(name);
      return n;
    }();
    out.scene.joints.clear();
    for (const std::string& name : names) {
      // Every other link hangs directly from the chosen one, which leaves it as the only link that
      // is no joint's child.
      if (name != c.root) out.scene.joints.push_back(TrueJoint{c.root, name, "fixed"});
    }
    // The copied gate names links that aren't joined this way here, and the root check makes no
    // use of it.
    out.gate.clear();
    EXPECT_EQ(score_conversion(*c.truth, Eigen::Matrix3d::Identity(), out).root_right, c.right);
  }
}

// One part per link, the tallies by link agree with the link-by-name ones.
TEST(ConvertEvalScore, OnePartPerLinkHasNothingInsideALink) {
  // Runs both ways of counting on the same scene. With each part its own link, an owner and a name
  // match lead to the same link, so the two have to agree.
  const RobotScene truth = two_link_robot();
  const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), converted(truth, turn(40.0, Vec3(0, 1, 1), Vec3::Zero())));
  EXPECT_EQ(eval.mode, SceneMode::kLinks);
  EXPECT_EQ(eval.links.true_movable, 1);
  EXPECT_EQ(eval.links.inside_written, 0);
  EXPECT_EQ(eval.links.movable_kinds_right, eval.tally.kinds_right);
  EXPECT_EQ(eval.links.movable_auto_right, eval.tally.auto_right);
  ASSERT_EQ(eval.output_rows.size(), 1u);
  EXPECT_FALSE(eval.output_rows[0].reversed);
}

// An upright pose ignores seed and name. A random one depends on both, so a robot gets the same
// turn in every run with that seed, and other robots get other turns.
TEST(ConvertEvalInput, PosesTurnTheSceneAsAUserWould) {
  EXPECT_TRUE(input_rotation(InputPose::kUpright, 3, "a").isIdentity());
  // Y-up as glTF writes a Z-up model: +Z becomes +Y, +Y becomes -Z.
  const Eigen::Matrix3d yup = input_rotation(InputPose::kYUp, 0, "a");
  EXPECT_TRUE((yup * Vec3::UnitZ()).isApprox(Vec3::UnitY()));
  EXPECT_TRUE((yup * Vec3::UnitY()).isApprox(-Vec3::UnitZ()));
  const Eigen::Matrix3d r = input_rotation(InputPose::kRandom, 7, "panda");
  // Determinant 1 together with an orthonormal matrix means a proper rotation; a mirrored scene
  // would give -1.
  EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
  EXPECT_TRUE((r * r.transpose()).isIdentity(1e-12));
  EXPECT_TRUE(r.isApprox(input_rotation(InputPose::kRandom, 7, "panda")));
  EXPECT_FALSE(r.isApprox(input_rotation(InputPose::kRandom, 7, "ur5")));
  EXPECT_FALSE(r.isApprox(input_rotation(InputPose::kRandom, 8, "panda")));
  // Parsing and naming have to be inverse to each other; an unknown name yields no pose.
  for (const char* name : {"upright", "random", "yup"}) EXPECT_EQ(input_pose_name(*parse_input_pose(name)), name);
  EXPECT_FALSE(parse_input_pose("sideways"));
}

// The kind text decides the group, and the rows are picked for words that could mislead: an arm
// with a gripper is still an arm, and a quadrotor isn't legged though a quadruped is. The folder
// name is the key, without the remark in brackets.
TEST(ConvertEvalInput, GroupsComeFromTheReadmeKindColumn) {
  test_support::TempDir tmp;
  tmp.write("README.md",
            "| robot | kind | meshes |\n|---|---|---|\n| panda_description | 7-DOF arm + gripper | DAE |\n"
            "| ur_description (UR5) | 6-DOF arm | DAE |\n| solo_description | quadruped (8/12 DOF) | OBJ |\n"
            "| finger_edu_description | 3-DOF finger | STL |\n| iris_description | quadrotor | STL |\n");
  const auto groups = robot_groups_from_readme(tmp.path());
  const std::map<std::string, std::string> expected = {{"finger_edu_description", "hands"},
                                                       {"iris_description", "other"},
                                                       {"panda_description", "arms"},
                                                       {"solo_description", "legged"},
                                                       {"ur_description", "arms"}};
  EXPECT_EQ(groups, expected);
}

// Goes from files on disk to a score, so the names in the URDF, the rename map and the provenance
// have to fit together.
TEST(ConvertEvalInput, ReadsTheRenameMapAndTheGateFromTheWrittenFiles) {
  test_support::TempDir tmp;
  const RobotScene truth = two_link_robot();
  // The base box is centred on the origin, so everything sits 0.05 lower than in the truth: the
  // hinge at 0.05 instead of 0.1, the arm's centre at 0.05 + 0.2 = 0.25 instead of 0.3.
  // Registration has to take up that shift.
  std::ofstream(tmp.path() / "r.urdf") << R"(<robot name="r">
  <link name="base"><visual><geometry><box size="0.3 0.2 0.1"/></geometry></visual></link>
  <link name="Arm_1"><visual><origin xyz="0 0 0.2"/><geometry><box size="0.04 0.06 0.4"/></geometry></visual></link>
  <joint name="j" type="continuous"><parent link="base"/><child link="Arm_1"/><origin xyz="0.08 0.03 0.05"/><axis xyz="0 0 1"/></joint>
</robot>)";
  tmp.write("r.names.json", R"({"schema": "vantorel.names/1", "renamed": {"arm": "Arm_1"}})");
  tmp.write("r.provenance.json",
            R"({"joints": [{"parent": "base", "child": "Arm_1", "confidence": 0.9, "source": "ml:tier1+screw"}],)"
            R"( "orientation": {"turn_deg": 0.0}})");
  const ConvertedRobot out = read_conversion(tmp.path(), "r");
  EXPECT_EQ(out.renamed.at("arm"), "Arm_1");
  ASSERT_EQ(out.scene.joints.size(), 1u);
  EXPECT_TRUE(out.gate.at({"base", "Arm_1"}).auto_accepted);
  // A turn of 0 that the file states is a value, not a missing report.
  EXPECT_EQ(out.reported_turn_deg, 0.0);
  // Written grounded: the base's centre is the output's origin.
  const RobotEval eval = score_conversion(truth, Eigen::Matrix3d::Identity(), out);
  EXPECT_NEAR(eval.turn_deg, 0.0, 1e-6);
  // The truth says revolute and the file continuous; they count as one family, so the kind is
  // right.
  EXPECT_EQ(eval.tally.kinds_right, 1);
  EXPECT_EQ(eval.tally.hinges_right, 1);
  EXPECT_EQ(eval.tally.auto_right, 1);
  // Each matched joint's row names the source that answered it.
  const Json rows = eval.to_json()["joint_rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["source"], "ml:tier1+screw");
  EXPECT_EQ(rows[0]["true_kind"], "revolute");
  EXPECT_EQ(rows[0]["output_kind"], "continuous");
  EXPECT_EQ(rows[0]["kind_right"], true);
  // And each written row the kind of the true joint it pairs.
  const Json written = eval.to_json()["output_rows"];
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["true_kind"], "revolute");
  // A conversion whose files don't exist raises an error rather than coming back as an empty
  // scene.
  EXPECT_THROW(read_conversion(tmp.path(), "missing"), std::runtime_error);
}

// Three robots cover the cases of a pool: `a` keeps its zero angles and has the root right, `b` is
// tilted by 10 degrees, `c` failed.
TEST(ConvertEvalReport, PoolsRobotsPerGroupAndOverAll) {
  EvalReport report;
  report.options.pose = InputPose::kRandom;
  RobotEval a;
  a.robot = "a";
  a.group = "arms";
  a.root_right = true;
  a.tally.paired = 2;
  a.tally.parents_right = 1;
  RobotEval b;
  b.robot = "b";
  b.group = "legged";
  b.tilt_deg = 10.0;
  b.turn_deg = 10.0;
  b.tally.paired = 2;
  b.tally.parents_right = 2;
  RobotEval c;
  c.robot = "c";
  c.group = "arms";
  c.error = "convert: exit 2";
  report.robots = {a, b, c};
  const Json doc = report.to_json();
  EXPECT_EQ(doc["schema"], "vantorel.convert-eval/1");
  EXPECT_EQ(doc["pose"], "random");
  EXPECT_EQ(doc["pooled"]["robots"], 3);
  // The failed robot counts as a robot but not as scored, so the shares in the table are out of 2.
  EXPECT_EQ(doc["pooled"]["scored"], 2);
  EXPECT_EQ(doc["pooled"]["root_right"], 1);
  EXPECT_EQ(doc["pooled"]["tilt_within_5deg"], 1);
  // Sums the joints of both scored robots, 1 + 2, rather than averaging their shares.
  EXPECT_EQ(doc["pooled"]["joints"]["parents_right"], 3);
  EXPECT_EQ(doc["groups"]["arms"]["robots"], 2);
  EXPECT_EQ(doc["robots"][2]["error"], "convert: exit 2");
  const std::string md = report.to_markdown();
  EXPECT_NE(md.find("| **all** | 2/3 | 1/2 (50%)"), std::string::npos) << md;
  EXPECT_NE(md.find("| c | arms | failed: convert: exit 2"), std::string::npos) << md;

  // The same robot per body beside it: pooled apart, the links' figures side by side.
  RobotEval d = a;
  d.mode = SceneMode::kBodies;
  d.links.true_movable = 4;
  d.links.inside_movable = 10;
  d.links.inside_written = 12;
  report.options.modes = {SceneMode::kLinks, SceneMode::kBodies};
  report.robots.push_back(d);
  const Json both = report.to_json();
  EXPECT_EQ(both["modes"], Json::array({"links", "bodies"}));
  // Still 3 with the fourth record added: the top-level pool shows the first mode, and the
  // per-body robot is found under its own.
  EXPECT_EQ(both["pooled"]["robots"], 3);
  EXPECT_EQ(both["by_mode"]["bodies"]["pooled"]["robots"], 1);
  EXPECT_EQ(both["by_mode"]["bodies"]["pooled"]["links"]["inside_movable"], 10);
  EXPECT_EQ(both["robots"][3]["mode"], "bodies");
  const std::string both_md = report.to_markdown();
  EXPECT_NE(both_md.find("## Scenes one part per body"), std::string::npos) << both_md;
  // 10 movable joints inside links over 4 true movable ones give 2.50; had all 12 written there
  // been revolute, it would be 12/4, or 3.00. Parts and links read 0 because the record sets
  // neither.
  EXPECT_NE(both_md.find("| one part per body | 1/1 | 0 / 0 | 4 | 10/4 (2.50) (0 / 12/4 (3.00)) |"), std::string::npos)
      << both_md;
}

// The registration on a real description: the truth handed back turned and
// shifted is recovered exactly, although the arm's links are near a line.
TEST(ConvertEvalRealInput, RegistersARealArmTurnedAtRandom) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  const RobotScene truth = build_robot_scene(robots / "ur_description/urdf/ur5_robot.urdf", robots);
  ASSERT_GE(truth.links.size(), 6u);
  Eigen::Isometry3d x = Eigen::Isometry3d::Identity();
  x.linear() = input_rotation(InputPose::kRandom, 1, "ur5_robot");
  x.translation() = Vec3(0.3, 0.1, 0.4);
  // The random rotation is passed as the input turn too, as if the converter had kept the input's
  // orientation.
  const RobotEval eval = score_conversion(truth, x.linear(), converted(truth, x));
  EXPECT_LT(eval.registration_rms_m, 1e-6);
  // The expected angle is taken from the same matrix by another route than the trace formula used
  // in the scoring.
  const double expected = Eigen::AngleAxisd(x.linear()).angle() * 180.0 / kPi;
  EXPECT_NEAR(eval.turn_deg, expected, 1e-3);
  EXPECT_TRUE(eval.root_right);
  // Compares counts with each other instead of with fixed numbers, so the test holds for however
  // many joints the description has.
  EXPECT_EQ(eval.tally.parents_right, eval.tally.paired);
  EXPECT_EQ(eval.tally.axes_right, eval.tally.movable);
  EXPECT_EQ(eval.tally.hinges_right, eval.tally.revolute_movable);
}

}  // namespace
}  // namespace vantorel::benchmark
