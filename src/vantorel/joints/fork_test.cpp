/*
 * Tests the fork name rules, then runs detect_fork_lift over small joint tables and checks which
 * joints became slides, with what stroke, and which were left untouched. Parts are plain two-point
 * columns, so the heights that decide a stroke can be read from the table. The last test turns to
 * unusual up axes and to an assembly without height.
 */
#include "vantorel/joints/fork.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

// A part spanning heights z0..z1 (a column at the origin).
models::AssemblyPart column(const std::string& name, double z0, double z1) {
  // Two opposite corners are enough, because only the extent along up is measured. Along x and y
  // each column spans 0.1 m.
  return test_support::part_from_points({{0, 0, z0}, {0.1, 0.1, z1}}, name);
}

// The default source does not count as declared, so these joints may be retyped unless a case
// passes another source.
models::JointPrediction fixed(const std::string& parent, const std::string& child, double confidence = 0.9,
                              const std::string& source = "brep:rigid-contact") {
  auto j = test_support::joint_between(parent, child, JointKind::FIXED, std::nullopt, Vec3::Zero(), source);
  j.confidence = confidence;
  return j;
}

TEST(ForkLift, Names) {
  for (const char* yes : {"Fork_Left", "TINE-2", "tyne", "Pallet", "Carriage", "Lift Table", "forklift_chassis",
                          "liftplatform"}) {
    EXPECT_TRUE(is_fork_name(std::string(yes))) << yes;
  }
  // The first three hold a fork word but also a guiding or driving one, which wins. The two lift
  // tables fail on word boundaries: an underscore before "lift", a digit after "table".
  for (const char* no : {"fork_guide", "carriage_rail", "Fork_Cylinder", "scissor_lift_table", "lift_table2",
                         "Chassis", ""}) {
    EXPECT_FALSE(is_fork_name(std::string(no))) << no;
  }
  EXPECT_FALSE(is_fork_name(std::nullopt));
  // The candidate list is wider than is_fork_name: "carriage_rail" and "scissor_lift_table" are in
  // it, and "Side_Slider" enters through "slide". The unnamed part is dropped.
  const auto names = fork_lift_candidate_names(test_support::named_parts(
      {"Fork_Left", "Mast_Inner", "Side_Slider", "Elevator", "scissor_lift_table", "Chassis", "", "carriage_rail"}));
  EXPECT_EQ(names, (NameSet{"Fork_Left", "Mast_Inner", "Side_Slider", "Elevator", "scissor_lift_table",
                            "carriage_rail"}));
}

TEST(ForkLift, CarriersAndForks) {
  // The assembly is 2 m tall; the chassis 0.6 m, the mast 1.5 m.
  const Parts parts = {column("chassis", 0.0, 0.6), column("mast", 0.0, 1.5), column("carriage", 0.1, 0.3),
                       column("fork_left", 0.1, 0.15), column("fork_right", 0.1, 0.15), column("frame_plate", 0, 0),
                       column("fork_carriage", 0.2, 0.5), column("tine_a", 0, 0.1), column("tine_b", 0, 0.1),
                       column("fork", 0.0, 2.0)};
  struct Case {
    const char* name;
    Joints joints;
    std::vector<std::string> retyped;
    std::vector<double> strokes;  // per joint; 0 means still fixed
  };
  // In the mast case, "carriage" is both a fork on the mast and the carrier of two forks. The mast
  // slides 0.6, the chassis height; the carriage slides min(1.0, 1.5) = 1.0, half the assembly;
  // the two forks stay fixed on it.
  const Case cases[] = {
      {"a fork on the chassis", {fixed("chassis", "fork", 0.5)}, {"fork"}, {0.6}},
      {"mast, carriage and two forks",
       {fixed("chassis", "mast"), fixed("mast", "carriage"), fixed("carriage", "fork_left"),
        fixed("carriage", "fork_right")},
       {"carriage", "mast"},
       {0.6, 1.0, 0, 0}},
      {"a fork on the mast", {fixed("chassis", "mast"), fixed("mast", "fork")}, {"mast"}, {0.6, 0}},
      {"a carriage that is a fork", {fixed("chassis", "fork_carriage"), fixed("fork_carriage", "tine_a"),
                                     fixed("fork_carriage", "tine_b")},
       {"fork_carriage", "fork_carriage"},
       {0.6, 0, 0}},
      {"flat parent", {fixed("frame_plate", "fork")}, {"fork"}, {0.8}},
      {"missing parent", {fixed("nowhere", "fork")}, {"fork"}, {0.8}},
      {"movable or vertex-less forks stay", {test_support::joint_between("chassis", "fork"), fixed("chassis", "tine_x")},
       {}, {0, 0}},
      {"declared joints stay", {fixed("chassis", "fork", 0.9, "step:ap242-fixed"), fixed("mast", "fork", 0.9, "human")},
       {}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [out, retyped] = detect_fork_lift(parts, c.joints, std::nullopt);
    // Sorting makes the comparison independent of the order in which carriers and forks are
    // returned; a name listed twice must still appear twice.
    auto sorted = retyped;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.retyped);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // A joint that is not retyped must come back equal in every compared field, not just in its
      // kind.
      if (c.strokes[i] == 0) {
        EXPECT_EQ(out[i], c.joints[i]) << i;
        continue;
      }
      EXPECT_EQ(out[i].kind, JointKind::PRISMATIC) << i;
      EXPECT_EQ(out[i].axis, Vec3::UnitZ());
      EXPECT_EQ(out[i].limits, std::make_pair(0.0, c.strokes[i])) << i;
      EXPECT_EQ(out[i].source, "geom:fork-lift");
      // Confidence is raised to 0.7 but never lowered: 0.5 becomes 0.7, and 0.9 stays.
      EXPECT_EQ(out[i].confidence, std::max(c.joints[i].confidence, 0.7));
    }
  }
}

TEST(ForkLift, VerticalAndDegenerateHeights) {
  const Parts parts = {column("chassis", 0.0, 0.6), column("fork", 0.0, 0.2)};
  // The axis has length 2 and must come back as a unit vector.
  auto [sideways, r1] = detect_fork_lift(parts, {fixed("chassis", "fork")}, Vec3{0, 2, 0});
  EXPECT_EQ(sideways[0].axis, Vec3::UnitY());
  // Along y the whole assembly is 0.1 m: the chassis gives half of it.
  EXPECT_EQ(sideways[0].limits, std::make_pair(0.0, 0.05));
  auto [zero, r2] = detect_fork_lift(parts, {fixed("chassis", "fork")}, Vec3::Zero());
  EXPECT_EQ(zero[0].axis, Vec3::UnitZ());
  const Parts flat = {column("chassis", 0, 0), column("fork", 0, 0)};
  // With no height anywhere both the default stroke and the parent's are 0, so the 1 mm floor
  // decides.
  auto [flat_out, r3] = detect_fork_lift(flat, {fixed("chassis", "fork")}, std::nullopt);
  EXPECT_EQ(flat_out[0].limits, std::make_pair(0.0, 0.001));
  EXPECT_TRUE(detect_fork_lift(parts, {fixed("chassis", "wheel")}, std::nullopt).second.empty());
}

}  // namespace
}  // namespace vantorel::joints
