#include "vantorel/ingest/segment/cut_proposals.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support/fused_shapes.h"
#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::TriMesh;
using mesh::Vec3;
using Found = std::vector<std::pair<int, double>>;

// A profile of 80 samples at `base` with the listed samples changed.
std::vector<double> profile_with(double base, const std::vector<std::pair<int, double>>& at) {
  std::vector<double> p(80, base);
  for (const auto& [i, v] : at) p[static_cast<std::size_t>(i)] = v;
  return p;
}

void expect_found(const Found& got, const Found& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first);
    EXPECT_NEAR(got[i].second, expected[i].second, 1e-12);
  }
}

TEST(ProfileValleys, PeakFinderTable) {
  struct Case {
    const char* name;
    std::vector<double> profile;
    Found valleys;
  };
  std::vector<double> shelf(80, 10.0);
  // Left of the dip at 30 the profile reaches only 6 before it drops below
  // the dip's floor; right of it, 10: the prominence is the lower side, 6 - 2.
  for (int i = 0; i < 20; ++i) shelf[static_cast<std::size_t>(i)] = 1.0;
  for (int i = 20; i < 30; ++i) shelf[static_cast<std::size_t>(i)] = 6.0;
  shelf[30] = 2.0;
  const Case cases[] = {
      {"one dip", profile_with(10, {{40, 0}}), {{40, 1.0}}},
      // A flat bottom reports its middle sample, the lower one of two.
      {"flat bottom, even", profile_with(10, {{40, 0}, {41, 0}, {42, 0}, {43, 0}}), {{41, 1.0}}},
      {"flat bottom, odd", profile_with(10, {{40, 0}, {41, 0}, {42, 0}}), {{41, 1.0}}},
      // Round-off does not break a flat bottom.
      {"flat bottom, round-off", profile_with(10, {{40, 1}, {41, 1 + 4e-16}, {42, 1}, {43, 1 - 2e-16}}), {{41, 1.0}}},
      {"prominence from the lower side", shelf, {{30, 4.0 / 9.0}}},
      // 0.12 of the range (3 of 25) passes; just under it does not.
      {"prominence at the bound", profile_with(25, {{10, 0}, {40, 22}}), {{10, 1.0}, {40, 0.12}}},
      {"prominence under the bound", profile_with(25, {{10, 0}, {40, 22.001}}), {{10, 1.0}}},
      // Guards: samples 5 to 74 report, 4 and 75 do not.
      {"sample 4", profile_with(10, {{4, 0}}), {}},
      {"sample 5", profile_with(10, {{5, 0}}), {{5, 1.0}}},
      {"sample 74", profile_with(10, {{74, 0}}), {{74, 1.0}}},
      {"sample 75", profile_with(10, {{75, 0}}), {}},
      // Neither end is a minimum, nor a flat run that reaches the end.
      {"run to the end", profile_with(10, {{77, 0}, {78, 0}, {79, 0}}), {}},
      {"constant", profile_with(3, {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_found(profile_valleys(c.profile), c.valleys);
  }
}

// 10 up to sample `last_high`, then `low` (a step down after it).
std::vector<double> stair(int last_high, double low) {
  std::vector<double> p(80, low);
  for (int i = 0; i <= last_high; ++i) p[static_cast<std::size_t>(i)] = 10.0;
  return p;
}

TEST(ProfileSteps, JumpTable) {
  struct Case {
    const char* name;
    std::vector<double> profile;
    Found steps;
  };
  std::vector<double> double_step = stair(39, 4.0);
  double_step[40] = 7.0;
  std::vector<double> rising = stair(39, 4.0);
  for (auto& v : rising) v = 14.0 - v;
  const Case cases[] = {
      {"one step", stair(39, 4.0), {{39, 1.0}}},
      {"rising", rising, {{39, 1.0}}},
      {"a side under 30 % of the maximum", stair(39, 2.9), {}},
      // Guards: boundaries 5 to 73 report, 4 and 74 do not.
      {"boundary 4", stair(4, 4.0), {}},
      {"boundary 5", stair(5, 4.0), {{5, 1.0}}},
      {"boundary 73", stair(73, 4.0), {{73, 1.0}}},
      {"boundary 74", stair(74, 4.0), {}},
      // Two equal neighbouring jumps are both reported.
      {"equal jumps", double_step, {{39, 0.5}, {40, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_found(profile_steps(c.profile), c.steps);
  }
}

TEST(SmoothProfile, MovingAverageWithZerosBeyondTheEnds) {
  const std::vector<double> a = {5, 5, 5, 5, 5, 5};
  const std::vector<double> s = smooth_profile(a, 5);
  const std::vector<double> expected = {3, 4, 5, 5, 4, 3};
  ASSERT_EQ(s.size(), expected.size());
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], expected[i], 1e-12);
  EXPECT_EQ(smooth_profile({1, 2, 3}, 5), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(smooth_profile({1, 2, 3}, 1), (std::vector<double>{1, 2, 3}));
}

TEST(ProposeCuts, FeaturelessShellsProposeNothing) {
  EXPECT_TRUE(propose_cuts(TriMesh{}).empty());
  // A box with one clearly longest side: constant inside the guards.
  EXPECT_TRUE(propose_cuts(test_support::box_mesh(Vec3(5, 1, 2))).empty());
  // Two stacked boxes of different sections: smoothing spreads the change.
  const TriMesh stacked = mesh::concatenate(std::vector<TriMesh>{
      test_support::box_mesh(Vec3(3, 2, 2), Vec3(-1.5, 0, 0)), test_support::box_mesh(Vec3(3, 1, 1), Vec3(1.5, 0, 0))});
  EXPECT_TRUE(propose_cuts(stacked).empty());
  EXPECT_TRUE(propose_cuts(test_support::lathe_dumbbell(1.0, 4.0, 0.2, 24, 48), 0).empty());
}

TEST(ProposeCuts, ADumbbellGetsOneNeckAcrossItsBar) {
  // Balls four radii apart, a bar of a fifth of their radius: the bar's
  // sections are exactly equal, a flat valley reported once, in its middle.
  const TriMesh shell = test_support::lathe_dumbbell(1.0, 4.0, 0.2, 24, 48);
  ASSERT_TRUE(mesh::is_watertight(shell));
  const auto cuts = propose_cuts(shell);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].kind, "neck");
  EXPECT_EQ(cuts[0].axis_index, 0);
  EXPECT_GT(cuts[0].score, 0.95);
  EXPECT_LE(cuts[0].score, 1.0);
  // Across the bar, between the balls, normal along it.
  EXPECT_GT(std::abs(cuts[0].normal.x()), 0.999);
  EXPECT_NEAR(cuts[0].normal.norm(), 1.0, 1e-12);
  EXPECT_LT(std::abs(cuts[0].point.x()), 0.1);
  EXPECT_NEAR(cuts[0].point.cross(cuts[0].normal).norm(), 0.0, 1e-9);

  // The same shell as a triangle soup (an STL as read) gives the same cut.
  const auto from_soup = propose_cuts(test_support::triangle_soup(shell));
  ASSERT_EQ(from_soup.size(), 1u);
  EXPECT_TRUE(from_soup[0].point.isApprox(cuts[0].point, 1e-12));

  const auto planes = propose_cut_planes(shell);
  ASSERT_EQ(planes.size(), 1u);
  EXPECT_EQ(planes[0].dump(), cuts[0].to_plane().dump());
  EXPECT_EQ(planes[0].begin().key(), "point");
  EXPECT_EQ(planes[0].size(), 2u);
  EXPECT_DOUBLE_EQ(planes[0]["normal"][0].get<double>(), cuts[0].normal.x());
}

TEST(ProposeCuts, NearbyProposalsKeepTheBestAndMaxCutsCaps) {
  // Three balls in a row joined by bars: two necks, far apart.
  const TriMesh beads = test_support::lathe_beads(3, 1.0, 4.0, 0.2, 24, 48);
  const auto cuts = propose_cuts(beads);
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_GE(cuts[0].score, cuts[1].score);
  EXPECT_GT(std::abs(cuts[0].point.x() - cuts[1].point.x()), 0.06 * 10.0);
  EXPECT_EQ(propose_cuts(beads, 1).size(), 1u);
}

TEST(RankProposals, DuplicatesWithinTheMergeSpanKeepTheBest) {
  // Offsets 0, 1, ..., 79 along x: a span of 100 merges offsets up to 6 apart.
  std::vector<double> t(80);
  for (int k = 0; k < 80; ++k) t[static_cast<std::size_t>(k)] = k;
  struct Case {
    const char* name;
    Found necks;
    Found steps;
    std::vector<std::pair<std::string, double>> kept;  // kind and offset, best first
  };
  const Case cases[] = {
      {"a neck wins a tie", {{40, 0.5}}, {{43, 0.5}}, {{"neck", 40.0}}},
      {"the better step wins", {{40, 0.5}}, {{43, 0.6}}, {{"step", 43.5}}},
      {"the lower sample wins a tie", {{40, 0.5}, {46, 0.5}}, {}, {{"neck", 40.0}}},
      {"6.0 apart is one", {{40, 0.5}, {46, 0.4}}, {}, {{"neck", 40.0}}},
      {"apart", {{40, 0.5}, {47, 0.7}}, {{10, 0.4}}, {{"neck", 47.0}, {"neck", 40.0}, {"step", 10.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = rank_proposals(c.necks, c.steps, t, Vec3::UnitX(), 100.0, 6);
    ASSERT_EQ(got.size(), c.kept.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.kept[i].first);
      EXPECT_DOUBLE_EQ(got[i].point.x(), c.kept[i].second);
    }
  }
  EXPECT_EQ(rank_proposals({{40, 0.5}, {47, 0.7}}, {{10, 0.4}}, t, Vec3::UnitX(), 100.0, 2).size(), 2u);
  EXPECT_TRUE(rank_proposals({{40, 0.5}}, {}, t, Vec3::UnitX(), 100.0, 0).empty());
}

TEST(PrincipalAxesBySpan, LargestSpanFirst) {
  const auto axes = principal_axes_by_span(test_support::box_mesh(Vec3(1, 5, 2)));
  ASSERT_EQ(axes.size(), 3u);
  EXPECT_NEAR(std::abs(axes[0].y()), 1.0, 1e-9);
  EXPECT_NEAR(std::abs(axes[1].z()), 1.0, 1e-9);
  // No inertia to speak of (a flat, open sheet): the axes still order by span.
  TriMesh sheet = test_support::unit_square();
  sheet.vertices.col(0) *= 4.0;
  EXPECT_NEAR(std::abs(principal_axes_by_span(sheet)[0].x()), 1.0, 1e-9);
}

}  // namespace
}  // namespace vantorel::ingest::segment
