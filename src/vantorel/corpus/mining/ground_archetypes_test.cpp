#include "vantorel/corpus/mining/ground_archetypes.h"

#include <gtest/gtest.h>

#include "vantorel/corpus/mining/test_archetypes.h"

namespace vantorel::corpus::mining {
namespace {

using testing::archetype;

std::vector<Json> robots_with(const std::string& cls, const std::vector<int>& movable) {
  std::vector<Json> rows;
  for (std::size_t i = 0; i < movable.size(); ++i) {
    rows.push_back({{"robot", "r" + std::to_string(i)}, {"robot_class", cls}, {"tokens", {"quadruped"}},
                    {"dof", {{"movable", movable[i]}}}});
  }
  return rows;
}

TEST(MatchRobots, ClassAndDistinctiveTokens) {
  schema::Archetype stage = archetype("linear_stage", {"gripper stage"}, Json::object());
  schema::RoleSpec role;
  role.tokens = {"Carriage", "yaw", "xy"};
  stage.roles.push_back(role);
  EXPECT_EQ(distinctive_tokens(stage), (std::set<std::string>{"Carriage", "gripper", "linear", "stage"}));
  const std::string cls = coarse_class(stage);
  std::vector<Json> rows = {{{"robot", "big_stage"}, {"robot_class", cls}},
                            {{"robot", "x"}, {"robot_class", cls}, {"tokens", {"carriage"}}},
                            {{"robot", "y"}, {"robot_class", cls}, {"tokens", {"Carriage"}}},
                            {{"robot", "stage"}, {"robot_class", "zzz"}}};
  const auto matched = match_robots(stage, rows, false);
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_EQ(matched[0], &rows[0]);
  EXPECT_EQ(matched[1], &rows[2]);
  EXPECT_EQ(match_robots(stage, rows, true).size(), 3u);
  const schema::Archetype generic = archetype("arm_j1", {"robot arm"}, Json::object());
  EXPECT_TRUE(distinctive_tokens(generic).empty());
  EXPECT_TRUE(match_robots(generic, {{{"robot", "arm"}, {"robot_class", coarse_class(generic)}}}, false).empty());
}

TEST(Propose, RefineConflictAgreeAndThin) {
  const schema::Archetype quad = archetype("quad", {"quadruped"}, {{"movable", {8, 18}}, {"prismatic", 4}});
  const std::string cls = coarse_class(quad);
  const auto rows = robots_with(cls, {12, 12, 12, 12, 13, 13, 15, 15, 16, 16});
  const Json p = propose(quad, rows, true);
  EXPECT_EQ(p["support"], 10);
  EXPECT_EQ(p["keys"]["movable"].dump(),
            R"({"curated":[8.0,18.0],"measured_apply":[12,16],"measured_iqr":[12,15],"measured_p10_p90":[12,16],)"
            R"("median":13.0,"n":10,"status":"refine"})");
  // Four declared as one number: curated [4.0, 4.0]; the data's 0 is below it.
  EXPECT_EQ(p["keys"]["prismatic"]["status"], "conflict");
  EXPECT_FALSE(p["keys"].contains("revolute"));
  EXPECT_EQ(propose(quad, rows, false)["keys"]["movable"]["status"], "agree");
  EXPECT_EQ(propose(quad, {rows.begin(), rows.end() - 1}, true)["keys"]["movable"]["status"], "thin");

  const schema::Archetype six = archetype("quad", {"quadruped"}, {{"movable", {6, 7}}});
  const Json tie = propose(six, robots_with(cls, {6, 6, 6, 6, 7, 7, 7, 7, 7, 7}), true)["keys"]["movable"];
  EXPECT_EQ(tie["measured_apply"].dump(), "[6.0,7.0]");
  EXPECT_EQ(tie["median"], 7.0);
  EXPECT_EQ(tie["status"], "agree");
  const Json above = propose(six, robots_with(cls, {7, 7, 7, 7, 7, 8, 8, 8, 8, 8}), true)["keys"]["movable"];
  EXPECT_EQ(above["median"], 7.5);
  EXPECT_EQ(above["status"], "conflict");
  const Json none = propose(six, {}, true);
  EXPECT_EQ(none["keys"]["movable"].dump(),
            R"({"curated":[6.0,7.0],"measured_apply":[6.0,0],"measured_iqr":[0,0],"measured_p10_p90":[0,0],)"
            R"("median":0,"n":0,"status":"thin"})");
}

TEST(Propose, RealCountsTruncate) {
  const schema::Archetype quad = archetype("quad", {"quadruped"}, {{"movable", {0, 20}}});
  std::vector<Json> rows(10, Json{{"robot", "r"}, {"robot_class", coarse_class(quad)}, {"dof", {{"movable", 6.9}}}});
  EXPECT_EQ(propose(quad, rows, true)["keys"]["movable"]["median"], 6.0);
}

}  // namespace
}  // namespace vantorel::corpus::mining
