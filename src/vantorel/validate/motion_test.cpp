#include "vantorel/validate/motion.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/validate/fixtures_test.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/motion_engine.h"
#include "vantorel/validate/physics_worker.h"
#include "vantorel/validate/roundtrip.h"

namespace vantorel::validate {
namespace {

using namespace fixtures;
using test_support::TempDir;

std::string inertia_at(const std::string& xyz, double mass) {
  const std::string i = std::to_string(0.002 * mass);
  return "<inertial><origin xyz=\"" + xyz + "\"/><mass value=\"" + std::to_string(mass) + "\"/><inertia ixx=\"" + i +
         "\" iyy=\"" + i + "\" izz=\"" + i + "\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>";
}

std::string hinge(const std::string& name, const std::string& parent, const std::string& child, const std::string& xyz,
                  double friction = 0.05) {
  return "<joint name=\"" + name + "\" type=\"revolute\"><parent link=\"" + parent + "\"/><child link=\"" + child +
         "\"/><origin xyz=\"" + xyz +
         "\"/><axis xyz=\"0 1 0\"/><limit lower=\"-3\" upper=\"3\" effort=\"10\" velocity=\"5\"/><dynamics "
         "damping=\"0.02\" friction=\"" +
         std::to_string(friction) + "\"/></joint>";
}

// A base and an arm held out level on a hinge: it swings down.
std::string pendulum() {
  return robot(link("base", inertial() + box("0.1 0.1 0.1")) +
               link("arm", inertia_at("0.3 0 0", 1.0) + box("0.5 0.04 0.04", "0.3 0 0")) +
               hinge("hinge", "base", "arm", "0.05 0 0"));
}

// A light link two joints from the base buried in it at rest: contacts
// fling it off.
std::string buried() {
  return robot(link("base", inertial() + box("0.2 0.2 0.2")) +
               link("a", inertia_at("0 0 0", 0.2) + box("0.04 0.04 0.04")) +
               link("b", inertia_at("0.12 0 0.1", 0.02) + box("0.15 0.15 0.15", "0.12 0 0.1")) +
               hinge("ja", "base", "a", "0.3 0 0") +
               hinge("jb", "a", "b", "-0.3 0 0"));
}

const char* kWelded = R"(<mujoco><worldbody><body name="base"><geom type="box" size=".05 .05 .05"/>
<body name="arm" pos="0.1 0 0"><joint name="hinge" axis="0 1 0"/><geom type="box" size=".2 .02 .02" pos=".25 0 0"/>
</body></body></worldbody><equality><weld body1="arm"/></equality></mujoco>)";

const char* kOnFloor = R"(<mujoco><worldbody><geom name="floor" type="plane" size="0 0 1"/>
<body name="box" pos="0 0 0.06"><freejoint/><geom type="box" size=".05 .05 .05" mass="1"/></body></worldbody></mujoco>)";

const char* kNoFloor = R"(<mujoco><worldbody>
<body name="box" pos="0 0 0.06"><freejoint/><geom type="box" size=".05 .05 .05" mass="1"/></body></worldbody></mujoco>)";

// A light link two joints from a free base buried in the base at rest, the
// robot standing on a floor: contacts fling it off as they do on a weld.
const char* kBuriedOnFloor = R"(<mujoco><worldbody><geom name="floor" type="plane" size="0 0 1"/>
<body name="base" pos="0 0 0.1"><freejoint/><geom type="box" size=".1 .1 .1"/>
<body name="a" pos="0.3 0 0"><joint name="ja" axis="0 1 0" damping="0.02" frictionloss="0.05"/>
<geom type="box" size=".02 .02 .02" mass="0.2"/>
<body name="b" pos="-0.3 0 0"><joint name="jb" axis="0 1 0" damping="0.02" frictionloss="0.05"/>
<geom type="box" size=".075 .075 .075" pos="0.08 0 0.08" mass="0.05"/></body></body></body></worldbody></mujoco>)";

// A limp arm welded 0.3 m above a floor, held out level: it swings down
// and its light hand strikes the floor at some 27 rad/s (0.3 without
// contacts), as a limp arm would.
const char* kArmOverFloor = R"(<mujoco><worldbody><geom name="floor" type="plane" size="0 0 1"/>
<body name="base" pos="0 0 0.3"><geom type="box" size=".05 .05 .05"/>
<body name="arm" pos="0.07 0 0"><joint name="shoulder" axis="0 1 0"/><geom type="box" size=".25 .02 .02" pos=".25 0 0" mass="1"/>
<body name="hand" pos="0.5 0 0"><joint name="wrist" axis="0 1 0" damping="0.01"/>
<geom type="box" size=".05 .01 .01" pos=".05 0 0" mass="0.01"/></body></body></body></worldbody></mujoco>)";

// An arm welded 0.2 m above the floor, hanging down with its hand 0.35 m
// inside it at rest: in its scene the floor flings it out.
const char* kArmInFloor = R"(<mujoco><worldbody><geom name="floor" type="plane" size="0 0 1"/>
<body name="base" pos="0 0 0.2"><geom type="box" size=".05 .05 .05"/>
<body name="arm" pos="0 0 -0.07"><joint name="shoulder" axis="0 1 0"/><geom type="box" size=".02 .02 .2" pos="0 0 -.2" mass="1"/>
<body name="hand" pos="0 0 -0.4"><joint name="wrist" axis="0 1 0" damping="0.01"/>
<geom type="box" size=".05 .05 .05" pos="0 0 -.03" mass="0.1"/></body></body></body></worldbody></mujoco>)";

// A leg welded to a base whose foot rests 1 mm into the floor: the floor
// holds the foot against any sideways swing of the leg.
const char* kFootOnFloor = R"(<mujoco><compiler angle="radian"/><worldbody><geom name="floor" type="plane" size="0 0 1"/>
<body name="base" pos="0 0 0.559"><geom type="box" size=".1 .1 .05"/>
<body name="leg" pos="0 0 -0.06"><joint name="abduct" axis="1 0 0" limited="true" range="-0.5 0.5"/>
<geom type="box" size=".02 .02 .2" pos="0 0 -.2" mass="0.5"/><geom type="box" size=".05 .05 .05" pos="0 0 -.45" mass="0.1"/>
</body></body></worldbody></mujoco>)";

// A hinge whose arm a closed loop pins to the world off its axis (the
// connect a loop closure writes), and one whose arm is wedged between two
// plates of its base.
const char* kPinnedByLoop = R"(<mujoco><worldbody><body name="base"><geom type="box" size=".05 .05 .05"/>
<body name="arm" pos="0.1 0 0"><joint name="hinge" axis="0 1 0"/><geom type="box" size=".2 .02 .02" pos=".25 0 0"/>
</body></body></worldbody><equality><connect body1="arm" body2="world" anchor="0.4 0 0"/></equality></mujoco>)";
const char* kWedged = R"(<mujoco><worldbody><body name="base"><geom type="box" size=".05 .05 .05"/>
<geom type="box" size=".2 .05 .02" pos=".25 0 .041"/><geom type="box" size=".2 .05 .02" pos=".25 0 -.041"/>
<body name="arm" pos="0.1 0 0"><joint name="hinge" axis="0 1 0"/><geom type="box" size=".12 .02 .022" pos=".13 0 0"/>
</body></body></worldbody></mujoco>)";

// MuJoCo in this process: its warnings kept, a fatal error a test failure.
class MotionCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_mujoco_hooks([](const std::string& message) {
      std::fprintf(stderr, "%s\n", message.c_str());
      std::abort();
    });
  }

  static MotionReport run(const std::string& text, bool urdf) {
    MujocoModel model(ModelFiles{.main_name = urdf ? "model.urdf" : "model.xml", .main_text = text, .files = {}});
    return motion_on_mujoco(model, MotionSettings{});
  }

  static const JointMotion& joint_named(const MotionReport& r, const std::string& name) {
    for (const JointMotion& j : r.joints) {
      if (j.name == name) return j;
    }
    ADD_FAILURE() << "no joint " << name;
    return r.joints.front();
  }

  static std::string all(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

TEST_F(MotionCheck, APassivePendulumSwingsFreely) {
  const MotionReport r = run(pendulum(), true);
  EXPECT_EQ(all(r.problems()), "");
  const JointMotion& j = joint_named(r, "hinge");
  // Falling from level it passes well over 1 rad/s.
  EXPECT_GT(j.peak_speed, 1.0);
  EXPECT_FALSE(j.overspeed);
  EXPECT_FALSE(j.locked);
  EXPECT_GE(j.travel, 0.5 * j.expected);
}

TEST_F(MotionCheck, FaultsOfDeliberatelyBadModels) {
  struct Case {
    const char* name;
    std::string text;
    bool urdf;
    std::string fault;  // in the problems
  };
  const std::vector<Case> cases = {
      {"buried link explodes", buried(), true, "contacts drive joint 'jb'"},
      {"welded hinge is locked", kWelded, false, "joint 'hinge' is locked"},
      {"free base without a floor", kNoFloor, false, "no floor to rest on"},
      {"buried link of a free base on a floor", kBuriedOnFloor, false, "contacts drive joint 'jb'"},
      {"arm written into its floor", kArmInFloor, false, "the robot starts 0.350 m inside the floor"},
  };
  for (const Case& c : cases) {
    const MotionReport r = run(c.text, c.urdf);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_NE(all(r.problems()).find(c.fault), std::string::npos) << c.name << ":\n" << all(r.problems());
  }
}

// The joints are judged as the URDF's check judges them, the robot hung
// with nothing beneath it: what the floor does to a limp robot (a hand
// struck on it, a foot held by it) is no fault of the model. The floor
// still bears a free base (AFreeBaseComesToRestOnTheFloor).
TEST_F(MotionCheck, TheFloorIsNotBlamedForWhatItDoesToALimpRobot) {
  struct Case {
    const char* name;
    const char* text;
    const char* joint;
  };
  for (const Case& c : {Case{"a hand struck on the floor", kArmOverFloor, "wrist"},
                        Case{"a foot resting on the floor", kFootOnFloor, "abduct"}}) {
    SCOPED_TRACE(c.name);
    const MotionReport r = run(c.text, false);
    EXPECT_EQ(all(r.problems()), "");
    EXPECT_TRUE(r.has_floor);
    EXPECT_TRUE(r.finite);
    const JointMotion& j = joint_named(r, c.joint);
    EXPECT_FALSE(j.overspeed);
    EXPECT_FALSE(j.locked);
    EXPECT_GE(j.travel, 0.5 * j.expected);
  }
}

// A lock says when the model's equality constraints hold the joint (the
// URDF, which carries no loop closure, may well pass), and only then.
TEST_F(MotionCheck, ALockSaysWhetherEqualityConstraintsHoldIt) {
  struct Case {
    const char* name;
    const char* text;
    bool held;
  };
  for (const Case& c : {Case{"welded to the world", kWelded, true}, Case{"pinned by a loop", kPinnedByLoop, true},
                        Case{"wedged by contacts", kWedged, false}}) {
    SCOPED_TRACE(c.name);
    const MotionReport r = run(c.text, false);
    const JointMotion& j = joint_named(r, "hinge");
    EXPECT_TRUE(j.locked);
    EXPECT_EQ(j.held_by_equality, c.held);
    const std::string problems = all(r.problems());
    EXPECT_NE(problems.find("joint 'hinge' is locked"), std::string::npos) << problems;
    EXPECT_EQ(problems.find("equality constraints hold it") != std::string::npos, c.held) << problems;
    EXPECT_EQ(to_json(r).get<MotionReport>(), r);
  }
}

// Contacts drive a joint past the limit when they add more than 10 rad/s to
// its peak without them, or more than half again: a limb that gravity alone
// swings fast is not blamed on them.
TEST(MotionRules, WhatCountsAsContactDriven) {
  struct Case {
    double with, without;
    bool driven;
  };
  const Case cases[] = {
      {19.0, 0.0, false},   // under the limit
      {21.0, 5.0, true},    // both rules
      {21.0, 13.0, true},   // half again, 8 rad/s more
      {45.0, 31.0, true},   // 14 rad/s more, under half again
      {25.0, 17.0, false},  // 8 rad/s more, under half again
      {40.0, 30.0, false},  // exactly 10 rad/s more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.with) + " against " + std::to_string(c.without));
    EXPECT_EQ(contact_driven(c.with, c.without, MotionSettings{}), c.driven);
  }
}

// Three hinges on a fixed base, the first and the last welded in place:
// each of those falls short when all are driven and is driven again alone.
const char* kTwoWelded = R"(<mujoco><worldbody><body name="base"><geom type="box" size=".05 .05 .05"/>
<body name="a1" pos="0.1 0 0"><joint name="h1" axis="0 1 0"/><geom type="box" size=".02 .02 .02" pos=".05 0 0"/></body>
<body name="a2" pos="0 0.3 0"><joint name="h2" axis="0 1 0"/><geom type="box" size=".02 .02 .02" pos=".05 0 0"/></body>
<body name="a3" pos="0 -0.3 0"><joint name="h3" axis="1 0 0"/><geom type="box" size=".02 .02 .02" pos="0 0 .05"/></body>
</body></worldbody><equality><weld body1="a1"/><weld body1="a3"/></equality></mujoco>)";

TEST_F(MotionCheck, EachJointDrivenAloneKeepsItsOwnVerdict) {
  const MotionReport r = run(kTwoWelded, false);
  ASSERT_EQ(r.joints.size(), 3u);
  for (const auto& [name, locked] : {std::pair{"h1", true}, std::pair{"h2", false}, std::pair{"h3", true}}) {
    const JointMotion& j = joint_named(r, name);
    EXPECT_EQ(j.locked, locked) << name;
    EXPECT_GT(j.expected, 0.0) << name;
    if (locked) {
      EXPECT_LT(j.travel, MotionSettings{}.moved_share * j.expected) << name;
    } else {
      EXPECT_GE(j.travel, 0.5 * j.expected) << name;
    }
  }
  // The runs of one check go on at once; the report is the same every time.
  EXPECT_EQ(run(kTwoWelded, false), r);
}

// A wheel on a light steering knuckle that rests at the end of its range
// and turns about nearly the wheel's axis (as a knuckle read from a mesh
// often does): driven alone against its inertia with the knuckle free, the
// wheel's push would turn the knuckle, which its limit stops, and the wheel
// barely moves. Nothing holds the wheel: it is no lock.
const char* kWheelOnKnuckle = R"(<mujoco><compiler angle="radian"/><worldbody><body name="base">
<geom type="box" size=".05 .05 .05"/><body name="knuckle" pos="0 .1 0">
<joint name="knuckle" axis="0.0125 0.9995 -0.0284" limited="true" range="0 3.14" frictionloss="0.001"/>
<geom type="box" size=".005 .005 .005" mass="0.011"/><body name="wheel" pos="0 .03 0"><joint name="wheel" axis="0 1 0"/>
<geom type="cylinder" size=".05 .01" zaxis="0 1 0" mass="0.9"/></body></body></body></worldbody></mujoco>)";

// The same wheel with a short arm jammed between two plates of the base, in
// contacts a little softer than MuJoCo's own: the second drive pushes far
// harder than the first, and its neighbours are held, so contacts that give
// way under that push free neither the wheel nor its knuckle.
std::string wedged_wheel_on_knuckle() {
  std::string text = kWheelOnKnuckle;
  const std::string wheel_geom = R"(<geom type="cylinder" size=".05 .01" zaxis="0 1 0" mass="0.9"/>)";
  text.replace(text.find(wheel_geom), wheel_geom.size(),
               wheel_geom + R"(<geom type="box" size=".03 .005 .005" pos=".09 0 0" mass="0.01" solref=".04 1"/>)");
  const std::string base_geom = R"(<geom type="box" size=".05 .05 .05"/>)";
  text.replace(text.find(base_geom), base_geom.size(),
               base_geom + R"(<geom type="box" size=".03 .01 .005" pos=".09 .13 .0095" solref=".04 1"/>)"
                           R"(<geom type="box" size=".03 .01 .005" pos=".09 .13 -.0095" solref=".04 1"/>)");
  return text;
}

// The same wheel welded to its knuckle by the model's equality constraints.
std::string wheel_welded_to_knuckle() {
  std::string text = kWheelOnKnuckle;
  const std::string end = "</mujoco>";
  text.replace(text.rfind(end), end.size(), R"(<equality><weld body1="wheel" body2="knuckle"/></equality></mujoco>)");
  return text;
}

TEST_F(MotionCheck, AWheelWhoseKnuckleRestsAtItsLimitIsLockedOnlyWhenSomethingHoldsIt) {
  const struct {
    const char* label;
    std::string text;
    bool locked;
    bool knuckle_locked;
    // Said only where the equality constraints hold the wheel: with them off
    // the wheel, driven with its knuckle held, turns.
    bool held_by_equality;
  } cases[] = {{"nothing holds the wheel", kWheelOnKnuckle, false, false, false},
               // The arm holds the knuckle as well: it turns about nearly the same axis.
               {"the wheel's arm is wedged between plates of the base", wedged_wheel_on_knuckle(), true, true, false},
               {"the wheel is welded to its knuckle", wheel_welded_to_knuckle(), true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const MotionReport r = run(c.text, false);
    const JointMotion& wheel = joint_named(r, "wheel");
    EXPECT_EQ(wheel.locked, c.locked) << all(r.problems());
    EXPECT_EQ(wheel.travel >= MotionSettings{}.moved_share * wheel.expected, !c.locked) << wheel.travel;
    EXPECT_EQ(wheel.held_by_equality, c.held_by_equality) << all(r.problems());
    EXPECT_EQ(joint_named(r, "knuckle").locked, c.knuckle_locked) << all(r.problems());
  }
}

TEST(MujocoCopies, RunsAtOnceStayWithinCoresAndTheRoomForCopies) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::size_t kRoom = kCopiesBudgetBytes;
  struct Case {
    std::size_t wanted, copy_bytes, cores, room, runs;
  };
  // A run beyond the first takes its copy and kRunOverheadBytes (72 MiB).
  for (const Case& c : {Case{0, kMiB, 16, kRoom, 1}, Case{3, kMiB, 16, kRoom, 3}, Case{40, kMiB, 16, kRoom, 15},
                        Case{40, kMiB, 4, kRoom, 4}, Case{40, 56 * kMiB, 16, kRoom, 9}, Case{40, 952 * kMiB, 16, kRoom, 2},
                        Case{40, 2 * kRoom, 16, kRoom, 1}, Case{40, kMiB, 16, 100 * kMiB, 2}, Case{40, kMiB, 16, 0, 1},
                        Case{5, 0, 1, kRoom, 1}}) {
    EXPECT_EQ(runs_within(c.wanted, c.copy_bytes, c.cores, c.room), c.runs)
        << c.wanted << " runs of " << c.copy_bytes << " bytes on " << c.cores << " cores in " << c.room;
  }
}

TEST_F(MotionCheck, ACopyTakesTheBytesItsOriginalCounts) {
  MujocoModel model(ModelFiles{.main_name = "model.urdf", .main_text = pendulum(), .files = {}});
  ASSERT_GT(model.bytes(), 0u);
  EXPECT_EQ(model.copy()->bytes(), model.bytes());
  EXPECT_EQ(runs_at_once(model, 1), 1u);
}

TEST_F(MotionCheck, AFreeBaseComesToRestOnTheFloor) {
  const MotionReport r = run(kOnFloor, false);
  EXPECT_EQ(all(r.problems()), "");
  EXPECT_TRUE(r.free_base);
  EXPECT_TRUE(r.has_floor);
  EXPECT_TRUE(r.rested);
  EXPECT_LT(r.base_speed, MotionSettings{}.rest_speed);
  EXPECT_NEAR(r.lowest_z, 0.0, 0.005);
}

TEST_F(MotionCheck, ReportsTravelThroughJson) {
  const MotionReport r = run(pendulum(), true);
  const MotionReport back = to_json(r).get<MotionReport>();
  EXPECT_EQ(back, r);
  EXPECT_TRUE(to_json(r).at("ok").get<bool>());
}

// The URDF as MuJoCo reads it from disk: meshes by file name in the mesh
// folder its <mujoco> element names, visuals needed only when kept.
TEST(MotionInput, TheUrdfAsWrittenFindsItsMeshesWhereMujocoLooks) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "meshes/r");
  mesh::export_stl(mesh::TriMesh{.vertices = (models::Vertices(4, 3) << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1).finished(),
                                 .faces = (models::Faces(4, 3) << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3).finished()},
                   dir.path() / "meshes/r/piece.stl");
  const auto urdf = [&](const std::string& compiler, const std::string& visual) {
    return robot("<mujoco><compiler " + compiler + "/></mujoco>" +
                 link("base", inertial() + mesh("anything/piece.stl") +
                                  "<visual><geometry><mesh filename=\"" + visual + "\"/></geometry></visual>"));
  };
  const auto path = dir.write("r.urdf", urdf("meshdir=\"meshes/r/\" discardvisual=\"true\"", "gone.stl"));
  const ModelFiles files = urdf_as_written(path);
  ASSERT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files[0].first, "piece.stl");
  EXPECT_EQ(files.main_text, util::read_text_file(path));
  // Kept visuals must be there too; a wrong folder names the mesh.
  const auto kept = dir.write("k.urdf", urdf("meshdir=\"meshes/r/\" discardvisual=\"false\"", "gone.stl"));
  try {
    urdf_as_written(kept);
    FAIL() << "a missing visual mesh was not noticed";
  } catch (const ModelInputError& e) {
    EXPECT_NE(std::string(e.what()).find("'gone.stl'"), std::string::npos) << e.what();
  }
  const auto wrong = dir.write("w.urdf", urdf("meshdir=\"meshes/\"", "gone.stl"));
  EXPECT_THROW(urdf_as_written(wrong), ModelInputError);
}

// Through the worker, as a conversion runs them: the MJCF on a floor.
TEST(MotionInput, WrittenModelsAreCheckedInTheWorker) {
  if (!physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  TempDir dir;
  const auto urdf = dir.write("r.urdf", pendulum());
  const auto mjcf = dir.write("r.xml", kNoFloor);
  const std::vector<MotionReport> reports = check_written_models(urdf, mjcf);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].fmt, "urdf");
  EXPECT_TRUE(reports[0].ok()) << reports[0].error;
  // The floor the check stands the MJCF on catches the falling box.
  EXPECT_EQ(reports[1].fmt, "mjcf");
  EXPECT_TRUE(reports[1].ok()) << to_json(reports[1]).dump();
  EXPECT_TRUE(reports[1].has_floor);
  const Json dict = motion_checks_dict(reports);
  EXPECT_EQ(dict.at("schema"), "vantorel.motion/1");
  EXPECT_TRUE(dict.at("ok").get<bool>());
  // A URDF whose mesh MuJoCo would not find fails with that reason.
  const auto broken = dir.write("b.urdf", robot(link("base", inertial() + mesh("meshes/none.stl"))));
  const std::vector<MotionReport> bad = check_written_models(broken, std::nullopt);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_FALSE(bad[0].ok());
  EXPECT_NE(bad[0].error.find("none.stl"), std::string::npos) << bad[0].error;
}

// --verify's check of a conversion's files: a URDF whose link contacts
// spin up fails it, with the figures, while the pendulum passes; both
// passive runs, with contacts and without, are reported finite.
TEST(MotionInput, TheVerifyCheckFailsAUrdfThatContactsSpinUp) {
  if (!physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  TempDir dir;
  models::ConversionResult result{"r", dir.write("r.urdf", buried()), dir.path() / "meshes", 3, 2};
  const RoundTripReport spun = verify_result(result, dir.path());
  EXPECT_FALSE(spun.ok());
  ASSERT_EQ(spun.motion.size(), 1u);
  EXPECT_TRUE(spun.motion[0].finite && spun.motion[0].finite_without_contacts);
  std::string notes;
  for (const auto& note : spun.notes) notes += note + "\n";
  EXPECT_NE(notes.find("urdf motion: contacts drive joint 'jb' to "), std::string::npos) << notes;
  EXPECT_NE(notes.find(" without contacts)"), std::string::npos) << notes;
  util::write_text_file(result.urdf_path, pendulum());
  const RoundTripReport swung = verify_result(result, dir.path());
  EXPECT_TRUE(swung.ok()) << util::json_dumps(swung.to_dict());
}

// A base and an arm on a hinge, each of its own mesh file under meshes/r;
// `hub_rings` makes the base's mesh, so tests that must not meet each
// other's hull tables in one process differ there.
std::filesystem::path hinged_robot(TempDir& dir, int hub_rings, const std::string& name = "r.urdf",
                                   const std::string& hinge_at = "0.05 0 0") {
  std::filesystem::create_directories(dir.path() / "meshes/r");
  mesh::export_stl(test_support::sphere_mesh(0.05, hub_rings, 20), dir.path() / "meshes/r/hub.stl");
  mesh::export_stl(test_support::cylinder_mesh(0.02, 0.5, 24), dir.path() / "meshes/r/arm.stl");
  return dir.write(
      name, robot(R"(<mujoco><compiler meshdir="meshes/r/" discardvisual="true"/></mujoco>)" +
                  link("base", inertial() + mesh("meshes/r/hub.stl")) +
                  link("arm", inertia_at("0.3 0 0", 1.0) +
                                  "<collision><origin xyz=\"0.3 0 0\" rpy=\"0 1.5708 0\"/><geometry><mesh "
                                  "filename=\"meshes/r/arm.stl\"/></geometry></collision>") +
                  hinge("hinge", "base", "arm", hinge_at)));
}

// The report of the check run here, in this process.
MotionReport checked_here(const ModelFiles& files) {
  MujocoModel direct(files);
  return motion_on_mujoco(direct, MotionSettings{});
}

// A check prepared beside the screen: the check after it runs the model
// MuJoCo compiles with hulls, and a URDF whose files cannot be handed over
// prepares nothing and fails in the check as before.
TEST_F(MotionCheck, APreparedCheckRunsTheModelAsWritten) {
  if (!physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  TempDir dir;
  const auto urdf = hinged_robot(dir, 10);
  const ModelFiles files = urdf_as_written(urdf);
  const MotionReport expected = checked_here(files);
  ASSERT_TRUE(expected.ok()) << to_json(expected).dump();

  const std::size_t reused_before = motion_checks_with_known_hulls();
  std::shared_future<void> prepared = prepare_motion_check(urdf);
  ASSERT_TRUE(prepared.valid());
  prepared.wait();
  EXPECT_EQ(to_json(check_motion(files)), to_json(expected));
  EXPECT_EQ(motion_checks_with_known_hulls(), reused_before + 1);
  // Again, with the tables the check itself kept.
  EXPECT_EQ(to_json(check_motion(files)), to_json(expected));
  EXPECT_EQ(motion_checks_with_known_hulls(), reused_before + 2);

  const auto broken = dir.write("b.urdf", robot(link("base", inertial() + mesh("meshes/none.stl"))));
  std::shared_future<void> nothing = prepare_motion_check(broken);
  ASSERT_TRUE(nothing.valid());
  EXPECT_EQ(nothing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const std::vector<MotionReport> bad = check_written_models(broken, std::nullopt);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(bad[0].error.find("none.stl"), std::string::npos) << bad[0].error;
}

// A check made ahead answers a check of the same files with the same
// settings without a worker, and a refusal as MuJoCo refused it; another
// model or other settings are run again.
TEST_F(MotionCheck, ACheckMadeAheadAnswersTheCheckOfTheSameModel) {
  if (!physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  TempDir dir;
  const auto urdf = hinged_robot(dir, 11);
  const ModelFiles files = urdf_as_written(urdf);
  const MotionReport expected = checked_here(files);
  ASSERT_TRUE(expected.ok()) << to_json(expected).dump();
  const auto moved = hinged_robot(dir, 11, "moved.urdf", "0.06 0 0");
  const ModelFiles moved_files = urdf_as_written(moved);

  prepare_motion_check(urdf, PreparedWork::check).wait();
  {
    const test_support::ScopedEnv gone("VANTOREL_PHYSICS_WORKER", (dir.path() / "no-worker").string());
    EXPECT_EQ(to_json(check_motion(files)), to_json(expected));
    EXPECT_THROW(check_motion(moved_files), PhysicsError);
    EXPECT_THROW(check_motion(files, MotionSettings{.settle_s = 1.0}), PhysicsError);
  }
  // The URDF rewritten after the check ahead is run for itself.
  EXPECT_EQ(to_json(check_motion(moved_files)), to_json(checked_here(moved_files)));

  // A mesh MuJoCo refuses: the check says what the check ahead was told,
  // without a worker.
  std::filesystem::create_directories(dir.path() / "meshes/bad");
  util::write_text_file(dir.path() / "meshes/bad/hub.stl", "solid nothing\nendsolid nothing\n");
  const auto refused = dir.write(
      "bad.urdf", robot(R"(<mujoco><compiler meshdir="meshes/bad/" discardvisual="true"/></mujoco>)" +
                        link("base", inertial() + mesh("meshes/bad/hub.stl"))));
  const ModelFiles refused_files = urdf_as_written(refused);
  prepare_motion_check(refused, PreparedWork::check).wait();
  const test_support::ScopedEnv gone("VANTOREL_PHYSICS_WORKER", (dir.path() / "no-worker").string());
  try {
    check_motion(refused_files);
    ADD_FAILURE() << "MuJoCo ran a mesh of no faces";
  } catch (const PhysicsError& error) {
    EXPECT_TRUE(std::string_view(error.what()).starts_with("MuJoCo: ")) << error.what();
  }
}

// A check of the same files with the same settings is begun once: asked
// for again while it runs or once it has answered, it is not run again;
// the whole check and other files are runs of their own.
TEST_F(MotionCheck, ACheckAskedForTwiceIsRunOnce) {
  if (!physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  TempDir dir;
  // The process keeps what its checks answered: a robot of its own on each
  // run of the test (the other tests' hubs have 10 to 12 rings).
  static int runs = 0;
  const int rings = 13 + 10 * runs++;
  const auto urdf = hinged_robot(dir, rings);
  const auto moved = hinged_robot(dir, rings, "moved.urdf", "0.06 0 0");
  const std::size_t before = motion_runs_made_ahead();
  const std::shared_future<void> first = prepare_motion_check(urdf, PreparedWork::check_and_drive);
  const std::shared_future<void> again = prepare_motion_check(urdf, PreparedWork::check_and_drive);
  EXPECT_EQ(motion_runs_made_ahead(), before + 2);  // its settle and its drive
  first.wait();
  again.wait();
  prepare_motion_check(urdf, PreparedWork::check_and_drive).wait();
  EXPECT_EQ(motion_runs_made_ahead(), before + 2);
  prepare_motion_check(urdf, PreparedWork::check).wait();
  EXPECT_EQ(motion_runs_made_ahead(), before + 3);
  prepare_motion_check(moved, PreparedWork::check_and_drive).wait();
  EXPECT_EQ(motion_runs_made_ahead(), before + 5);
  // What the runs answer is what the model gives.
  for (const auto& path : {urdf, moved}) {
    const ModelFiles files = urdf_as_written(path);
    const MotionReport expected = checked_here(files);
    const test_support::ScopedEnv gone("VANTOREL_PHYSICS_WORKER", (dir.path() / "no-worker").string());
    EXPECT_EQ(to_json(check_motion(files)), to_json(expected)) << path;
  }
}

// The settle and the drive, each run on its own, make the report of the
// two runs together, faults and all; in the worker as here; and a check
// made ahead as its two runs apart answers the drive and the whole check
// without a worker.
TEST_F(MotionCheck, TheSettleAndTheDriveApartMakeTheWholeCheck) {
  struct Case {
    const char* label;
    std::string text;
    bool urdf;
  };
  const Case cases[] = {
      {"a pendulum", pendulum(), true},
      {"a link flung off by contacts", buried(), true},
      {"two welded hinges", kTwoWelded, false},
      {"a box on the floor", kOnFloor, false},
      {"a box with no floor", kNoFloor, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ModelFiles files{.main_name = c.urdf ? "model.urdf" : "model.xml", .main_text = c.text, .files = {}};
    const MotionReport whole = run(c.text, c.urdf);
    MujocoModel settle_model(files);
    MujocoModel drive_model(files);
    const MotionReport drive = drive_on_mujoco(drive_model, MotionSettings{});
    EXPECT_EQ(merged_motion(settle_on_mujoco(settle_model, MotionSettings{}), drive), whole);
    if (physics_worker_present()) {
      EXPECT_EQ(check_drive(files), drive);
    }
  }
  if (!physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  TempDir dir;
  const auto urdf = hinged_robot(dir, 12);
  const ModelFiles files = urdf_as_written(urdf);
  const MotionReport expected = checked_here(files);
  MujocoModel drive_model(files);
  const MotionReport drive = drive_on_mujoco(drive_model, MotionSettings{});
  prepare_motion_check(urdf, PreparedWork::check_and_drive).wait();
  const test_support::ScopedEnv gone("VANTOREL_PHYSICS_WORKER", (dir.path() / "no-worker").string());
  EXPECT_EQ(to_json(check_drive(files)), to_json(drive));
  EXPECT_EQ(to_json(check_motion(files)), to_json(expected));
}

// The checks begun read the files before they return: what is written over
// them afterwards is not what they run. The drive alone comes named as the
// URDF's report, where asked for.
TEST(MotionInput, WrittenModelChecksBegunRunTheFilesAsTheyWere) {
  if (!physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  TempDir dir;
  const auto urdf = dir.write("r.urdf", pendulum());
  const auto mjcf = dir.write("r.xml", kNoFloor);
  const std::vector<MotionReport> expected = check_written_models(urdf, mjcf);
  for (const bool drive_first : {false, true}) {
    SCOPED_TRACE(drive_first);
    const WrittenModelChecks begun(urdf, mjcf, {}, drive_first);
    util::write_text_file(urdf, buried());
    util::write_text_file(mjcf, kWelded);
    EXPECT_EQ(begun.reports(), expected);
    const std::optional<MotionReport> drive = begun.drive();
    ASSERT_EQ(drive.has_value(), drive_first);
    if (drive) {
      EXPECT_EQ(drive->fmt, "urdf");
      EXPECT_EQ(drive->path, expected[0].path);
      EXPECT_TRUE(drive->ok()) << to_json(*drive).dump();
    }
    util::write_text_file(urdf, pendulum());
    util::write_text_file(mjcf, kNoFloor);
  }
}

}  // namespace
}  // namespace vantorel::validate
