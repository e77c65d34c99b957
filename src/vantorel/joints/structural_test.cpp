/*
 * Checks which part names count as structural members, which joints are demoted because of such a
 * name, and which rotary joints are grounded because a prismatic joint hanging from their child
 * slides along the same axis. The joints come from one helper, and the table rows vary name,
 * source, kind or axis around a common base case. Both demotion functions get an empty first
 * argument here, so the expected results rest on the joints alone.
 */
#include "vantorel/joints/structural.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "vantorel/joints/linear_actuators.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

// The defaults describe a rotary joint about Z at confidence 0.5, low enough for a demotion to
// show as a raised confidence.
models::JointPrediction joint(const std::string& parent, const std::string& child, const std::string& source,
                              JointKind kind = JointKind::REVOLUTE, std::optional<Vec3> axis = Vec3::UnitZ(),
                              double confidence = 0.5) {
  auto j = test_support::make_joint(parent, child, kind, confidence);
  j.source = source;
  j.axis = axis;
  // Limits are set whatever the kind, so a test that expects them gone proves that the demotion
  // cleared them.
  j.limits = std::make_pair(-1.0, 1.0);
  j.origin_xyz = Vec3(1, 2, 3);
  return j;
}

TEST(StructuralMembers, NamesThatMarkAMember) {
  // Separators and position matter: "frame-2" and "Frame 2" match while "frame_2" and "frame2" do
  // not, and "Guard Rail" matches while "Rail wheel" does not. A change to the name rule has to
  // keep both halves of the table.
  for (const auto& [name, member] : std::vector<std::pair<std::string, bool>>{
           {"Guard Rail", true}, {"pipeline_2", true}, {"Chain_04", true}, {"Frame 2", true}, {"frame-2", true},
           {"FRAME", true}, {"I-beam", true}, {"crossmember", true}, {"cross member", true}, {"Roller chain", false},
           {"pipe_hinge", false}, {"Fork tube", false}, {"mast pivot", false}, {"Rail wheel", false},
           {"frame_2", false}, {"frame2", false}, {"Cross-Member", false}, {"main_beam", false}, {"", false}}) {
    EXPECT_EQ(is_structural_member(name), member) << name;
  }
}

TEST(StructuralMembers, OnlyInferredRotaryJointsAreDemoted) {
  struct Case {
    models::JointPrediction joint;
    bool demoted;
  };
  // The same child name appears with several sources to show that the source decides too:
  // "brep:coaxial-pair" is demoted, "brep:joint-cylinder" is kept although both start with
  // "brep:".
  const Case cases[] = {
      {joint("base", "Guard Rail", "brep:coaxial-pair"), true},
      {joint("base", "Chain_04", "geometric:local-circularity", JointKind::CONTINUOUS), true},
      {joint("base", "Guard Rail", "brep:rigid-contact"), true},
      {joint("base", "Guard Rail", "step:ap242-revolute"), false},
      {joint("base", "Guard Rail", "library:x"), false},
      {joint("base", "Guard Rail", "human:edit"), false},
      {joint("base", "Guard Rail", "multipose:fit"), false},
      {joint("base", "Guard Rail", "brep:joint-cylinder"), false},
      {joint("base", "hydraulic_pipe", "brep:coaxial-pair", JointKind::PRISMATIC), false},
      {joint("base", "Arm", "brep:coaxial-pair"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joint.child + " " + c.joint.source);
    auto [out, names] = demote_structural_members({}, {c.joint});
    EXPECT_EQ(names.size(), c.demoted ? 1u : 0u);
    // A kept joint is checked only through the empty name list; the fields below apply to demoted
    // ones.
    if (!c.demoted) continue;
    EXPECT_EQ(out[0].source, "structural:fixed-member");
    EXPECT_EQ(out[0].confidence, 0.85);
    EXPECT_FALSE(out[0].axis || out[0].limits);
  }
  // Demotion raises a low confidence but does not lower a high one: 0.5 became 0.85 above, while
  // 0.9 stays 0.9.
  auto confident = joint("base", "Guard Rail", "brep:coaxial-pair", JointKind::REVOLUTE, Vec3::UnitZ(), 0.9);
  EXPECT_EQ(demote_structural_members({}, {confident}).first[0].confidence, 0.9);
}

// Unit vector turned from Z towards X by `deg`, so its dot product with Z is the cosine of that
// angle: about 0.970 for 14 degrees and 0.961 for 16.
Vec3 tilted(double deg) {
  const double r = deg * 3.14159265358979323846 / 180.0;
  return {std::sin(r), 0.0, std::cos(r)};
}

TEST(CylinderBodies, ARevoluteAlongItsOwnRamIsGrounded) {
  struct Case {
    const char* name;
    models::JointPrediction body;
    std::vector<models::JointPrediction> rams;
    bool demoted;
  };
  const auto body = joint("frame", "barrel", "brep:coaxial-pair");
  // By default the ram hangs from "barrel", the child of the body joint; passing "frame" makes it
  // a sibling of the body instead.
  const auto ram = [](const Vec3& axis, const std::string& parent = "barrel") {
    return joint(parent, "rod", "brep:telescoping", JointKind::PRISMATIC, axis);
  };
  auto human = body;
  human.source = "human:edit";
  auto ml = body;
  ml.source = "ml:gnn";
  auto cont = body;
  cont.kind = JointKind::CONTINUOUS;
  auto zero = body;
  zero.axis = Vec3::Zero();
  // The 14 and 16 degree rows bracket the angle tolerance, and the opposite row shows that the
  // sense of the axis does not count. One aligned ram is enough, even beside one that is not.
  const Case cases[] = {
      {"along", body, {ram(Vec3::UnitZ())}, true},
      {"opposite", body, {ram(-Vec3::UnitZ())}, true},
      {"14 degrees", body, {ram(tilted(14))}, true},
      {"16 degrees", body, {ram(tilted(16))}, false},
      {"trunnion", body, {ram(Vec3::UnitX())}, false},
      {"one of two rams aligned", body, {ram(Vec3::UnitX()), ram(Vec3::UnitZ())}, true},
      {"continuous", cont, {ram(Vec3::UnitZ())}, true},
      {"learned", ml, {ram(Vec3::UnitZ())}, true},
      {"human", human, {ram(Vec3::UnitZ())}, false},
      {"ram beside the body", body, {ram(Vec3::UnitZ(), "frame")}, false},
      {"ram without axis", body, {joint("barrel", "rod", "x", JointKind::PRISMATIC, std::nullopt)}, false},
      {"zero body axis", zero, {ram(Vec3::UnitZ())}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Joints joints = c.rams;
    // The body goes first so that index 0 is the joint under test and every later index is a ram.
    joints.insert(joints.begin(), c.body);
    auto [out, names] = demote_cylinder_bodies({}, joints);
    EXPECT_EQ(names, c.demoted ? std::vector<std::string>{"barrel"} : std::vector<std::string>{});
    if (c.demoted) {
      EXPECT_EQ(out[0].source, "actuator:cylinder-grounded");
      EXPECT_EQ(out[0].confidence, 0.9);
    }
    // The rams must come back unchanged, whether or not the body was demoted.
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], joints[i]);
  }
}

}  // namespace
}  // namespace vantorel::joints
