#include "vantorel/service/motion_captures.h"

#include <gtest/gtest.h>

namespace vantorel::service {
namespace {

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
    for (std::size_t other = 0; other < d.joints.size(); ++other) {
      if (other != c.row) {
        EXPECT_EQ(d.joints[other], document().joints[other]) << other;
      }
    }
  }
}

TEST(MotionCaptures, UnmatchedCapturesAreSkippedAndBadValuesChangeNothing) {
  review::ReviewDocument d = document();
  apply_limit_captures(d, Json::array({{{"parent", "hip"}, {"child", "leg"}}, {{"child", nullptr}}, {{"limits", {1, 2}}}}));
  EXPECT_EQ(d, document());
  for (const Json& limits : {Json::array({"abc", 1}), Json::array({1}), Json("1,2"), Json::array({Json::object(), 1})}) {
    SCOPED_TRACE(limits.dump());
    // A good capture before the bad one is discarded with it.
    EXPECT_THROW(apply_limit_captures(d, Json::array({{{"child", "leg"}, {"actuated", false}},
                                                      {{"child", "arm"}, {"limits", limits}}})),
                 std::invalid_argument);
    EXPECT_EQ(d, document());
  }
}

}  // namespace
}  // namespace vantorel::service
