#include "vantorel/joints/twin_actuators.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

// A part whose bounding-box diagonal is `diag`.
models::AssemblyPart sized(const std::string& name, double diag) {
  return test_support::part_from_points({Vec3::Zero(), {diag, 0, 0}}, name);
}

models::JointPrediction slider(const std::string& child, double travel = 1.0, const Vec3& axis = Vec3::UnitZ(),
                               double confidence = 0.5, const std::string& parent = "carriage") {
  auto j = test_support::joint_between(parent, child, JointKind::PRISMATIC, axis);
  if (travel > 0) j.limits = std::make_pair(0.0, travel);
  j.confidence = confidence;
  return j;
}

TEST(TwinActuators, SeedTests) {
  struct Case {
    const char* name;
    models::JointPrediction second;
    double second_size;
    std::optional<double> multiplier;
    double seed_travel = 1.0;
  };
  const double cos8 = 0.9902680687415704;
  const Vec3 at_bound(std::sqrt(1 - cos8 * cos8), 0, cos8);
  const Case cases[] = {
      {"identical", slider("b"), 1.0, 1.0},
      {"opposite axes", slider("b", 1.0, -Vec3::UnitZ()), 1.0, -1.0},
      {"axis at the bound", slider("b", 1.0, at_bound), 1.0, 1.0},
      {"9 degrees", slider("b", 1.0, test_support::tilted_from_z(9)), 1.0, std::nullopt},
      {"travel 7 of 10", slider("b", 7.0), 1.0, 1.0, 10.0},
      {"travel 0.69 of 1", slider("b", 0.69), 1.0, std::nullopt},
      {"no limits beside limits", slider("b", 0.0), 1.0, std::nullopt},
      {"size 0.75 of 1", slider("b"), 0.75, 1.0},
      {"size 0.74 of 1", slider("b"), 0.74, std::nullopt},
      {"another parent", slider("b", 1.0, Vec3::UnitZ(), 0.5, "mast"), 1.0, std::nullopt},
      {"declared", [] {
         auto j = slider("b");
         j.source = "onshape:slider";
         return j;
       }(), 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Joints joints = {slider("a", c.seed_travel), c.second};
    auto [out, n] = couple_twin_actuators({sized("a", 1.0), sized("b", c.second_size)}, joints);
    test_support::expect_coupled_pair(out, n, joints, c.multiplier, true);
  }
}

TEST(TwinActuators, GroupsLeadersAndFlags) {
  const Parts parts = {sized("a", 1.0), sized("b", 1.0), sized("c", 1.0)};
  // The seed is the only reference: 1.25 and 0.8 both match 1.0.
  auto [three, n3] = couple_twin_actuators(parts, {slider("a"), slider("b", 1.25), slider("c", 0.8)});
  EXPECT_EQ(n3, 2);
  EXPECT_EQ(three[1].mimic->first, "a");
  EXPECT_EQ(three[2].mimic->first, "a");

  // The most confident leads; the seed follows with the sign against it, and
  // an explicit false on the leader passes to its followers.
  auto leader = slider("b", 1.0, -Vec3::UnitZ(), 0.9);
  leader.actuated = false;
  auto follower = slider("a");
  follower.actuated = true;
  auto [pair, n2] = couple_twin_actuators(parts, {follower, leader});
  EXPECT_EQ(n2, 1);
  EXPECT_EQ(pair[0].mimic, std::make_pair(std::string("b"), -1.0));
  EXPECT_EQ(pair[0].actuated, false);
  EXPECT_FALSE(pair[1].mimic);

  // A seed with no match leaves the later siblings free to pair; sliders
  // already mimicking, without an axis or of another kind never take part;
  // two children without parts pass the size test.
  auto mimicking = slider("c");
  mimicking.mimic = std::make_pair(std::string("x"), 1.0);
  auto no_axis = slider("c");
  no_axis.axis = std::nullopt;
  auto wheel = slider("c");
  wheel.kind = JointKind::CONTINUOUS;
  auto [rest, n] = couple_twin_actuators(parts, {slider("a", 5.0), slider("p"), slider("q"), mimicking, no_axis, wheel});
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(rest[0].mimic);
  EXPECT_EQ(rest[2].mimic->first, "p");
  EXPECT_EQ(couple_twin_actuators(parts, {}).second, 0);
}

}  // namespace
}  // namespace vantorel::joints
