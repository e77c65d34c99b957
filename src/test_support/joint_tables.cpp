/*
 * Builds small part and joint lists and checks what a joint-list pass made of them. The builders
 * set only the fields their arguments give and leave the rest at their defaults. The checkers copy
 * a joint as it was before the pass, apply the expected change to the copy and compare whole
 * joints.
 */
#include "test_support/joint_tables.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace vantorel::test_support {

std::vector<models::AssemblyPart> named_parts(const std::vector<std::string>& names) {
  std::vector<models::AssemblyPart> parts(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) parts[i].mesh.name = names[i];
  return parts;
}

models::JointPrediction make_joint(std::string parent, std::string child, models::JointKind kind, double confidence) {
  models::JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.confidence = confidence;
  return j;
}

std::vector<std::string> joint_edges(const std::vector<models::JointPrediction>& joints) {
  std::vector<std::string> out;
  out.reserve(joints.size());
  for (const auto& j : joints) out.push_back(j.parent + ">" + j.child);
  return out;
}

models::Vec3 tilted_from_z(double deg) {
  // Sine on x and cosine on z keep the vector at unit length: 0 gives (0, 0, 1), and 90 gives (1,
  // 0, 0) up to rounding.
  const double r = deg * std::numbers::pi / 180.0;
  return {std::sin(r), 0.0, std::cos(r)};
}

void expect_single_joint_pass(const std::vector<models::JointPrediction>& out, int count,
                              const models::JointPrediction& before,
                              const std::function<void(models::JointPrediction&)>& rewrite) {
  // A fatal assertion leaves only this function, which is enough to keep out[0] below from being
  // read on an empty list.
  ASSERT_EQ(out.size(), 1u);
  auto expected = before;
  if (rewrite) rewrite(expected);
  EXPECT_EQ(count, rewrite ? 1 : 0);
  EXPECT_EQ(out[0], expected);
}

void expect_coupled_pair(const std::vector<models::JointPrediction>& out, int count,
                         const std::vector<models::JointPrediction>& before, const std::optional<double>& multiplier,
                         bool follower_actuated, const std::string& source_suffix) {
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(out.size(), 2u);
  if (!multiplier) {
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, before);
    return;
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0].actuated, true);
  EXPECT_FALSE(out[0].mimic);
  auto expected = before[1];
  // The mimic names the leader by its child link, paired with the multiplier.
  expected.mimic = std::make_pair(before[0].child, *multiplier);
  expected.actuated = follower_actuated;
  expected.source += source_suffix;
  EXPECT_EQ(out[1], expected);
}

}  // namespace vantorel::test_support
