/*
 * Checks how contact edges claim declared mates: how far a mate may lie, which one wins a tie, and
 * which are passed over. Mates are placed at known offsets from an interface point at the origin,
 * so each offset's length is the distance being compared. The set of used indices is kept between
 * calls where a test is about consumption.
 */
#include "vantorel/joints/native_mates.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"

namespace vantorel::joints {
namespace {

using ingest::step::NativeMate;
using models::JointKind;
using models::Vec3;

NativeMate mate_at(const Vec3& origin, JointKind kind = JointKind::REVOLUTE) {
  return NativeMate{kind, origin, Vec3::UnitZ(), "revolute_pair"};
}

TEST(MateForEdge, RadiusScalesWithTheChildAndHasAFloor) {
  // A 0.1 m cube: half diagonal 0.0866, radius 0.75 x that = 0.06495 m.
  const auto cube = test_support::box_mesh(Vec3::Constant(0.1));
  // Its scaled radius would be about 0.0065 m.
  const auto tiny = test_support::box_mesh(Vec3::Constant(0.01));  // floor 0.02 m applies
  struct Case {
    const char* name;
    const mesh::TriMesh* child;
    double offset;
    bool matches;
  };
  const Case cases[] = {{"0.06 within", &cube, 0.06, true},     {"0.07 outside", &cube, 0.07, false},
                        {"0.0649 within", &cube, 0.0649, true}, {"floor 0.019", &tiny, 0.019, true},
                        {"floor 0.021", &tiny, 0.021, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<NativeMate> mates = {mate_at(Vec3(c.offset, 0, 0))};
    std::set<std::size_t> used;
    const auto got = mate_for_edge(&mates, Vec3::Zero(), *c.child, used);
    EXPECT_EQ(got.has_value(), c.matches);
    // A miss must leave the set empty, or the mate would be lost to later edges.
    EXPECT_EQ(used.size(), c.matches ? 1u : 0u);
  }
}

TEST(MateForEdge, TiesGoToTheLaterMateAndMatesAreConsumedOnce) {
  const auto cube = test_support::box_mesh(Vec3::Constant(0.1));
  // The distances are 0.01, 0.01 and 0.03 m, all within 0.065 m. The tie goes to index 1, then 0
  // and 2 follow, and the fourth call finds nothing left.
  const std::vector<NativeMate> mates = {mate_at(Vec3(0.01, 0, 0)), mate_at(Vec3(0, 0.01, 0)),
                                         mate_at(Vec3(0.03, 0, 0))};
  std::set<std::size_t> used;
  EXPECT_EQ(mate_for_edge(&mates, Vec3::Zero(), cube, used), 1u);
  EXPECT_EQ(mate_for_edge(&mates, Vec3::Zero(), cube, used), 0u);
  EXPECT_EQ(mate_for_edge(&mates, Vec3::Zero(), cube, used), 2u);
  EXPECT_EQ(mate_for_edge(&mates, Vec3::Zero(), cube, used), std::nullopt);
  EXPECT_EQ(used, (std::set<std::size_t>{0, 1, 2}));
}

TEST(MateForEdge, FixedAndOriginlessMatesArePassedOver) {
  const auto cube = test_support::box_mesh(Vec3::Constant(0.1));
  // The fixed mate is the nearest at 1 mm, yet the one at 50 mm is chosen.
  std::vector<NativeMate> mates = {mate_at(Vec3(0.001, 0, 0), JointKind::FIXED),
                                   NativeMate{JointKind::REVOLUTE, std::nullopt, Vec3::UnitZ(), "revolute_pair"},
                                   mate_at(Vec3(0.05, 0, 0))};
  std::set<std::size_t> used;
  EXPECT_EQ(mate_for_edge(&mates, Vec3::Zero(), cube, used), 2u);
  EXPECT_EQ(mate_for_edge(&mates, Vec3::Zero(), cube, used), std::nullopt);
  EXPECT_EQ(mate_for_edge(nullptr, Vec3::Zero(), cube, used), std::nullopt);
  const std::vector<NativeMate> none;
  EXPECT_EQ(mate_for_edge(&none, Vec3::Zero(), cube, used), std::nullopt);
  // The three failed calls added nothing.
  EXPECT_EQ(used.size(), 1u);
}

}  // namespace
}  // namespace vantorel::joints
