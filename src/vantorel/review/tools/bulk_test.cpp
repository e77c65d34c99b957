/*
 * Runs the bulk operators on small documents built in memory and checks the returned count against
 * what happened to each row's kind, limits and axis. The wheel and fastener tests call their
 * operator twice and expect 0 the second time, so a repeated action finds nothing left to change.
 * The collapse tests probe both sides of the default tolerances, 5 degrees and 1 mm. The last test
 * goes through run_bulk_operator, including its two error messages.
 */
#include "vantorel/review/tools/bulk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "vantorel/review/tools/test_rows.h"

namespace vantorel::review::tools {
namespace {

using test_rows::doc_of;
using test_rows::row;

TEST(ReviewBulk, WheelsBecomeContinuousOnce) {
  auto wheel = row("base", "Front_Wheel_L", "revolute", 0.9, std::vector<double>{0, 1, 0});
  wheel.limits = std::vector<double>{-1.0, 1.0};
  // The name matches but the kind is prismatic, and only revolute rows are converted, so this row
  // keeps its kind and limits.
  auto slide = row("base", "wheel_slide", "prismatic");
  slide.limits = std::vector<double>{0.0, 0.1};
  auto doc = doc_of({wheel, row("base", "motor_controller", "revolute"), slide, row("base", "tyre", "fixed"),
                     row("base", "caster", "continuous"), row("base", "arm", "revolute")});
  // A continuous row that still carries limits is left alone, limits included.
  doc.joints[4].limits = std::vector<double>{-3.0, 3.0};
  const auto before = doc;
  EXPECT_EQ(set_wheels_continuous(doc), 2);
  EXPECT_EQ(doc.joints[0].kind, "continuous");
  EXPECT_FALSE(doc.joints[0].limits);
  EXPECT_EQ(doc.joints[0].axis, before.joints[0].axis);
  EXPECT_EQ(doc.joints[1].kind, "continuous");  // "roller" inside the name
  for (int i : {2, 3, 4, 5}) EXPECT_EQ(doc.joints[i], before.joints[i]) << i;
  const auto once = doc;
  EXPECT_EQ(set_wheels_continuous(doc), 0);
  EXPECT_EQ(doc, once);
}

TEST(ReviewBulk, FastenersBecomeFixedWithTheirAxisKept) {
  auto bolt = row("plate", "bolt_M3x10", "revolute", 0.5, std::vector<double>{0, 0, 1});
  bolt.limits = std::vector<double>{-1.0, 1.0};
  auto doc = doc_of({bolt, row("plate", "hex_nut", "fixed"), row("plate", "arm", "revolute")});
  // The nut is hardware too, but it is already fixed, so only the bolt counts.
  EXPECT_EQ(merge_fasteners(doc), 1);
  EXPECT_EQ(doc.joints[0].kind, "fixed");
  EXPECT_FALSE(doc.joints[0].limits);
  EXPECT_EQ(doc.joints[0].axis, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(doc.joints[2].kind, "revolute");
  EXPECT_EQ(merge_fasteners(doc), 0);
}

// The converter reads a part named after its robot ("bolt_hip" in the robot
// "bolt") as no fastener, and so must the bulk action a person applies to
// its review: a hip joint it kept movable stays movable, the robot's real
// screw is fixed.
TEST(ReviewBulk, FastenersOfARobotNamedAfterHardwareAreItsRealOnes) {
  struct Case {
    const char* what;
    std::string robot_name, source_input;
  };
  // Each case puts the hardware word in one place only: robot_name in the first, the file stem in
  // the second, where its case differs too. Either source alone must be enough to spare the hip.
  const Case cases[] = {
      {"by its given name", "bolt", "/in/cart.glb"},
      {"by its input's stem", "quadruped", "/in/Bolt.v2.glb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = doc_of({row("bolt_body", "bolt_hip_left", "revolute", 0.9, std::vector<double>{0, 1, 0}),
                       row("bolt_hip_left", "bolt_M3x10", "revolute", 0.5, std::vector<double>{0, 0, 1})});
    doc.robot_name = c.robot_name;
    doc.source_input = c.source_input;
    EXPECT_EQ(merge_fasteners(doc), 1);
    EXPECT_EQ(doc.joints[0].kind, "revolute");
    EXPECT_EQ(doc.joints[1].kind, "fixed");
  }
}

// Unit vector turned from +z towards +x by the given angle, so its angle to z is the argument
// itself.
std::vector<double> tilted(double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  return {std::sin(a), 0.0, std::cos(a)};
}

TEST(ReviewBulk, CoaxialGroupingCases) {
  struct Case {
    const char* name;
    std::vector<JointReview> rows;
    int changed;
  };
  const std::vector<double> z{0, 0, 1};
  // An origin 0.05 m along z is still 0 from the first row's line and groups, while 0.002 m
  // sideways exceeds the 0.001 m tolerance. Rows without a usable direction, whether the axis is
  // missing or all zeros, do not group.
  const std::vector<Case> cases = {
      {"antiparallel along the line", {row("p", "a", "revolute", 0.9, z), row("p", "b", "revolute", 0.8,
                                                                              std::vector<double>{0, 0, -1},
                                                                              {0, 0, 0.05})}, 1},
      {"2 mm off the line", {row("p", "a", "revolute", 0.9, z), row("p", "b", "revolute", 0.8, z, {0.002, 0, 0})}, 0},
      {"4.9 degrees", {row("p", "a", "revolute", 0.9, z), row("p", "b", "revolute", 0.8, tilted(4.9))}, 1},
      {"5.1 degrees", {row("p", "a", "revolute", 0.9, z), row("p", "b", "revolute", 0.8, tilted(5.1))}, 0},
      {"different parents", {row("p", "a", "revolute", 0.9, z), row("q", "b", "revolute", 0.8, z)}, 0},
      {"continuous rows", {row("p", "a", "continuous", 0.9, z), row("p", "b", "continuous", 0.8, z)}, 0},
      {"no axis", {row("p", "a", "revolute", 0.9), row("p", "b", "revolute", 0.8)}, 0},
      {"zero axis", {row("p", "a", "revolute", 0.9, std::vector<double>{0, 0, 0}),
                     row("p", "b", "revolute", 0.8, std::vector<double>{0, 0, 0})}, 0},
      {"a group of three", {row("p", "a", "revolute", 0.5, z), row("p", "b", "revolute", 0.9, z, {0, 0, 1}),
                            row("p", "c", "revolute", 0.7, z, {0, 0, -2})}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = doc_of(c.rows);
    EXPECT_EQ(collapse_coaxial_duplicates(doc), c.changed);
  }
}

TEST(ReviewBulk, CoaxialKeepsTheMostConfidentFirstInDocumentOnTies) {
  const std::vector<double> z{0, 0, 1};
  auto doc = doc_of({row("p", "a", "revolute", 0.5, z), row("p", "b", "revolute", 0.9, z),
                     row("p", "c", "revolute", 0.9, z)});
  doc.joints[0].limits = std::vector<double>{-1, 1};
  // b and c tie at 0.9, so the earlier b stays; a comes first but has only 0.5, so it becomes
  // fixed and loses its limits.
  EXPECT_EQ(collapse_coaxial_duplicates(doc), 2);
  EXPECT_EQ(doc.joints[0].kind, "fixed");
  EXPECT_FALSE(doc.joints[0].limits);
  EXPECT_EQ(doc.joints[1].kind, "revolute");
  EXPECT_EQ(doc.joints[2].kind, "fixed");
}

TEST(ReviewBulk, CoaxialComparesWithTheGroupsFirstRowOnly) {
  // b is 0.8 mm from a's line, c 0.8 mm from b's but 1.6 mm from a's.
  const std::vector<double> z{0, 0, 1};
  auto doc = doc_of({row("p", "a", "revolute", 0.9, z), row("p", "b", "revolute", 0.9, z, {0.0008, 0, 0}),
                     row("p", "c", "revolute", 0.9, z, {0.0016, 0, 0})});
  // Distance is not chained through b: c falls outside a's group and stays revolute. Within that
  // group the confidences are equal, so the earlier row a is kept and only b changes.
  EXPECT_EQ(collapse_coaxial_duplicates(doc), 1);
  EXPECT_EQ(doc.joints[1].kind, "fixed");
  EXPECT_EQ(doc.joints[2].kind, "revolute");
}

TEST(ReviewBulk, OperatorsByName) {
  const std::vector<double> z{0, 0, 1};
  const auto doc = doc_of({row("p", "wheel_1", "revolute", 0.9, z), row("p", "wheel_2", "fixed", 0.8, z, {1, 0, 0}),
                           row("p", "screw", "revolute", 0.5, z, {2, 0, 0})});
  struct Case {
    std::string name;
    std::optional<std::string> source;
    int changed;
    std::string error;
  };
  // Counts on the shared document: screw is the one movable fastener, wheel_1 the one revolute
  // wheel, and wheel_2 the one sibling of wheel_1. The two revolute rows lie 2 m apart, so nothing
  // collapses.
  const std::vector<Case> cases = {
      {"merge_fasteners", std::nullopt, 1, ""},
      {"set_wheels_continuous", std::nullopt, 1, ""},
      {"collapse_coaxial_duplicates", std::nullopt, 0, ""},
      {"propagate_instances", "wheel_1", 1, ""},
      {"propagate_instances", std::nullopt, 0, "propagate_instances requires 'source_child'"},
      {"fix_all", std::nullopt, 0, "unknown bulk operator 'fix_all'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = doc;
    try {
      EXPECT_EQ(run_bulk_operator(copy, c.name, c.source), c.changed);
      // Reached only when nothing was thrown, so a case that expects an error fails here if the
      // call returns.
      EXPECT_EQ(c.error, "");
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error);
      // A rejected request must leave the document as it was.
      EXPECT_EQ(copy, doc);
    }
  }
}

}  // namespace
}  // namespace vantorel::review::tools
