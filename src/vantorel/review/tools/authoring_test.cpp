/*
 * Tests single-row edits on a small robot of three rows, covering the exact refusal texts, what a
 * failed edit leaves behind and what a successful one stores. Each test builds its own robot,
 * because set_joint changes the document in place even when it fails later on. The last test
 * checks the threshold for a non-zero axis by itself.
 */
#include "vantorel/review/tools/authoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vantorel/review/tools/test_rows.h"

namespace vantorel::review::tools {
namespace {

using test_rows::doc_of;
using test_rows::row;

// The lid has two rows with different parents, so an edit needs the parent to choose between them;
// by child alone it would get the one under the base. Only the arm has an axis.
ReviewDocument robot() {
  auto hinge = row("base", "arm", "revolute", 0.8, std::vector<double>{0, 0, 1});
  hinge.limits = std::vector<double>{-1.0, 1.0};
  hinge.actuated = false;
  hinge.flags = {"low-confidence"};
  return doc_of({hinge, row("base", "lid", "fixed", 0.5), row("arm", "lid", "fixed", 0.5)});
}

// Catches AuthoringError alone. A number that does not convert or a list of limits that is too
// short throws another type, which passes through, so those cases are tested separately.
std::string refusal(ReviewDocument& doc, const JointEdit& edit) {
  try {
    set_joint(doc, edit);
  } catch (const AuthoringError& e) {
    return e.what();
  }
  return "";
}

TEST(ReviewAuthoring, RefusalMessagesQuoteTheValues) {
  struct Case {
    JointEdit edit;
    std::string message;
  };
  // The quotes follow Python's repr: a name with an apostrophe gets double quotes, and the text
  // 'nan' is quoted while the number nan is not. The lid is fixed and has no axis, so making it
  // prismatic fails although the kind is valid.
  const std::vector<Case> cases = {
      {{.parent = "base", .child = "leg"}, "no joint 'base' -> 'leg' in this robot"},
      {{.parent = "x", .child = "it's"}, "no joint 'x' -> \"it's\" in this robot"},
      {{.child = "arm", .kind = "Revolute"},
       "invalid joint kind 'Revolute'; valid: ['continuous', 'fixed', 'planar', 'prismatic', 'revolute', 'screw', "
       "'spherical']"},
      {{.child = "arm", .kind = ""},
       "invalid joint kind ''; valid: ['continuous', 'fixed', 'planar', 'prismatic', 'revolute', 'screw', "
       "'spherical']"},
      {{.child = "arm", .axis = std::vector<Json>{1, 0}}, "axis must be [x, y, z]"},
      {{.child = "arm", .axis = std::vector<Json>{1e-10, 0, 0}}, "axis must be non-zero"},
      {{.child = "lid", .kind = "prismatic"}, "a prismatic joint needs a non-zero axis; pass axis=[x,y,z]"},
      {{.child = "arm", .limits = std::vector<Json>{"nan", 1}}, "a number must be finite, not 'nan'"},
      {{.child = "arm", .axis = std::vector<Json>{INFINITY, 0, 0}}, "a number must be finite, not inf"},
      {{.child = "arm", .origin_xyz = std::vector<Json>{0, std::nan(""), 0}}, "a number must be finite, not nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto doc = robot();
    EXPECT_EQ(refusal(doc, c.edit), c.message);
  }
}

TEST(ReviewAuthoring, AFailingStepLeavesTheEarlierWrites) {
  auto doc = robot();
  const auto before = doc;
  EXPECT_NE(refusal(doc, {.child = "arm", .kind = "hinge", .notes = "n"}), "");
  EXPECT_EQ(doc, before);  // refused at the kind: nothing written
  EXPECT_NE(refusal(doc, {.child = "lid", .kind = "revolute", .notes = "n"}), "");
  EXPECT_EQ(doc.joints[1].kind, "revolute");  // the axis rule fails after the kind and notes were set
  EXPECT_EQ(doc.joints[1].notes, "n");
  // The source is written last, so the failed edit changed the kind and notes but did not claim
  // the row.
  EXPECT_EQ(doc.joints[1].source, "geometric");
  // Starts again from a clean robot, since the lid was left half edited.
  doc = robot();
  EXPECT_THROW(set_joint(doc, {.child = "arm", .kind = "prismatic", .limits = std::vector<Json>{"x", 1}}),
               std::invalid_argument);
  // The kind had been stored before the text "x" failed to convert.
  EXPECT_EQ(doc.joints[0].kind, "prismatic");
  EXPECT_THROW(set_joint(doc, {.child = "arm", .limits = std::vector<Json>{1}}), std::out_of_range);
}

TEST(ReviewAuthoring, SuccessfulEdits) {
  auto doc = robot();
  // A defaulted fixed edge becomes a revolute; an unnormalised small axis stays.
  JointReview& lid = set_joint(doc, {.parent = "base", .child = "lid", .kind = "revolute",
                                     .axis = std::vector<Json>{0, 0, 1e-8}, .limits = std::vector<Json>{1.57, -1.57},
                                     .origin_xyz = std::vector<Json>{"1_0", 2, 3.5}});
  // The result is the row inside the document, not a copy.
  EXPECT_EQ(&lid, &doc.joints[1]);
  // 1e-8 is above the threshold of 1e-9, and it is stored without being scaled up.
  EXPECT_EQ(lid.axis, (std::vector<double>{0.0, 0.0, 1e-8}));
  EXPECT_EQ(lid.limits, (std::vector<double>{-1.57, 1.57}));
  EXPECT_EQ(lid.origin_xyz, (std::vector<double>{10.0, 2.0, 3.5}));
  EXPECT_EQ(lid.source, "human:authored");
  // An edit changes the source but leaves the row's confidence alone.
  EXPECT_EQ(lid.confidence, 0.5);
  EXPECT_EQ(doc.joints[2].kind, "fixed");  // the parent chose the first row

  // Fixed clears axis and limits, also when this call gave them; actuated stays.
  JointReview& arm = set_joint(doc, {.child = "arm", .kind = "fixed", .axis = std::vector<Json>{1, 0, 0},
                                     .limits = std::vector<Json>{0, 1, 2}});
  EXPECT_FALSE(arm.axis);
  EXPECT_FALSE(arm.limits);
  EXPECT_EQ(arm.actuated, false);
  EXPECT_EQ(arm.flags, std::vector<std::string>{"low-confidence"});

  // The arm is fixed at this point, so it can be edited without having an axis.
  set_joint(doc, {.child = "arm", .actuated = true, .notes = "first"});
  // Empty text is still a given value, so it replaces "first"; an absent field would have kept it.
  set_joint(doc, {.child = "arm", .notes = ""});
  EXPECT_EQ(doc.joints[0].actuated, true);
  EXPECT_EQ(doc.joints[0].notes, "");
  set_joint(doc, {.child = "arm", .kind = "spherical"});  // needs no axis
  EXPECT_EQ(doc.joints[0].kind, "spherical");
}

TEST(ReviewAuthoring, LimitsTakeTheFirstTwoValues) {
  auto doc = robot();
  set_joint(doc, {.child = "arm", .limits = std::vector<Json>{0, 1, 2}});
  EXPECT_EQ(doc.joints[0].limits, (std::vector<double>{0.0, 1.0}));
  // The edit gave no axis, so the one already stored stays.
  EXPECT_EQ(doc.joints[0].axis, (std::vector<double>{0, 0, 1}));
}

TEST(ReviewAuthoring, NonZeroTest) {
  const double nan = std::nan("");
  EXPECT_FALSE(is_nonzero(std::nullopt));
  // Both signs sit exactly on the threshold, which does not count as non-zero.
  EXPECT_FALSE(is_nonzero(std::vector<double>{1e-9, -1e-9, 0}));
  EXPECT_FALSE(is_nonzero(std::vector<double>{nan, 0, 0}));
  // An infinity passes this test; it is authored_float that keeps it out of an edit.
  EXPECT_TRUE(is_nonzero(std::vector<double>{0, INFINITY, 0}));
  EXPECT_TRUE(is_nonzero(std::vector<double>{0, 0, -2e-9}));
}

}  // namespace
}  // namespace vantorel::review::tools
