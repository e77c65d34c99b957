/*
 * Checks the joint records read from small URDF texts: kinds, axes, limits, mimic coupling,
 * actuation and refusals. `joint` writes one joint element as text, `robot` wraps a body in a root
 * and parses it, and `read` hands that tree to joints_from_urdf. The tests walk tables of cases
 * and compare records by index, which relies on document order, so a joint added to a body needs
 * its expected value at the same place. The tests share no state and read no files.
 */
#include "vantorel/ros2/model_from_urdf/joint_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/errors.h"

namespace vantorel::ros2::model_from_urdf {
namespace {

using models::JointKind;
using models::Vec3;

// A joint element at the top of `body` becomes a direct child of the root and is read; one wrapped
// in another element is not.
xml::Element robot(const std::string& body) { return xml::parse("<robot name=\"r\">" + body + "</robot>"); }

Joints read(const std::string& body, bool infer = true) { return joints_from_urdf(robot(body), infer); }

// An empty `type` drops the attribute instead of writing an empty one, so the missing-type rule is
// what gets exercised. Nothing is escaped, so the names must hold no quotes or angle brackets.
std::string joint(const std::string& name, const std::string& type, const std::string& parent,
                  const std::string& child, const std::string& inner = "") {
  return "<joint name=\"" + name + "\"" + (type.empty() ? "" : " type=\"" + type + "\"") + "><parent link=\"" +
         parent + "\"/><child link=\"" + child + "\"/>" + inner + "</joint>";
}

// Returns the refusal's message, or an empty text when the read succeeds, which matches none of
// the expected messages. The code and status are checked here, once per refusal. Other exception
// types are not caught and fail the calling test, so a number error cannot pass for a refusal.
std::string error_of(const std::string& body) {
  try {
    read(body);
  } catch (const errors::ModelFromUrdfError& e) {
    EXPECT_STREQ(e.code(), "model_from_urdf_failed");
    EXPECT_EQ(e.http_status(), 422);
    return e.what();
  }
  return "";
}

TEST(JointsFromUrdf, FiveTypesAndTheirFields) {
  // The same axis and limits go into joints a to f, so the kinds that must drop them are seen to
  // do so: fixed and planar keep neither, continuous keeps the axis but not the limits.
  const std::string limit = "<axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"2\" effort=\"3\" velocity=\"4\"/>";
  const Joints js = read(joint("a", "fixed", "base", "l1", limit) + joint("b", "revolute", "l1", "l2", limit) +
                         joint("c", "continuous", "l2", "l3", limit) + joint("d", "prismatic", "l3", "l4", limit) +
                         joint("e", "planar", "l4", "l5", limit) + joint("f", "", "l5", "l6", limit) +
                         "<link name=\"base\"/><gazebo><joint name=\"g\" type=\"revolute\"/></gazebo>");
  struct Case {
    JointKind kind;
    std::optional<Vec3> axis;
    bool limits;
  };
  // Rows follow joints a to f; f has no type attribute and reads as fixed.
  const std::vector<Case> cases = {{JointKind::FIXED, std::nullopt, false},   {JointKind::REVOLUTE, Vec3(0, 0, 1), true},
                                   {JointKind::CONTINUOUS, Vec3(0, 0, 1), false}, {JointKind::PRISMATIC, Vec3(0, 0, 1), true},
                                   {JointKind::PLANAR, std::nullopt, false},  {JointKind::FIXED, std::nullopt, false}};
  // This must stop the test on a mismatch, because js[i] below would run past the end if a record
  // were missing.
  ASSERT_EQ(js.size(), cases.size());  // nested <joint> elements are no joints
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(js[i].kind, cases[i].kind);
    EXPECT_EQ(js[i].axis, cases[i].axis);
    EXPECT_EQ(js[i].limits, cases[i].limits ? std::optional(std::pair(-1.0, 2.0)) : std::nullopt);
    EXPECT_EQ(js[i].source, "urdf:ground-truth");
    EXPECT_EQ(js[i].confidence, 1.0);
    EXPECT_FALSE(js[i].is_loop);
    EXPECT_EQ(js[i].limits_source, std::nullopt);
  }
  EXPECT_EQ(js[1].parent, "l1");
  EXPECT_EQ(js[1].child, "l2");
}

TEST(JointsFromUrdf, RefusalsNameTheJoint) {
  // The kinds are listed alphabetically and the whole message is compared, so supporting another
  // kind changes these expectations.
  const std::string supported = "(supported: ['continuous', 'fixed', 'planar', 'prismatic', 'revolute'])";
  struct Case {
    std::string body, message;
  };
  // Type matching is case-sensitive: Revolute with a capital is refused although revolute is
  // supported. Joint k has no type, so it passes the type check as fixed and is refused for its
  // missing parent instead.
  const std::vector<Case> cases = {
      {joint("float", "floating", "a", "b"),
       "joint 'float' has URDF type 'floating', which this pipeline's JointKind model has no equivalent for " + supported},
      {joint("hinge", "Revolute", "a", "b"),
       "joint 'hinge' has URDF type 'Revolute', which this pipeline's JointKind model has no equivalent for " + supported},
      // The type is examined before the two elements.
      {"<joint name=\"f\" type=\"floating\"><parent link=\"a\"/></joint>",
       "joint 'f' has URDF type 'floating', which this pipeline's JointKind model has no equivalent for " + supported},
      {"<joint name=\"j\" type=\"revolute\"><parent link=\"a\"/></joint>", "joint 'j' is missing <parent>/<child>"},
      {"<joint name=\"k\"><child link=\"a\"/></joint>", "joint 'k' is missing <parent>/<child>"},
      // The first bad joint ends the read, whatever follows.
      {joint("ok", "fixed", "a", "b") + "<joint name=\"bad\"/>" + joint("x", "floating", "b", "c"),
       "joint 'bad' is missing <parent>/<child>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(error_of(c.body), c.message);
  }
}

TEST(JointsFromUrdf, NumbersReadAsTheFileWritesThem) {
  struct Case {
    std::string origin;  // attributes of <origin>, or "none"
    std::optional<Vec3> xyz;  // none: the read must fail with a number error
  };
  // Missing places become 0, so "1 2" reads as (1, 2, 0). Places past the third are left out of
  // the result but still converted: "1 2 3 4" gives (1, 2, 3) while "1 2 3 x" throws. Commas do
  // not separate, so "1,2,3" is a single piece that is no number.
  const std::vector<Case> cases = {
      {"none", Vec3(0, 0, 0)},          {"", Vec3(0, 0, 0)},          {"xyz=\"\"", Vec3(0, 0, 0)},
      {"xyz=\"1 2\"", Vec3(1, 2, 0)},   {"xyz=\"1 2 3 4\"", Vec3(1, 2, 3)}, {"xyz=\"  1\t 2  3 \"", Vec3(1, 2, 3)},
      {"xyz=\"1e-3 -2.5 +3\"", Vec3(1e-3, -2.5, 3)}, {"xyz=\"1 2 3 x\"", std::nullopt}, {"xyz=\"1,2,3\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    for (const char* attr : {"xyz", "rpy"}) {
      std::string origin = c.origin;
      // The table is written for xyz only; swapping the attribute name in place runs the same
      // texts through rpy, where the same rules must hold. Rows without an xyz pass through
      // unchanged.
      if (const auto at = origin.find("xyz"); at != std::string::npos) origin.replace(at, 3, attr);
      const std::string body = joint("j", "fixed", "a", "b", origin == "none" ? "" : "<origin " + origin + "/>");
      if (!c.xyz) {
        EXPECT_THROW(read(body), std::invalid_argument);
        // Without this the second read below would throw out of the test.
        continue;
      }
      const auto js = read(body);
      EXPECT_EQ(std::string(attr) == "xyz" ? js[0].origin_xyz : js[0].origin_rpy, *c.xyz);
    }
  }
  // A fallback other than 0 shows that missing places take the argument and not a built-in zero.
  EXPECT_EQ(floats(nullptr, 3, 1.0), (std::vector<double>{1.0, 1.0, 1.0}));
  const std::string nan_inf = "nan -inf Infinity";
  const auto special = floats(&nan_inf, 3);
  // NaN is unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(special[0]));
  EXPECT_EQ(special[1], -HUGE_VAL);
  EXPECT_EQ(special[2], HUGE_VAL);
}

TEST(JointsFromUrdf, AxesAndLimits) {
  struct Case {
    std::string type, inner;
    std::optional<Vec3> axis;
    std::optional<std::pair<double, double>> limits;
  };
  const auto pair = [](double a, double b) { return std::optional(std::pair(a, b)); };
  // A zero axis has no direction, so it falls back to x like a missing one, and -0 counts as zero
  // because it compares equal to 0. Other axes stay as written, (0, 0, 2) included, so consumers
  // must expect lengths other than 1. Limits need both bounds: lower alone gives none, while lower
  // 1 with upper -1 is kept in that order, unswapped.
  const std::vector<Case> cases = {
      {"revolute", "", Vec3(1, 0, 0), std::nullopt},
      {"revolute", "<axis/>", Vec3(1, 0, 0), std::nullopt},
      {"revolute", "<axis xyz=\"0 0 0\"/>", Vec3(1, 0, 0), std::nullopt},
      {"revolute", "<axis xyz=\"-0 0 -0.0\"/>", Vec3(1, 0, 0), std::nullopt},
      {"revolute", "<axis xyz=\"0 0 2\"/>", Vec3(0, 0, 2), std::nullopt},
      {"revolute", "<axis xyz=\"0 1\"/>", Vec3(0, 1, 0), std::nullopt},
      {"prismatic", "<axis xyz=\"0 0 -1\"/>", Vec3(0, 0, -1), std::nullopt},
      {"revolute", "<limit effort=\"1\" velocity=\"2\"/>", Vec3(1, 0, 0), std::nullopt},
      {"revolute", "<limit lower=\"-1\"/>", Vec3(1, 0, 0), std::nullopt},
      {"revolute", "<limit lower=\"1\" upper=\" -1 \"/>", Vec3(1, 0, 0), pair(1, -1)},
      {"prismatic", "<limit lower=\"0\" upper=\"0.5\"/>", Vec3(1, 0, 0), pair(0, 0.5)},
      {"continuous", "<limit lower=\"0\" upper=\"1\"/>", Vec3(1, 0, 0), std::nullopt},
      {"planar", "<axis xyz=\"0 0 1\"/><limit lower=\"0\" upper=\"1\"/>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.inner);
    const auto js = read(joint("j", c.type, "a", "b", c.inner));
    EXPECT_EQ(js[0].axis, c.axis);
    EXPECT_EQ(js[0].limits, c.limits);
  }
  // An empty bound counts as present, so it is converted and throws, unlike an empty xyz, which
  // reads as zeros, or an empty mimic multiplier, which reads as 1.
  EXPECT_THROW(read(joint("j", "revolute", "a", "b", "<limit lower=\"\" upper=\"1\"/>")), std::invalid_argument);
}

TEST(JointsFromUrdf, MimicReferencesResolveAfterTheWholeRead) {
  // The follower comes before its leader, so its reference can only be resolved once the later
  // joints are read. It resolves to the leader's child link, finger_b, since records carry no
  // joint name.
  const std::string body =
      joint("follower", "revolute", "palm", "finger_a", "<mimic joint=\"leader\"/>") +
      joint("leader", "revolute", "palm", "finger_b") +
      joint("scaled", "revolute", "palm", "finger_c", "<mimic joint=\"leader\" multiplier=\"-0.5\" offset=\"9\"/>") +
      joint("zero", "revolute", "palm", "finger_d", "<mimic joint=\"leader\" multiplier=\"0\"/>") +
      joint("empty", "revolute", "palm", "finger_e", "<mimic joint=\"leader\" multiplier=\"\"/>") +
      joint("nobody", "revolute", "palm", "finger_f", "<mimic joint=\"missing\"/>") +
      joint("blank", "revolute", "palm", "finger_g", "<mimic joint=\"\"/>") +
      joint("weld", "fixed", "palm", "cover", "<mimic joint=\"leader\" multiplier=\"2\"/>") +
      joint("dup", "fixed", "palm", "x") + joint("dup", "fixed", "palm", "y") +
      joint("of_dup", "revolute", "palm", "finger_h", "<mimic joint=\"dup\"/>") +
      "<joint type=\"continuous\"><parent link=\"palm\"/><child link=\"wheel\"/></joint>" +
      joint("of_nameless", "revolute", "palm", "finger_i", "<mimic joint=\"j_wheel\"/>") +
      joint("self", "revolute", "palm", "finger_j", "<mimic joint=\"self\"/>");
  // The coupling must come out the same with and without intent; without it, even the followers
  // keep `actuated` unset.
  for (const bool infer : {true, false}) {
    const Joints js = read(body, infer);
    const auto mimic = [](std::string leader, double m) { return std::optional(std::pair(std::move(leader), m)); };
    // One entry per joint, in body order. The multiplier -0.5 is kept, but the offset 9 has no
    // place in the pair. An explicit 0 stays 0. An unknown or blank leader leaves no coupling and
    // raises no error. The name dup occurs twice and the later joint wins, giving y. The nameless
    // joint answers to j_wheel, and a joint that names itself follows itself.
    const std::vector<std::optional<std::pair<std::string, double>>> expected = {
        mimic("finger_b", 1.0), std::nullopt,          mimic("finger_b", -0.5), mimic("finger_b", 0.0),
        mimic("finger_b", 1.0), std::nullopt,          std::nullopt,            mimic("finger_b", 2.0),
        std::nullopt,           std::nullopt,          mimic("y", 1.0),         std::nullopt,
        mimic("wheel", 1.0),    mimic("finger_j", 1.0)};
    ASSERT_EQ(js.size(), expected.size());
    for (std::size_t i = 0; i < js.size(); ++i) EXPECT_EQ(js[i].mimic, expected[i]) << i;
    if (!infer) {
      for (const auto& j : js) EXPECT_EQ(j.actuated, std::nullopt) << j.child;
    }
  }
}

TEST(JointsFromUrdf, DeclaredDrivesDecideActuation) {
  // Only the revolute, prismatic and continuous joints here get true or false from the
  // declarations; weld and plane stay unset in all three cases.
  const std::string joints = joint("shoulder", "revolute", "base", "arm") + joint("slide", "prismatic", "arm", "rail") +
                             joint("weld", "fixed", "arm", "cover") + joint("plane", "planar", "base", "puck") +
                             joint("copy", "revolute", "arm", "finger", "<mimic joint=\"shoulder\"/>") +
                             "<joint type=\"continuous\"><parent link=\"base\"/><child link=\"wheel\"/></joint>";
  const auto unset = std::optional<bool>{};
  struct Case {
    std::string declarations;
    std::vector<std::optional<bool>> actuated;  // shoulder, slide, weld, plane, copy, j_wheel
  };
  // Only joint elements count as declarations: the second case names an actuator slide, yet the
  // joint slide comes out passive.
  const std::vector<Case> cases = {
      // A ros2_control block at any depth; a declared mimic follower is driven.
      {"<gazebo><ros2_control name=\"s\"><joint name=\"shoulder\"/><joint name=\"copy\"/></ros2_control></gazebo>",
       {true, false, unset, unset, true, false}},
      // A transmission naming a nameless joint by its "j_" name.
      {"<transmission><joint name=\"j_wheel\"/><actuator name=\"slide\"/></transmission>",
       {false, false, unset, unset, false, true}},
      // Declaring only the fixed joint still makes every movable joint passive.
      {"<ros2_control><joint name=\"weld\"/></ros2_control>", {false, false, unset, unset, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declarations);
    const xml::Element root = robot(joints + c.declarations);
    const Joints js = joints_from_urdf(root);
    // Declared joints sit inside another element and add no records, so six records stand against
    // six expected values.
    ASSERT_EQ(js.size(), c.actuated.size());
    for (std::size_t i = 0; i < js.size(); ++i) EXPECT_EQ(js[i].actuated, c.actuated[i]) << js[i].child;
  }
  // A joint with an empty or missing name declares nothing.
  EXPECT_EQ(declared_actuated_joints(robot("<transmission><joint name=\"\"/><joint/></transmission>")),
            std::set<std::string>{});
}

// Without declarations the CAD conversion's rule decides: movable joints
// driven, mimic followers passive, then the motor and passive words.
TEST(JointsFromUrdf, WithoutDeclarationsTheConversionRuleDecides) {
  struct Case {
    std::string joint;
    std::optional<bool> actuated;
  };
  // Each body holds one joint, so a mimic on its own name j is enough to make it a follower
  // without a second record. A planar joint is driven here, whereas declarations would leave it
  // unset, and a fixed joint stays unset even under a parent called motor_mount.
  const std::vector<Case> cases = {
      {joint("j", "revolute", "base", "arm"), true},
      {joint("j", "continuous", "base", "caster_wheel"), false},
      {joint("j", "revolute", "palm", "finger", "<mimic joint=\"j\"/>"), false},
      // A mimic follower the rule marked passive stays passive, as in a
      // conversion, whatever its names say.
      {joint("j", "revolute", "palm", "finger_servo", "<mimic joint=\"j\"/>"), false},
      {joint("j", "revolute", "base", "servo_horn"), true},
      {joint("j", "planar", "base", "puck"), true},
      {joint("j", "fixed", "motor_mount", "base"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joint);
    EXPECT_EQ(read(c.joint).at(0).actuated, c.actuated);
  }
  // A robot without joints gives an empty list, not an error.
  EXPECT_TRUE(read("<link name=\"a\"/>").empty());
}

}  // namespace
}  // namespace vantorel::ros2::model_from_urdf
