/*
 * Tests the template checks with joint lists built from counts alone. The cases pin the message
 * texts and their order, the first-fit rule of suggest_template and the JSON form of reports and
 * templates. Several expectations depend on the ranges and order of the table, so a change there
 * needs a matching change here.
 */
#include "vantorel/review/tools/templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::review::tools {
namespace {

using models::JointKind;

// `other` adds two joints per unit, one spherical and one fixed, and neither is counted: joints(3,
// 0, 0, 3) holds nine joints of which three are movable.
std::vector<models::JointPrediction> joints(int rev, int pris = 0, int cont = 0, int other = 0) {
  std::vector<models::JointPrediction> out;
  const auto add = [&](int n, JointKind kind) {
    // The list size at the time of adding numbers the children c0, c1 and so on across kinds, so
    // child names stay unique.
    for (int i = 0; i < n; ++i) out.push_back({"p", "c" + std::to_string(out.size()), kind});
  };
  add(rev, JointKind::REVOLUTE);
  add(pris, JointKind::PRISMATIC);
  add(cont, JointKind::CONTINUOUS);
  add(other, JointKind::SPHERICAL);
  add(other, JointKind::FIXED);
  return out;
}

TEST(ReviewTemplates, ChecksAgainstTheTable) {
  struct Case {
    const char* id;
    std::vector<models::JointPrediction> js;
    std::vector<std::string> issues;
  };
  // joints(6, 1) breaks just the prismatic range, as its total of 7 still fits {6, 7}. The empty
  // diff_drive case has no revolute or prismatic message because that template leaves both ranges
  // out.
  const std::vector<Case> cases = {
      {"serial_arm_6dof", joints(6), {}},
      {"serial_arm_6dof", joints(7), {}},
      {"serial_arm_6dof", joints(4),
       {"movable DOF: found 4, expected at least 6 (3 may be missing)",
        "revolute: found 4, expected at least 6 (3 may be missing)"}},
      {"serial_arm_6dof", joints(6, 1), {"prismatic: found 1, expected at most 0 (1 may be spurious)"}},
      {"quadruped", joints(20),
       {"movable DOF: found 20, expected at most 18 (2 may be spurious)",
        "revolute: found 20, expected at most 18 (2 may be spurious)"}},
      {"diff_drive", joints(0),
       {"movable DOF: found 0, expected at least 2 (6 may be missing)",
        "continuous: found 0, expected at least 2 (4 may be missing)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.js.size()));
    const auto report = check_template(c.id, c.js);
    // ASSERT stops the test here, before the report is dereferenced below.
    ASSERT_TRUE(report);
    EXPECT_EQ(report->issues, c.issues);
    EXPECT_EQ(report->ok, c.issues.empty());
  }
  EXPECT_EQ(check_template("serial_arm_6dof", joints(6))->to_dict().dump(),
            R"({"template_id":"serial_arm_6dof","template_name":"6-DOF serial arm","ok":true,)"
            R"("counts":{"movable":6,"revolute":6,"continuous":0,"prismatic":0},"issues":[]})");
  // Twelve revolute joints would fit the quadruped, so the capital letter alone causes the miss.
  EXPECT_FALSE(check_template("Quadruped", joints(12)));
  EXPECT_FALSE(check_template("nope", {}));
}

TEST(ReviewTemplates, SuggestionTakesTheFirstFit) {
  struct Case {
    std::vector<models::JointPrediction> js;
    std::optional<std::string> id;
  };
  // Two continuous joints give parallel_gripper, not diff_drive: the gripper stands earlier, has
  // no continuous range, and its total of 2 fits. One more revolute joint makes the total 3, above
  // the gripper's limit of 2, and diff_drive is reached.
  const std::vector<Case> cases = {
      {joints(6), "serial_arm_6dof"}, {joints(6, 1), "serial_arm"},   {joints(20), std::nullopt},
      {joints(0), std::nullopt},      {joints(0, 0, 2), "parallel_gripper"}, {joints(0, 0, 2, 3), "parallel_gripper"},
      {joints(1, 0, 2), "diff_drive"}, {joints(3, 0, 0, 3), "serial_arm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.js.size());
    EXPECT_EQ(suggest_template(c.js), c.id);
  }
}

TEST(ReviewTemplates, ListingHoldsTheSixMapsInOrder) {
  const Json list = list_templates();
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::string> ids;
  for (const auto& t : list) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"serial_arm_6dof", "serial_arm", "parallel_gripper", "quadruped",
                                           "diff_drive", "delta"}));
  // Pins the key order and the two forms of a range: a [min, max] array, or null when the template
  // does not check it.
  EXPECT_EQ(list[0].dump(),
            R"({"id":"serial_arm_6dof","name":"6-DOF serial arm","description":"A classic 6-axis robot arm )"
            R"((all revolute).","movable":[6,7],"revolute":[6,7],"prismatic":[0,0],"continuous":null})");
  EXPECT_EQ(list[4]["revolute"], nullptr);
  EXPECT_EQ(list[4]["prismatic"], nullptr);
  EXPECT_EQ(list[4]["continuous"], Json::array({2, 4}));
  EXPECT_EQ(list[5]["prismatic"], nullptr);
  EXPECT_EQ(list[2]["movable"], Json::array({1, 2}));
  EXPECT_EQ(list[3]["movable"], Json::array({8, 18}));
}

}  // namespace
}  // namespace vantorel::review::tools
