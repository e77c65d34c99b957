/*
 * Runs compute_mobility over a table of small mechanisms and compares whole reports, then takes
 * one report through JSON and back. Joints all link the same two names, because the count depends
 * on kinds, axes and numbers and not on which links are connected.
 */
#include "vantorel/joints/mobility.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

models::JointPrediction j(JointKind kind, std::optional<Vec3> axis = Vec3::UnitZ()) {
  auto out = test_support::make_joint("a", "b", kind);
  out.axis = axis;
  return out;
}

TEST(Mobility, GrueblerKutzbachExamples) {
  const auto R = JointKind::REVOLUTE;
  auto mimic = j(R);
  // A follower still frees one degree in the formula but is left out of the movable count.
  mimic.mimic = std::make_pair(std::string("b"), 1.0);
  struct Case {
    const char* name;
    int n_parts;
    Joints tree, loops;
    MobilityReport want;
  };
  // The tilted axis (0.2, 0, 1) has a cosine of about 0.981 to Z, under the 0.995 limit, so that
  // four-bar turns spatial: 6 * (4 - 1 - 4) + 4 = -2. The zero axis does the same to its loop: 6 *
  // (3 - 1 - 3) + 3 = -3.
  const Case cases[] = {
      {"four-bar", 4, {j(R), j(R), j(R, -Vec3::UnitZ())}, {j(R)}, {"planar", 1, 4, 4, 1, 3, true}},
      {"four-bar, loop fixed", 4, {j(R), j(R), j(R)}, {j(JointKind::FIXED, std::nullopt)},
       {"planar", 0, 4, 4, 1, 3, false}},
      {"four-bar, one axis tilted", 4, {j(R), j(R), j(R, Vec3(0.2, 0, 1))}, {j(R)}, {"spatial", -2, 4, 4, 1, 3, false}},
      {"tree of revolutes", 4, {j(R), j(R), j(R)}, {}, {"spatial", 3, 4, 3, 0, 3, true}},
      {"unconnected part", 3, {j(R)}, {}, {"spatial", 7, 3, 1, 0, 1, true}},
      {"empty", 0, {}, {}, {"spatial", -6, 0, 0, 0, 0, true}},
      {"mimic counts freedom, not movable", 3, {j(R), mimic}, {j(R)}, {"planar", 0, 3, 3, 1, 1, false}},
      {"ball in a planar loop", 3, {j(R), j(JointKind::SPHERICAL)}, {j(R)}, {"planar", 1, 3, 3, 1, 2, true}},
      {"ball in a spatial loop", 3, {j(R, Vec3::UnitX()), j(JointKind::SPHERICAL)}, {j(R)},
       {"spatial", -1, 3, 3, 1, 2, false}},
      {"one axis only", 2, {j(R)}, {j(JointKind::FIXED, std::nullopt)}, {"spatial", -5, 2, 2, 1, 1, false}},
      {"zero axis", 3, {j(R), j(R, Vec3::Zero())}, {j(R)}, {"spatial", -3, 3, 3, 1, 2, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Default parts are enough, as just their number is read.
    const Parts parts(c.n_parts);
    // An empty loop list goes in as null, which exercises that path too.
    const auto report = compute_mobility(parts, c.tree, c.loops.empty() ? nullptr : &c.loops);
    EXPECT_EQ(report, c.want);
  }
}

TEST(Mobility, DictionaryHasTheSevenKeysInOrder) {
  const MobilityReport r{"planar", 1, 4, 4, 1, 3, true};
  const auto d = r.to_dict();
  EXPECT_EQ(d.dump(),
            R"({"formula":"planar","mobility":1,"n_links":4,"n_joints":4,"n_loops":1,"movable_joint_count":3,)"
            R"("plausible":true})");
  EXPECT_EQ(d.get<MobilityReport>(), r);
}

}  // namespace
}  // namespace vantorel::joints
