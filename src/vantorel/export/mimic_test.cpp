/*
 * Checks how mimic chains resolve and how one tie is written as parameters, using joint records
 * built by a small helper and comparing complete maps and lines.
 */
#include "vantorel/export/mimic.h"

#include <gtest/gtest.h>

namespace vantorel::exporters {
namespace {

using models::JointKind;

// An empty leader leaves mimic unset, so the multiplier then has no effect.
models::JointPrediction joint(const std::string& child, JointKind kind, const std::string& leader = "",
                              double multiplier = 1.0) {
  models::JointPrediction j{.parent = "base", .child = child, .kind = kind};
  if (!leader.empty()) j.mimic = std::pair{leader, multiplier};
  return j;
}

TEST(MimicFollowers, TiesEachFollowerToTheHeadOfItsChain) {
  const auto R = JointKind::REVOLUTE;
  struct Case {
    const char* what;
    std::vector<models::JointPrediction> joints;
    std::map<std::string, MimicTie> followers;
  };
  // Expected names carry the j_ prefix that the resolver adds to child links. In the chain case c
  // is listed before its leader b, so list order must not matter, and c gets 3 * -0.5 = -1.5.
  const std::vector<Case> cases = {
      {"one follower", {joint("a", R), joint("b", JointKind::PRISMATIC, "a", -2.0)}, {{"j_b", {"j_a", -2.0, 0.0}}}},
      {"a chain multiplies along it",
       {joint("c", R, "b", 3.0), joint("a", JointKind::CONTINUOUS), joint("b", R, "a", -0.5)},
       {{"j_b", {"j_a", -0.5, 0.0}}, {"j_c", {"j_a", -1.5, 0.0}}}},
      {"a leader the list does not hold", {joint("b", R, "gone")}, {}},
      {"a leader that cannot move", {joint("a", JointKind::FIXED), joint("b", R, "a")}, {}},
      {"a fixed follower", {joint("a", R), joint("b", JointKind::FIXED, "a")}, {}},
      {"a ring", {joint("a", R, "b"), joint("b", R, "a"), joint("c", R, "a")}, {}},
      {"a joint that mimics itself", {joint("a", R, "a")}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mimic_followers(c.joints), c.followers) << c.what;
}

TEST(MimicFollowers, Ros2ControlParamsNameTheLeaderEscaped) {
  // -0.25 is exact in binary, so 17 significant digits still print it short.
  EXPECT_EQ(ros2_control_mimic_params({"j_a<&", -0.25, 0.0}, "  "),
            (std::vector<std::string>{"  <param name=\"mimic\">j_a&lt;&amp;</param>",
                                      "  <param name=\"multiplier\">-0.25</param>"}));
}

}  // namespace
}  // namespace vantorel::exporters
