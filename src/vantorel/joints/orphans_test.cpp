#include "vantorel/joints/orphans.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/features/contact.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::joints {
namespace {

using features::ContactEdge;
using models::Vec3;
using test_support::box_mesh;
using test_support::make_part;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Part 0 is the root plate, 1 a post touching it, 2 and 3 float apart.
struct Scene {
  std::vector<models::AssemblyPart> parts = {
      make_part("plate", box_mesh(Vec3(0.2, 0.2, 0.02), Vec3(0, 0, 0.01))),
      make_part("post", box_mesh(Vec3(0.05, 0.03, 0.1), Vec3(0, 0, 0.07))),
      make_part("f", box_mesh(Vec3::Constant(0.02), Vec3(0.5, 0, 0.5))),
      make_part("g", box_mesh(Vec3::Constant(0.02), Vec3(-0.5, 0, 0.5)))};
  std::vector<mesh::TriMesh> meshes = [this] {
    std::vector<mesh::TriMesh> out;
    for (const auto& p : parts) out.push_back(mesh::part_trimesh(p.mesh));
    return out;
  }();
  std::vector<ContactEdge> edges = {{0, 1, Vec3(0, 0, 0.02), 0.0},
                                    {0, 2, Vec3(0.5, 0, 0.5), kInf},
                                    {0, 3, Vec3(-0.5, 0, 0.5), kInf}};
};

StructureScorer scorer(std::map<std::pair<int, int>, double> probabilities) {
  return [probabilities](const auto&, const auto&) { return probabilities; };
}

TEST(ReconnectOrphans, ProbabilityThresholdTable) {
  struct Case {
    const char* name;
    std::map<std::pair<int, int>, double> probabilities;
    int parent_of_f;  // -1: unchanged
    int parent_of_g;
  };
  const Case cases[] = {
      {"best connected candidate wins", {{{0, 2}, 0.6}, {{1, 2}, 0.8}}, 1, -1},
      {"exactly 0.5 re-parents", {{{2, 1}, 0.5}}, 1, -1},
      {"0.4999 stays", {{{1, 2}, 0.4999}}, -1, -1},
      {"chain through an orphan", {{{1, 2}, 0.7}, {{2, 3}, 0.9}}, 1, 2},
      {"mutual orphans stay", {{{2, 3}, 0.9}}, -1, -1},
      {"a later orphan connects first", {{{1, 3}, 0.7}, {{2, 3}, 0.9}}, 3, 1},
      {"equal odds: the last pair scanned", {{{0, 2}, 0.6}, {{1, 2}, 0.6}}, 1, -1},
      {"missing pairs count as zero", {}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const auto got = reconnect_orphans_scored(s.parts, s.meshes, s.edges, 0, scorer(c.probabilities));
    ASSERT_EQ(got.size(), s.edges.size());
    EXPECT_EQ(got[0], s.edges[0]);  // a contact edge is never moved
    EXPECT_EQ(got[1].parent_index, c.parent_of_f == -1 ? 0 : c.parent_of_f);
    EXPECT_EQ(got[2].parent_index, c.parent_of_g == -1 ? 0 : c.parent_of_g);
    for (std::size_t i = 1; i < got.size(); ++i) {
      EXPECT_EQ(got[i].child_index, s.edges[i].child_index);
      EXPECT_EQ(got[i].distance, kInf);  // the re-parented edge keeps its distance
    }
  }
}

TEST(ReconnectOrphans, NewEdgeTakesTheMeasuredInterface) {
  Scene s;
  const auto got = reconnect_orphans_scored(s.parts, s.meshes, s.edges, 0, scorer({{{1, 2}, 0.8}}));
  const auto contact = features::pair_contact(s.meshes[1], s.meshes[2], features::kContactSamples, 0.0);
  EXPECT_EQ(got[1].interface_xyz, contact.interface_xyz);
  EXPECT_EQ(got[2], s.edges[2]);
}

TEST(ReconnectOrphans, NothingToDoGivesTheEdgesBack) {
  Scene s;
  const std::vector<ContactEdge> no_orphans = {s.edges[0]};
  int calls = 0;
  const StructureScorer counting = [&calls](const auto&, const auto&) {
    ++calls;
    return std::map<std::pair<int, int>, double>{};
  };
  EXPECT_EQ(reconnect_orphans_scored(s.parts, s.meshes, no_orphans, 0, counting), no_orphans);
  EXPECT_EQ(calls, 0);
  // Without a graph network nothing is scored at all.
  EXPECT_EQ(reconnect_orphans(s.parts, s.meshes, s.edges, 0), s.edges);
}

TEST(ReconnectOrphans, LaterSweepsSeeWhatEarlierOrphansJoined) {
  // Orphans 2-5 around the connected post 1 (the root 0 far off). Sweep 1
  // joins 5 to 1 alone; in sweep 2, 2 joins 5, then 3 takes 2 (its only
  // connected candidate at that moment) before 4 connects, so 3 never gets
  // its likelier partner 4, which then hangs on 3.
  const Vec3 centres[] = {{10, 10, 0}, {0, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1, 1, 0}, {1, 0, 0}};
  std::vector<models::AssemblyPart> parts;
  std::vector<mesh::TriMesh> meshes;
  for (int i = 0; i < 6; ++i) {
    meshes.push_back(box_mesh(Vec3::Constant(0.1), centres[i]));
    parts.push_back(make_part("p" + std::to_string(i), meshes.back()));
  }
  std::vector<ContactEdge> edges = {{0, 1, Vec3::Zero(), 0.0}};
  for (int i = 2; i < 6; ++i) edges.push_back({0, i, centres[i], kInf});
  const auto got = reconnect_orphans_scored(
      parts, meshes, edges, 0, scorer({{{1, 5}, 0.8}, {{2, 5}, 0.8}, {{4, 5}, 0.7}, {{2, 3}, 0.6}, {{3, 4}, 0.9}}));
  const int want[] = {0, 5, 2, 3, 1};  // parents of parts 1-5
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].parent_index, want[k]) << got[k].child_index;
}

TEST(ReconnectOrphans, AGroupBelowAnOrphanMovesWithItAndNeverHoldsIt) {
  // Orphan 2 carries its own group (3 by contact, and orphan 4 hung from 3).
  // Its likeliest partner is 3, below it: taking it would close a cycle, so
  // 2 takes the post 1; then 4 may take 3, connected with 2's group.
  const Vec3 centres[] = {{10, 10, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  std::vector<models::AssemblyPart> parts;
  std::vector<mesh::TriMesh> meshes;
  for (int i = 0; i < 5; ++i) {
    meshes.push_back(box_mesh(Vec3::Constant(0.1), centres[i]));
    parts.push_back(make_part("p" + std::to_string(i), meshes.back()));
  }
  const std::vector<ContactEdge> edges = {
      {0, 1, Vec3::Zero(), 0.0}, {1, 2, centres[2], kInf}, {2, 3, Vec3::Zero(), 0.0}, {3, 4, centres[4], kInf}};
  const auto got =
      reconnect_orphans_scored(parts, meshes, edges, 0, scorer({{{1, 2}, 0.6}, {{2, 3}, 0.9}, {{3, 4}, 0.7}}));
  const int want[] = {0, 1, 2, 3};  // parents of parts 1-4
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].parent_index, want[k]) << got[k].child_index;
}

// The re-parenting rule stated plainly: sweeps over all orphans in ascending
// index, each scanning every candidate pair, until a sweep moves none.
std::map<int, int> plain_reparenting(const std::vector<std::pair<int, int>>& pairs,
                                     const std::map<std::pair<int, int>, double>& probabilities,
                                     std::set<int> connected, const std::vector<int>& orphans) {
  std::map<int, int> parent;
  for (bool moved = true; moved;) {
    moved = false;
    for (const int o : orphans) {
      if (parent.count(o) != 0) continue;
      int best = -1;
      double best_p = STRUCT_THRESHOLD;
      for (const auto& [a, b] : pairs) {
        const int other = a == o ? b : b == o ? a : -1;
        if (other < 0 || connected.count(other) == 0) continue;
        const auto it = probabilities.find({a, b});
        const double p = it == probabilities.end() ? 0.0 : it->second;
        if (p >= best_p) {
          best = other;
          best_p = p;
        }
      }
      if (best >= 0) {
        parent[o] = best;
        connected.insert(o);
        moved = true;
      }
    }
  }
  return parent;
}

TEST(ReconnectOrphans, ManyOrphansAsThePlainSweepsDecide) {
  // 60 small cubes on a grid; parts 1-4 hang on the root by contact, the
  // other 55 are orphans. Odds of every candidate pair come from a fixed
  // hash, a quarter of them below the threshold and many tied.
  std::vector<models::AssemblyPart> parts;
  std::vector<mesh::TriMesh> meshes;
  for (int i = 0; i < 60; ++i) {
    const auto m = box_mesh(Vec3::Constant(0.1), Vec3(i % 8, (i / 8) % 4, i / 32));
    parts.push_back(make_part("p" + std::to_string(i), m));
    meshes.push_back(m);
  }
  std::vector<ContactEdge> edges;
  for (int i = 1; i < 60; ++i) edges.push_back({0, i, Vec3::Zero(), i < 5 ? 0.0 : kInf});
  std::vector<std::pair<int, int>> scored;
  std::map<std::pair<int, int>, double> odds;
  const StructureScorer score = [&](const auto&, const std::vector<std::pair<int, int>>& pairs) {
    scored = pairs;
    for (const auto& [a, b] : pairs) {
      odds[{a, b}] = (a + b) % 4 == 0 ? 0.3 : 0.5 + 0.1 * static_cast<double>((a * 7 + b * 13) % 4);
    }
    return odds;
  };
  const auto got = reconnect_orphans_scored(parts, meshes, edges, 0, score);
  std::vector<int> orphans;
  for (int i = 5; i < 60; ++i) orphans.push_back(i);
  const auto want = plain_reparenting(scored, odds, {0, 1, 2, 3, 4}, orphans);
  ASSERT_GT(want.size(), 20u);
  ASSERT_EQ(got.size(), edges.size());
  for (const auto& e : got) {
    const auto it = want.find(e.child_index);
    EXPECT_EQ(e.parent_index, it == want.end() ? 0 : it->second) << e.child_index;
  }
}

}  // namespace
}  // namespace vantorel::joints
