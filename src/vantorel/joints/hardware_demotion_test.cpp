/*
 * Checks the demotion passes and the absorption of fasteners on small hand-built assemblies. Most
 * demotion tests give an empty part list, since names, the catalogue and the joints decide there;
 * only the volume rule needs boxes. The absorption tests place boxes so that gaps, centroids and
 * volumes follow from the corner coordinates, then read the outcome from the merged_from lists,
 * the count and the order of the parts.
 */
#include "vantorel/joints/hardware_demotion.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/random.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using test_support::make_joint;

// A part whose vertices are the eight corners of a box, with an explicit mass
// so merging needs no estimate.
models::AssemblyPart box_part(const std::string& name, const models::Vec3& lo, const models::Vec3& hi,
                              double mass = 1.0) {
  std::vector<models::Vec3> corners;
  for (int i = 0; i < 8; ++i) {
    // The three low bits of i pick the high or low end on x, y and z: i = 5 gives high x, low y,
    // high z.
    corners.emplace_back(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z());
  }
  auto p = test_support::part_from_points(corners, name);
  p.mesh.mass = mass;
  return p;
}

// Sets the axis and limits that a demotion has to clear, and also the origin, actuated flag and
// limits source that it has to keep, so that a test can compare whole joints instead of only the
// changed fields.
models::JointPrediction hinge(const std::string& parent, const std::string& child, double confidence = 0.5) {
  auto j = make_joint(parent, child, JointKind::REVOLUTE, confidence);
  j.axis = models::Vec3::UnitZ();
  j.limits = std::make_pair(-1.0, 1.0);
  j.origin_xyz = models::Vec3(1, 2, 3);
  j.actuated = true;
  j.limits_source = "mesh";
  j.source = "brep:coaxial-pair";
  return j;
}

using Pass = JointsAndNames (*)(const Parts&, Joints);

JointsAndNames fasteners(const Parts& p, Joints j) { return demote_fasteners(p, std::move(j)); }
JointsAndNames sensors(const Parts& p, Joints j) { return demote_sensors(p, std::move(j)); }

// Each pass: the child it takes, the source it writes, and a child it leaves.
TEST(HardwareDemotion, EachPassDemotesItsChildrenOnly) {
  struct Case {
    const char* name;
    Pass pass;
    std::string child, other, source;
  };
  const Case cases[] = {
      {"fastener", fasteners, "M3x8 screw", "Shaft", "fastener:fixed"},
      {"bearing", demote_bearings, "Bearing 6202", "Shaft", "bearing:fixed-race"},
      {"servo case", demote_servo_cases, "Servo", "Servo Horn", "servo:fixed-case"},
      {"sensor", sensors, "depth_camera", "Gripper", "sensor:fixed-mount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The middle joint is the control. The outer two share a child but differ in confidence, one
    // below 0.9 and one above it, and the last is made prismatic so that a second movable kind is
    // covered. No child here is also a parent, which the bearing pass requires.
    Joints joints = {hinge("base", c.child, 0.5), hinge("base", c.other, 0.5), hinge("arm", c.child, 0.97)};
    joints[2].kind = JointKind::PRISMATIC;
    // The pass takes its joints by value, so `joints` keeps the state from before and serves as
    // the reference below.
    auto [out, names] = c.pass({}, joints);
    EXPECT_EQ(names, (std::vector<std::string>{c.child, c.child}));
    EXPECT_EQ(out[1], joints[1]);
    for (const int i : {0, 2}) {
      auto want = joints[i];
      want.kind = JointKind::FIXED;
      want.axis.reset();
      want.limits.reset();
      want.source = c.source;
      // The confidence is only ever raised: 0.5 becomes 0.9, while 0.97 stays.
      want.confidence = i == 0 ? 0.9 : 0.97;
      EXPECT_EQ(out[i], want);
    }
    // A second run finds nothing more, and fixed joints stay as they were.
    auto [again, none] = c.pass({}, out);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(again, out);
  }
}

TEST(HardwareDemotion, AlreadyFixedJointsAreUntouchedAndUnlisted) {
  // The name reads as a fastener and 0.3 is below 0.9, so a pass that failed to skip fixed joints
  // would show up in the names, the source and the confidence.
  auto fixed = make_joint("base", "M3 bolt", JointKind::FIXED, 0.3);
  fixed.source = "geometric:fixed-default";
  auto [out, names] = demote_fasteners({}, {fixed});
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(out[0], fixed);
}

TEST(HardwareDemotion, BearingThatParentsAJointKeepsItsOwn) {
  // Even a fixed joint makes the bearing a parent, which is enough to spare its own hinge; the
  // inner race carries nothing and is demoted.
  auto seal = make_joint("Bearing 6202", "seal", JointKind::FIXED);
  auto [out, names] = demote_bearings({}, {hinge("frame", "Bearing 6202"), seal, hinge("hub", "inner race")});
  EXPECT_EQ(names, (std::vector<std::string>{"inner race"}));
  EXPECT_EQ(out[0].kind, JointKind::REVOLUTE);
}

TEST(HardwareDemotion, FastenerThenBearingOrderKeepsTheFastenerSource) {
  auto [after_fasteners, a] = demote_fasteners({}, {hinge("base", "bearing bolt")});
  // The first pass left this joint fixed, so the second skips it before looking at the name.
  auto [out, b] = demote_bearings({}, after_fasteners);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(out[0].source, "fastener:fixed");
}

TEST(HardwareDemotion, VolumeRuleIsOffByDefaultAndInclusiveAtItsBound) {
  // The box volumes are 1, 0.125 and 0, so the largest is 1 and a fraction can be read directly as
  // a volume limit. No part is called body2, and none of the names reads as a fastener.
  const Parts parts = {box_part("body", {0, 0, 0}, {1, 1, 1}), box_part("tiny", {0, 0, 0}, {0.5, 0.5, 0.5}),
                       box_part("flat", {0, 0, 0}, {1, 1, 0})};
  const Joints joints = {hinge("body", "tiny"), hinge("body", "body2"), hinge("body", "flat")};
  EXPECT_TRUE(demote_fasteners(parts, joints).second.empty());
  // tiny is exactly 0.125 of the largest volume.
  EXPECT_EQ(demote_fasteners(parts, joints, false, 0.125).second, (std::vector<std::string>{"tiny", "flat"}));
  // The limit is now 0.1249, just under tiny's 0.125; only flat, with volume 0, still passes.
  EXPECT_EQ(demote_fasteners(parts, joints, false, 0.1249).second, (std::vector<std::string>{"flat"}));
  // A child no part carries counts with the largest volume.
  EXPECT_EQ(demote_fasteners(parts, joints, false, 1.0).second.size(), 3u);
  // The only part is flat, so the largest volume is 0. Without the guard for that, all three
  // children would count as 0 and pass.
  EXPECT_TRUE(demote_fasteners({box_part("a", {0, 0, 0}, {1, 1, 0})}, joints, false, 1.0).second.empty());
}

TEST(HardwareDemotion, SensorsFromTheCatalogueAndByName) {
  // The puck is known to the catalogue alone and the lidar by its name alone, so each result shows
  // which of the two ways was at work.
  const Joints joints = {hinge("frame", "puck"), hinge("frame", "Lidar VLP16"), hinge("frame", "arm")};
  const CatalogueSensors catalogue = [](const Parts&) { return std::vector<std::string>{"puck"}; };
  const CatalogueSensors broken = [](const Parts&) -> std::vector<std::string> {
    throw std::runtime_error("catalogue unreadable");
  };
  EXPECT_EQ(demote_sensors({}, joints, catalogue).second, (std::vector<std::string>{"puck", "Lidar VLP16"}));
  // The throw must not escape the pass, nor cost the lidar that its name gives away.
  EXPECT_EQ(demote_sensors({}, joints, broken).second, (std::vector<std::string>{"Lidar VLP16"}));
  EXPECT_EQ(demote_sensors({}, joints).second, (std::vector<std::string>{"Lidar VLP16"}));
}

// A base's GPS puck, its lasers and what is bolted on it never move, whatever
// reading made them (a screw's, a guess's); the wheels and a jaw plate do.
TEST(HardwareDemotion, SensorsAndBodyAccessoriesOfABaseStayFixed) {
  // The five children to be demoted come first and the two that keep moving come last. The loop
  // below uses positions in `names` as positions in the joints, so a new demoted child belongs
  // before the wheel, and the indexes 5 and 6 move with it.
  Joints joints = {hinge("chassis", "navsat_link"), hinge("chassis", "front_laser_link"),
                   hinge("chassis", "top_plate_link"), hinge("chassis", "front_bumper_link"),
                   hinge("chassis", "user_rail_link"), hinge("chassis", "front_left_wheel_link"),
                   hinge("chassis", "jaw_plate")};
  joints[0].source = "geometric:screw";
  joints[1].source = "guess:no-motion(held)";
  const auto [demoted, names] = demote_sensors({}, joints);
  EXPECT_EQ(names, (std::vector<std::string>{"navsat_link", "front_laser_link", "top_plate_link", "front_bumper_link",
                                             "user_rail_link"}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(demoted[i].child);
    EXPECT_EQ(demoted[i].kind, models::JointKind::FIXED);
    EXPECT_EQ(demoted[i].source, "sensor:fixed-mount");
    EXPECT_FALSE(demoted[i].axis);
  }
  EXPECT_EQ(demoted[5].kind, models::JointKind::REVOLUTE);
  EXPECT_EQ(demoted[6].kind, models::JointKind::REVOLUTE);
}

TEST(FastenerAbsorption, EachFastenerJoinsTheNearestHostNeverAnotherFastener) {
  // The bolt overlaps only the bracket, the nut only the plate; the washer
  // touches only the bolt's box but lies nearer the plate.
  const Parts parts = {box_part("plate", {0, 0, 0}, {1, 1, 0.1}, 2.0), box_part("bolt", {2, 0, 0}, {2.2, 0.2, 1}),
                       box_part("bracket", {1.9, -0.5, 0.5}, {3, 0.5, 0.6}, 3.0),
                       box_part("nut", {0.5, 0.5, 0.05}, {0.6, 0.6, 0.2}, 0.5),
                       box_part("washer", {1.15, 0.0, 0.0}, {2.0, 0.1, 0.1}, 0.25)};
  auto [out, count] = absorb_fasteners(parts);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].mesh.name, "plate");
  // The host comes first, then its fasteners in the order of the input.
  EXPECT_EQ(out[0].mesh.merged_from, (std::vector<std::string>{"plate", "nut", "washer"}));
  // The plate's 2.0, the nut's 0.5 and the washer's 0.25.
  EXPECT_DOUBLE_EQ(*out[0].mesh.mass, 2.75);
  EXPECT_EQ(out[1].mesh.name, "bracket");
  EXPECT_EQ(out[1].mesh.merged_from, (std::vector<std::string>{"bracket", "bolt"}));
  // Two boxes of eight corners each; the merge joins no vertices.
  EXPECT_EQ(out[1].mesh.vertices.rows(), 16);
  EXPECT_EQ(out[1].parent_index, -1);
}

TEST(FastenerAbsorption, TiesGoToTheNearerCentroidThenTheLargerHostThenTheFirst) {
  // The bolt overlaps both hosts' boxes.
  const auto bolt = box_part("bolt", {-0.1, -0.1, -0.1}, {0.1, 0.1, 0.1});
  // Host a is both first and larger, but its centroid lies at x = 1 while b's coincides with the
  // bolt's. Choosing b shows that the centroid outranks volume and position.
  const Parts nearer = {box_part("a", {-1, -1, -1}, {3, 1, 1}), box_part("b", {-1, -1, -1}, {1, 1, 1}), bolt};
  EXPECT_EQ(absorb_fasteners(nearer).first[1].mesh.merged_from.size(), 2u);
  // Both centroids are now at the origin, so the volumes decide, 64 against 8, although a comes
  // first.
  const Parts larger = {box_part("a", {-1, -1, -1}, {1, 1, 1}), box_part("b", {-2, -2, -2}, {2, 2, 2}), bolt};
  EXPECT_EQ(absorb_fasteners(larger).first[1].mesh.merged_from.size(), 2u);
  // With identical boxes only the position is left to decide, so a wins.
  const Parts same = {box_part("a", {-1, -1, -1}, {1, 1, 1}), box_part("b", {-1, -1, -1}, {1, 1, 1}), bolt};
  EXPECT_EQ(absorb_fasteners(same).first[0].mesh.merged_from.size(), 2u);
}

// A fastener is merged only where it, or a chain of fasteners it touches,
// reaches a host within the contact tolerance (2% of the parts' box
// diagonal, near 2 m here: about 37 mm); the rest touch nothing and are left
// out.
TEST(FastenerAbsorption, LooseFastenersAreLeftOutNeverMerged) {
  const auto plate = box_part("plate", {0, 0, 0}, {1, 1, 0.1}, 2.0);
  const auto post = box_part("post", {0.4, 0.4, 0.1}, {0.6, 0.6, 1.0});
  struct Case {
    const char* name;
    Parts fasteners;
    // The expected merged_from of the plate, host included; empty where nothing may merge, since
    // an unmerged part has no such list.
    std::vector<std::string> plate_bodies;
  };
  // The gaps to the plate, whose edge is at x = 1, are 0.2 for the loose screw, 0.02 for the near
  // one and 0.1 for the washer, which touches its bolt at x = 1.1. In the pile the screws meet at
  // x = 1.25, but the nearer one is 0.2 away, so neither is held.
  const std::vector<Case> cases = {
      {"a screw lying off the plate", {box_part("screw", {1.2, 0, 0}, {1.21, 0.01, 0.01})}, {}},
      {"a screw within the tolerance", {box_part("screw", {1.02, 0, 0}, {1.03, 0.01, 0.01})}, {"plate", "screw"}},
      {"a washer held through its bolt",
       {box_part("bolt", {1.0, 0, 0}, {1.1, 0.05, 0.05}), box_part("washer", {1.1, 0, 0}, {1.2, 0.05, 0.05})},
       {"plate", "bolt", "washer"}},
      {"a pile of screws touching only each other",
       {box_part("screw_1", {1.2, 0, 0}, {1.25, 0.01, 0.01}), box_part("screw_2", {1.25, 0, 0}, {1.3, 0.01, 0.01})},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts = {plate, post};
    parts.insert(parts.end(), c.fasteners.begin(), c.fasteners.end());
    const auto [out, count] = absorb_fasteners(parts);
    // Two parts remain in every case, because a merged fastener is inside the plate and a loose
    // one is gone. The list and the count below tell these apart.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].mesh.name, "plate");
    EXPECT_EQ(out[0].mesh.merged_from, c.plate_bodies);
    // The list includes the plate itself, which is no fastener, hence the minus one; an empty list
    // must give 0, not -1.
    EXPECT_EQ(count, c.plate_bodies.empty() ? 0 : static_cast<int>(c.plate_bodies.size()) - 1);
    // The post touches the plate but is never the nearest host, so it has to come back unchanged.
    EXPECT_EQ(out[1], post);
  }
}

// A fastener a person split out of its link stays a part of its own.
TEST(FastenerAbsorption, AFastenerSplitOutStaysApart) {
  const Parts parts = {box_part("plate", {0, 0, 0}, {1, 1, 0.1}), box_part("bolt", {0.4, 0.4, 0.1}, {0.5, 0.5, 0.4}),
                       box_part("nut", {0.6, 0.6, 0.1}, {0.7, 0.7, 0.2})};
  // Kept apart, the bolt is no longer a fastener and could itself be a host. The nut still joins
  // the plate, which it touches, as the bolt is about 0.14 away.
  const auto [out, count] = absorb_fasteners(parts, true, {"bolt"});
  EXPECT_EQ(count, 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].mesh.merged_from, (std::vector<std::string>{"plate", "nut"}));
  EXPECT_EQ(out[1].mesh.name, "bolt");
  EXPECT_TRUE(out[1].mesh.merged_from.empty());
}

// In the robot "bolt" its body and hips are no bolts; its M3 screw still is.
TEST(FastenerAbsorption, PartsNamedAfterTheRobotStayApart) {
  // The screw's box overlaps both the hip and the upper leg, so both gaps are 0 and the centroids
  // decide: about 0.15 to the hip against 0.5 to the leg.
  const Parts parts = {box_part("bolt_body", {0, 0, 0}, {1, 1, 0.3}, 2.0),
                       box_part("bolt_hip_left", {1.0, 0, 0}, {1.3, 0.3, 0.3}),
                       box_part("upper_leg", {1.0, 0, -1}, {1.3, 0.3, 0}),
                       box_part("bolt_M3x10", {1.1, 0.1, -0.1}, {1.15, 0.15, 0.1}, 0.01)};
  const auto [out, count] = absorb_fasteners(parts, true, {}, parts::own_name_words("bolt"));
  EXPECT_EQ(count, 1);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].mesh.name, "bolt_body");
  EXPECT_TRUE(out[0].mesh.merged_from.empty());
  EXPECT_EQ(out[1].mesh.name, "bolt_hip_left");
  EXPECT_EQ(out[1].mesh.merged_from, (std::vector<std::string>{"bolt_hip_left", "bolt_M3x10"}));
  EXPECT_EQ(out[2].mesh.name, "upper_leg");
  // Without the robot's words every one of them reads as a bolt.
  EXPECT_EQ(absorb_fasteners(parts).first.size(), 1u);
}

TEST(HardwareDemotion, AJointIntoAPartNamedAfterTheRobotStaysMovable) {
  const Joints joints = {hinge("bolt_body", "bolt_hip"), hinge("bolt_hip", "bolt_M3x10")};
  const auto own = parts::own_name_words("bolt");
  // A fraction of 0 keeps the volume rule out, so the names and the robot's own words decide
  // alone.
  const auto [out, names] = demote_fasteners({}, joints, true, 0.0, own);
  EXPECT_EQ(names, (std::vector<std::string>{"bolt_M3x10"}));
  EXPECT_EQ(out[0], joints[0]);
  EXPECT_EQ(out[1].kind, JointKind::FIXED);
  EXPECT_EQ(out[1].source, "fastener:fixed");
  EXPECT_EQ(demote_fasteners({}, joints).second, (std::vector<std::string>{"bolt_hip", "bolt_M3x10"}));
}

TEST(FastenerAbsorption, RoundingAgreesWithPython) {
  // Many of these sit at or close to half a unit of the sixth decimal, where the stored binary
  // value decides the direction; the large ones test the scaling.
  std::vector<double> values = {0.0, 1e-7, 5e-7, 1.5e-6, 2.5e-6, 0.0000025, 1.2345675, 0.1234565, 3.0000005, 1e9, 1e13};
  util::Rng rng(7);
  // The exponent runs from -3 to 2, so the scale factors go from 0.001 to 100. The fixed seed
  // repeats the same values on each run.
  for (int i = 0; i < 2000; ++i) values.push_back(rng.uniform() * std::pow(10.0, i % 6 - 3));
  // Compared exactly, with no margin: ties between hosts are judged on rounded values, so a
  // difference in the last bit could change the host.
  for (const double v : values) EXPECT_EQ(detail::round6(v), util::py_round(v, 6)) << v;
}

TEST(FastenerAbsorption, NothingToDoGivesTheInputBack) {
  const Parts hardware = {box_part("bolt", {0, 0, 0}, {1, 1, 1}), box_part("nut", {0, 0, 0}, {1, 1, 1})};
  const Parts no_hardware = {box_part("a", {0, 0, 0}, {1, 1, 1}), box_part("Bearing 6202", {0, 0, 0}, {1, 1, 1})};
  const Parts mixed = {box_part("a", {0, 0, 0}, {1, 1, 1}), box_part("bolt", {0, 0, 0}, {1, 1, 1})};
  // In turn: nothing but fasteners, so no host; no fastener, as a bearing is none; a pair that
  // would merge, with `by_name` off; and a single bolt, below the minimum of two parts.
  for (const auto& [parts, by_name] : {std::pair{hardware, true}, std::pair{no_hardware, true},
                                       std::pair{mixed, false}, std::pair{Parts{mixed[1]}, true}}) {
    auto [out, count] = absorb_fasteners(parts, by_name);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, parts);
  }
}

}  // namespace
}  // namespace vantorel::joints
