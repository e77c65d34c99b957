#include "vantorel/corpus/mining/mine_schema.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::corpus::mining {
namespace {

using test_support::TempDir;

TEST(SchemaTokens, RunsOfLettersAndDigits) {
  const std::vector<std::pair<Json, std::vector<std::string>>> cases = {
      {"Upper_Arm_Link2", {"arm", "link2"}},
      {"base_link", {}},
      {"wheel_fl_2", {"wheel", "fl"}},
      {"joint_12", {}},
      {"2dof_arm", {"2dof", "arm"}},
      {nullptr, {}},
      {"arm.arm", {"arm", "arm"}},
  };
  for (const auto& [name, tokens] : cases) EXPECT_EQ(schema_tokens(name), tokens) << name;
}

TEST(Percentiles, EdgesAndRounding) {
  EXPECT_EQ(percentiles({}).dump(), R"({"p10":0,"p50":0,"p90":0})");
  EXPECT_EQ(percentiles({7}).dump(), R"({"p10":7.0,"p50":7.0,"p90":7.0})");
  EXPECT_EQ(percentiles({1, 2, 3, 4, 5}).dump(), R"({"p10":1.4,"p50":3.0,"p90":4.6})");
  EXPECT_EQ(percentiles({5, 1, 3}).dump(), R"({"p10":1.4,"p50":3.0,"p90":4.6})");
  EXPECT_EQ(percentiles({0, 0, 0, 1}).dump(), R"({"p10":0.0,"p50":0.0,"p90":0.7})");
  EXPECT_EQ(percentiles({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 40})["p90"], 3.0);
  EXPECT_EQ(percentiles({2, 4}, {0.1, 0.25, 0.5, 0.75, 0.9}).dump(),
            R"({"p10":2.2,"p25":2.5,"p50":3.0,"p75":3.5,"p90":3.8})");
}

TEST(DofRange, PairsNumbersAndPoints) {
  const Json pair = {3, 1};
  EXPECT_EQ(dof_range(&pair), std::make_pair(3.0, 1.0));
  const Json one = 2;
  EXPECT_EQ(dof_range(&one), std::make_pair(2.0, 2.0));
  const Json texts = {"1", 3};
  EXPECT_EQ(dof_range(&texts), std::make_pair(1.0, 3.0));
  for (const Json& none : {Json{1, 2, 3}, Json("2"), Json(nullptr)}) EXPECT_FALSE(dof_range(&none));
  const Json bad = {nullptr, 1};
  EXPECT_THROW(dof_range(&bad), std::invalid_argument);
  EXPECT_EQ(arch_dof_point(Json::parse(R"({"movable": [2, 3], "revolute": 5, "prismatic": [0, 1]})")).dump(),
            R"({"movable":2,"revolute":5,"prismatic":0,"continuous":0})");
  EXPECT_EQ(arch_dof_point(Json::parse(R"({"movable": [3, 4]})"))["movable"], 4);
}

Json joint(const char* type, const char* parent, const char* child) {
  return {{"type", type}, {"parent", parent}, {"child", child}};
}

TEST(ClassifyTopology, SerialTreeAndLoops) {
  EXPECT_EQ(classify_topology({}), "serial");
  EXPECT_EQ(classify_topology({joint("revolute", "a", "b"), joint("fixed", "a", "c"), joint("fixed", "a", "d")}),
            "serial");
  EXPECT_EQ(classify_topology({joint("revolute", "a", "b"), joint("revolute", "a", "c")}), "tree");
  EXPECT_EQ(classify_topology({joint("revolute", "a", "b"), joint("fixed", "c", "b")}), "closed-loop");
}

TEST(MineByClass, RecordsPerClassByRobotCount) {
  TempDir dir;
  std::string robots;
  std::string joints;
  // Seven arms (thin) and eight "other" robots (class missing, null or "").
  for (int i = 0; i < 15; ++i) {
    Json row{{"robot", "r" + std::to_string(i)}, {"repo", "x"}, {"fmt", "urdf"}};
    if (i < 7) row["robot_class"] = "arm";
    if (i == 7) row["robot_class"] = nullptr;
    if (i == 8) row["robot_class"] = "";
    row["dof"] = {{"movable", 7}, {"revolute", 6.9}, {"prismatic", "1"}};
    row["joint_type_hist"] = {{"revolute", 6}, {"fixed", 1}};
    robots += row.dump() + "\n";
  }
  // r0's joints: "gripper" 5 times (3 fixed, 2 revolute), "wrist" 4 times (too few).
  for (int i = 0; i < 5; ++i) {
    joints += Json{{"robot", "r0"}, {"repo", "x"}, {"type", i < 3 ? "fixed" : "revolute"}, {"parent", "p"},
                   {"child", "gripper_gripper_" + std::to_string(i)}}.dump() + "\n";
  }
  for (int i = 0; i < 4; ++i) {
    joints += Json{{"robot", "r0"}, {"repo", "x"}, {"type", "revolute"}, {"parent", "w" + std::to_string(i)},
                   {"child", "wrist_" + std::to_string(i)}}.dump() + "\n";
  }
  joints += Json{{"robot", "r0"}, {"repo", "y"}, {"type", "revolute"}, {"child", "gripper"}}.dump() + "\n";
  const Json mined = mine_by_class(load_robots(dir.write("robots.jsonl", robots)),
                                   load_joints_by_robot(dir.write("joints.jsonl", "\n" + joints + "  \n")));
  ASSERT_EQ(mined.size(), 2u);
  EXPECT_EQ(mined.begin().key(), "other");
  EXPECT_EQ(mined["other"]["n_robots"], 8);
  EXPECT_FALSE(mined["other"]["thin"].get<bool>());
  const Json& arm = mined["arm"];
  EXPECT_TRUE(arm["thin"].get<bool>());
  EXPECT_EQ(arm["dof_signature"].dump(),
            R"({"movable":{"p10":7.0,"p50":7.0,"p90":7.0},"revolute":{"p10":6.0,"p50":6.0,"p90":6.0},)"
            R"("prismatic":{"p10":1.0,"p50":1.0,"p90":1.0},"continuous":{"p10":0.0,"p50":0.0,"p90":0.0}})");
  EXPECT_EQ(arm["type_mix"].dump(), R"({"revolute":42,"fixed":7})");
  EXPECT_EQ(arm["topology"].dump(), R"({"serial":6,"tree":1})");
  EXPECT_EQ(arm["formats"].dump(), R"({"urdf":7})");
  EXPECT_EQ(arm["top_tokens"].dump(),
            R"([{"token":"gripper","n":5,"dominant_type":"fixed","purity":0.6,"types":{"fixed":3,"revolute":2}}])");
}

TEST(MineByClass, PurityRoundsToTwoPlaces) {
  std::vector<Json> robots = {{{"robot", "r"}, {"repo", ""}, {"robot_class", "arm"}}};
  JointsByRobot joints;
  for (int i = 0; i < 8; ++i) joints["/r"].push_back(joint(i < 5 ? "revolute" : "prismatic", "p", "claw"));
  EXPECT_EQ(mine_by_class(robots, joints)["arm"]["top_tokens"][0]["purity"], 0.62);
  EXPECT_EQ(mine_by_class({}, {}), Json::object());
}

}  // namespace
}  // namespace vantorel::corpus::mining
