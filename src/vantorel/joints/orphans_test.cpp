#include "vantorel/joints/orphans.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/features/contact.h"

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
    for (const auto& p : parts) out.push_back(features::part_trimesh(p.mesh));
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

}  // namespace
}  // namespace vantorel::joints
