/*
 * Runs both capture functions on a small four-row review document and checks which row changed, to
 * what values, and that nothing else did. Each test starts from document(), and an untouched row
 * or document is proved by comparing it with a newly built one, so a stray change to a compared
 * field fails too. Limit captures are driven by a table of cases. Free-drag captures are fed world
 * poses computed for a known hinge, so the solved axis, origin and limits have exact expected
 * values.
 */
#include "vantorel/service/motion_captures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel::service {
namespace {

// Limits of [-1, 1] and a true actuated flag are set on purpose: a capture that leaves either
// alone must show these values afterwards. Empty notes let a capture write its own note, while
// given notes must survive.
review::JointReview row(std::string parent, std::string child, std::string notes = "") {
  review::JointReview r;
  r.parent = std::move(parent);
  r.child = std::move(child);
  r.kind = "revolute";
  r.notes = std::move(notes);
  r.limits = std::vector<double>{-1, 1};
  r.actuated = true;
  return r;
}

// Rows: 0 base->arm, 1 base->arm (same pair), 2 hip->arm, 3 base->leg (notes).
review::ReviewDocument document() {
  review::ReviewDocument d;
  d.robot_name = "r";
  // The order matters, because the cases name rows by index: child "arm" alone finds row 0, the
  // pair base and arm finds row 1, and "leg" has only row 3.
  d.joints = {row("base", "arm"), row("base", "arm"), row("hip", "arm"), row("base", "leg", "kept")};
  return d;
}

TEST(MotionCaptures, EachCaptureReachesItsRowWithItsValuesCoerced) {
  struct Case {
    std::string label;
    Json capture;
    std::size_t row;
    std::optional<std::vector<double>> limits;
    std::optional<bool> actuated;
  };
  // The first case gives its limits reversed, so {0.5, -0.5} has to come out as [-0.5, 0.5]. An
  // empty parent, as in the second case, must select by child just as a missing one does.
  const std::vector<Case> cases = {
      {"by pair: the later row", {{"parent", "base"}, {"child", "arm"}, {"limits", {0.5, -0.5}}}, 1,
       std::vector<double>{-0.5, 0.5}, true},
      {"by child: the first row", {{"child", "arm"}, {"parent", ""}, {"limits", {"0.1", "2"}}}, 0,
       std::vector<double>{0.1, 2.0}, true},
      {"extra elements ignored", {{"child", "arm"}, {"limits", {1, 2, 3}}}, 0, std::vector<double>{1.0, 2.0}, true},
      {"actuated 0 is false", {{"child", "arm"}, {"actuated", 0}}, 0, std::vector<double>{-1, 1}, false},
      {"null leaves both", {{"child", "leg"}, {"limits", nullptr}, {"actuated", nullptr}}, 3,
       std::vector<double>{-1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    review::ReviewDocument d = document();
    apply_limit_captures(d, Json::array({c.capture}));
    EXPECT_EQ(d.joints[c.row].limits, c.limits);
    EXPECT_EQ(d.joints[c.row].actuated, c.actuated);
    EXPECT_EQ(d.joints[c.row].source, MOTION_SOURCE);
    EXPECT_EQ(d.joints[c.row].notes, c.row == 3 ? "kept" : "limits captured via in-viewer motion");
    // The rows of one pair start out equal, so an edit that landed on the wrong one of them, or on
    // both, is caught here.
    for (std::size_t other = 0; other < d.joints.size(); ++other) {
      if (other != c.row) {
        EXPECT_EQ(d.joints[other], document().joints[other]) << other;
      }
    }
  }
}

TEST(MotionCaptures, UnmatchedCapturesAreSkippedAndBadValuesChangeNothing) {
  review::ReviewDocument d = document();
  // Both "hip" and "leg" occur in the document but not as a pair, so a given parent must not fall
  // back to the child alone. The other two have a null child and no child at all.
  apply_limit_captures(d, Json::array({{{"parent", "hip"}, {"child", "leg"}}, {{"child", nullptr}}, {{"limits", {1, 2}}}}));
  EXPECT_EQ(d, document());
  // The text "nan" and the infinite number have the right shape but are not finite, and "1,2" is a
  // single text rather than a list.
  for (const Json& limits : {Json::array({"abc", 1}), Json::array({1}), Json("1,2"), Json::array({Json::object(), 1}),
                             Json::array({"nan", 1}), Json::array({0, INFINITY})}) {
    SCOPED_TRACE(limits.dump());
    // A good capture before the bad one is discarded with it.
    EXPECT_THROW(apply_limit_captures(d, Json::array({{{"child", "leg"}, {"actuated", false}},
                                                      {{"child", "arm"}, {"limits", limits}}})),
                 std::invalid_argument);
    // The same document serves every round, so a change leaking from one failed call would also
    // show in the later ones.
    EXPECT_EQ(d, document());
  }
}

// A world pose turning by `degrees` about the z axis through (1, 0, 0).
Json turned_about_hinge(double degrees) {
  // The last column is h - R h, which keeps the hinge point still. At 90 degrees it is (1, -1),
  // and (1, 0, 0) turns to (0, 1, 0) and lands back on (1, 0, 0).
  const double t = degrees * 3.141592653589793 / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  // p' = R (p - h) + h with h = (1, 0, 0).
  return Json::array({Json::array({c, -s, 0, 1 - c}), Json::array({s, c, 0, -s}), Json::array({0, 0, 1, 0}),
                      Json::array({0, 0, 0, 1})});
}

TEST(MotionCaptures, FreeDragsAreSolvedIntoTheirRows) {
  review::ReviewDocument d = document();
  // The origin starts 0.5 off the hinge line in y, so an origin merely left as it was would fail
  // the check below.
  d.joints[3].origin_xyz = {1, 0.5, 0};
  const Json swing = Json::array({turned_about_hinge(0), turned_about_hinge(20), turned_about_hinge(45)});
  apply_trajectory_captures(d, Json::array({{{"child", "leg"}, {"poses", swing}}}));
  const review::JointReview& leg = d.joints[3];
  EXPECT_EQ(leg.kind, "revolute");
  ASSERT_TRUE(leg.axis.has_value());
  // The sign counts as well as the direction: an axis of -z would turn the 45 degree swing into a
  // negative angle, at odds with the upper limit of about 0.785 radians expected below.
  EXPECT_NEAR((*leg.axis)[2], 1.0, 1e-9);
  // The hinge line's point nearest the previous origin.
  EXPECT_NEAR(leg.origin_xyz[0], 1.0, 1e-9);
  EXPECT_NEAR(leg.origin_xyz[1], 0.0, 1e-9);
  ASSERT_TRUE(leg.limits.has_value());
  EXPECT_NEAR((*leg.limits)[1], 45.0 * 3.141592653589793 / 180.0, 1e-9);
  EXPECT_EQ(leg.source, MOTION_SOURCE);
  EXPECT_EQ(leg.notes, "kept");

  // Still poses: fixed at the previous origin, axis and limits kept; one
  // pose: skipped.
  review::ReviewDocument still = document();
  still.joints[0].origin_xyz = {0.2, 0, 0};
  const Json rest = turned_about_hinge(0);
  apply_trajectory_captures(still, Json::array({{{"child", "arm"}, {"poses", {rest, rest, rest}}},
                                                {{"child", "leg"}, {"poses", {turned_about_hinge(30)}}}}));
  EXPECT_EQ(still.joints[0].kind, "fixed");
  EXPECT_EQ(still.joints[0].axis, document().joints[0].axis);
  EXPECT_EQ(still.joints[0].limits, document().joints[0].limits);
  EXPECT_EQ(still.joints[0].notes, "axis/type/limits captured via in-viewer free-drag motion");
  // Whole-row equality also shows that a skipped capture leaves the source alone.
  EXPECT_EQ(still.joints[3], document().joints[3]);

  review::ReviewDocument untouched = document();
  // A capture without a joint is skipped before its poses are looked at.
  apply_trajectory_captures(untouched, Json::array({{{"child", nullptr}, {"poses", "abc"}}, {{"poses", 5}},
                                                    {{"child", "nope"}, {"poses", "abc"}}}));
  EXPECT_EQ(untouched, document());
  // The first list begins with a valid pose, so it has the two entries needed to avoid being
  // skipped, and the text in second place must be what is refused.
  for (const Json& poses : {Json::array({rest, "pose"}), Json("abc")}) {
    SCOPED_TRACE(poses.dump());
    EXPECT_THROW(apply_trajectory_captures(untouched, Json::array({{{"child", "arm"}, {"poses", poses}}})),
                 std::invalid_argument);
    EXPECT_EQ(untouched, document());
  }
}

}  // namespace
}  // namespace vantorel::service
