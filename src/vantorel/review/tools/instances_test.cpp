/*
 * Checks how names reduce to a base, how rows are grouped by that base, and how one row's settings
 * spread over its group. The propagation tests also check what must not move: origin, confidence
 * and source stay the sibling's own, and unrelated rows are untouched.
 */
#include "vantorel/review/tools/instances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantorel/review/tools/test_rows.h"

namespace vantorel::review::tools {
namespace {

using test_rows::doc_of;
using test_rows::row;

TEST(ReviewInstances, BaseNameTable) {
  // Digits need no separator ("M3" gives "M"), but a side letter does, so "partL" stays whole.
  // "Wheel_FL" stays because FL is not a side token. The last entry ends in a non-ASCII digit,
  // which is peeled like any other.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Servo_Horn_1", "Servo_Horn"}, {"Servo_Horn_1_2", "Servo_Horn"}, {"Bracket-2-3", "Bracket"},
      {"bolt (2)", "bolt"},           {"gear(12)", "gear"},             {"arm_left_2", "arm"},
      {"Link (2)_L", "Link"},         {"finger_L", "finger"},           {"finger_R", "finger"},
      {"Motor_RH", "Motor"},          {"Arm-lh", "Arm"},                {"link2", "link"},
      {"M3", "M"},                    {"partL", "partL"},               {"Wheel_FL", "Wheel_FL"},
      {"123", "123"},                 {"", ""},                         {"leg_٣", "leg"},
  };
  for (const auto& [name, base] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(instance_base(name), base);
  }
}

TEST(ReviewInstances, GroupsKeepFirstAppearanceAndDocumentOrder) {
  const auto doc = doc_of({row("b", "finger_L", "fixed"), row("b", "Servo_Horn_2", "fixed"), row("b", "arm", "fixed"),
                           row("b", "finger_R", "fixed"), row("b", "Servo_Horn_1", "fixed")});
  // The finger group leads because finger_L is the first row, and Servo_Horn_2 precedes
  // Servo_Horn_1 because members keep document order, not numeric order. The lone arm gives no
  // group.
  EXPECT_EQ(to_json(instance_groups(doc)).dump(),
            R"({"finger":["finger_L","finger_R"],"Servo_Horn":["Servo_Horn_2","Servo_Horn_1"]})");
  EXPECT_TRUE(instance_groups(doc_of({row("b", "a", "fixed"), row("b", "c", "fixed")})).empty());
}

TEST(ReviewInstances, PropagationCopiesTheFourFieldsToEverySibling) {
  auto source = row("base", "Servo_Horn_1", "revolute", 0.4, std::vector<double>{0, 0, 1});
  source.limits = std::vector<double>{-1.57, 1.57};
  source.actuated = true;
  auto twin = row("base", "Servo_Horn_2", "fixed", 0.7, std::nullopt, {1, 2, 3});
  twin.source = "geometric:twin";
  auto same = source;  // already equal: still counted
  same.child = "Servo_Horn_3";
  auto doc = doc_of({source, twin, same, row("base", "arm", "fixed")});
  EXPECT_EQ(propagate_to_instances(doc, "Servo_Horn_1"), 2);
  const JointReview& t = doc.joints[1];
  EXPECT_EQ(t.kind, "revolute");
  EXPECT_EQ(t.axis, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(t.limits, (std::vector<double>{-1.57, 1.57}));
  EXPECT_EQ(t.actuated, true);
  // The twin's own position and provenance survive; only the motion settings were copied.
  EXPECT_EQ(t.origin_xyz, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(t.confidence, 0.7);
  EXPECT_EQ(t.source, "geometric:twin");
  EXPECT_EQ(doc.joints[3].kind, "fixed");

  // Lists are the sibling's own.
  (*doc.joints[1].axis)[0] = 5.0;
  // Writing to one sibling's axis must reach neither the source nor the other sibling.
  EXPECT_EQ(doc.joints[0].axis, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(doc.joints[2].axis, (std::vector<double>{0, 0, 1}));

  // A source without limits clears them; unknown and lonely sources change nothing.
  doc.joints[0].limits.reset();
  // The count is again 2, since siblings are counted whether or not a value differs.
  EXPECT_EQ(propagate_to_instances(doc, "Servo_Horn_1"), 2);
  EXPECT_FALSE(doc.joints[1].limits);
  const auto before = doc;
  EXPECT_EQ(propagate_to_instances(doc, "nothing"), 0);
  EXPECT_EQ(propagate_to_instances(doc, "arm"), 0);
  EXPECT_EQ(doc, before);
}

TEST(ReviewInstances, TheLastRowOfTheSourceChildIsTheSource) {
  auto doc = doc_of({row("a", "leg_1", "revolute", 0.9, std::vector<double>{1, 0, 0}),
                     row("b", "leg_1", "prismatic", 0.9, std::vector<double>{0, 1, 0}), row("a", "leg_2", "fixed")});
  // Two rows are named leg_1, yet the result is 1: the earlier one is not a sibling of its
  // namesake, and leg_2 takes the prismatic kind from the later one.
  EXPECT_EQ(propagate_to_instances(doc, "leg_1"), 1);
  EXPECT_EQ(doc.joints[2].kind, "prismatic");
}

}  // namespace
}  // namespace vantorel::review::tools
