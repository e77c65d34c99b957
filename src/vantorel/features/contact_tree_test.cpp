#include "vantorel/features/contact_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "test_support/part_tables.h"

namespace vantorel::features {
namespace {

using models::Vec3;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A small assembly given directly by names, box volumes, centroids and
// measured contacts (a, b, count, distance).
struct Fixture : test_support::PartTable {
  Graph graph(const std::vector<std::tuple<int, int, int, double>>& contacts) const {
    Graph g(static_cast<int>(parts.size()));
    for (const auto& [a, b, count, dist] : contacts) {
      g.add_edge(a, b, {dist, count - 1e-6 * dist, Vec3(a, b, 0.5)});
    }
    return g;
  }
};

std::vector<std::pair<int, int>> pairs_of(const std::vector<ContactEdge>& edges) {
  std::vector<std::pair<int, int>> out;
  for (const auto& e : edges) out.emplace_back(e.parent_index, e.child_index);
  return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(SpanningTree, KeepsStrongestContactsAndTieOrder) {
  Fixture f;
  for (int i = 0; i < 4; ++i) f.add("p" + std::to_string(i), 1.0);
  // Equal counts: the closer contact wins; equal count and distance: pair order.
  const Graph g = f.graph({{0, 1, 10, 0.002}, {0, 2, 10, 0.001}, {1, 2, 10, 0.001}, {2, 3, 5, 0.0}, {1, 3, 5, 0.0}});
  const Graph t = maximum_spanning_tree(g);
  EXPECT_EQ(t.num_edges(), 3u);
  EXPECT_TRUE(t.has_edge(0, 2));
  EXPECT_TRUE(t.has_edge(1, 2));
  EXPECT_TRUE(t.has_edge(1, 3));  // (1,3) is examined before (2,3)
  EXPECT_FALSE(t.has_edge(0, 1));
  // Neighbours in the order their edges entered.
  EXPECT_EQ(t.neighbors(2), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.neighbors(1), (std::vector<int>{2, 3}));
}

TEST(ContactTree, ChainWithBulkyMiddleIsRootedAtAnEnd) {
  Fixture f;
  f.add("link_a", 4.0, Vec3(0, 0, 0));
  f.add("bracket", 20.0, Vec3(1, 0, 0));  // bulkiest, mid-chain
  f.add("link_b", 3.0, Vec3(2, 0, 0));
  f.add("link_c", 2.0, Vec3(3, 0, 0));
  const Graph g = f.graph({{0, 1, 40, 0.0}, {1, 2, 40, 0.0}, {2, 3, 40, 0.0}});
  const auto tree = tree_from_contacts(f.parts, f.shapes, g, true, f.wheel_test());
  EXPECT_EQ(tree.root, 0);  // the bulkier end (4.0 > 2.0)
  EXPECT_EQ(pairs_of(tree.edges), (Pairs{{0, 1}, {1, 2}, {2, 3}}));
  ASSERT_TRUE(tree.loops);
  EXPECT_TRUE(tree.loops->empty());
  EXPECT_EQ(tree.edges[0].interface_xyz, Vec3(0, 1, 0.5));
  EXPECT_EQ(tree.edges[0].distance, 0.0);
}

TEST(ContactTree, StarPlateIsTheHub) {
  Fixture f;
  f.add("leg_1", 1.0);
  f.add("plate", 0.5);
  f.add("leg_2", 1.0);
  f.add("leg_3", 1.0);
  f.add("wheel_big", 9.0, Vec3::Zero(), true);
  const Graph g = f.graph({{0, 1, 10, 0}, {1, 2, 10, 0}, {1, 3, 10, 0}, {1, 4, 10, 0}});
  const auto tree = tree_from_contacts(f.parts, f.shapes, g, false, f.wheel_test());
  EXPECT_EQ(tree.root, 1);
  EXPECT_FALSE(tree.loops);
  EXPECT_EQ(pairs_of(tree.edges), (Pairs{{1, 0}, {1, 2}, {1, 3}, {1, 4}}));
}

TEST(ContactTree, CarWithFourWheelsNeverRootsAWheel) {
  Fixture f;
  for (int i = 0; i < 4; ++i) f.add("tyre_" + std::to_string(i), 8.0, Vec3(i, 0, 0), true);
  const int chassis = f.add("frame_plate", 6.0, Vec3(1.5, 0, 0));
  const Graph g = f.graph({{0, 4, 20, 0}, {1, 4, 20, 0}, {2, 4, 20, 0}, {3, 4, 20, 0}});
  const auto tree = tree_from_contacts(f.parts, f.shapes, g, false, f.wheel_test());
  EXPECT_EQ(tree.root, chassis);
}

// Groups that touch nothing of each other hang, each by its nearest pair of
// parts, from the nearest other group, not from the root: the island from
// the arm it lies nearest, the loner from the island's far part; their own
// contacts stay tree edges.
TEST(ContactTree, GroupsWithoutContactHangFromTheNearestGroup) {
  Fixture f;
  f.add("base", 10.0, Vec3(0, 0, 0));
  f.add("arm", 2.0, Vec3(1, 0, 0));
  f.add("island_a", 1.0, Vec3(5, 5, 5));
  f.add("island_b", 1.0, Vec3(6, 6, 6));
  f.add("loner", 1.0, Vec3(9, 9, 9));
  const Graph g = f.graph({{0, 1, 30, 0.0}, {2, 3, 30, 0.0}});
  const auto tree = tree_from_contacts(f.parts, f.shapes, g, true, f.wheel_test());
  EXPECT_EQ(tree.root, 0);
  EXPECT_EQ(pairs_of(tree.edges), (Pairs{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  for (const std::size_t i : {1u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(tree.edges[i].is_orphan());
    EXPECT_EQ(tree.edges[i].interface_xyz, f.shapes[static_cast<std::size_t>(tree.edges[i].child_index)].centroid);
  }
  EXPECT_EQ(tree.edges[2], (ContactEdge{2, 3, Vec3(2, 3, 0.5), 0.0}));
  ASSERT_TRUE(tree.loops);
  EXPECT_TRUE(tree.loops->empty());
}

// The box gap decides before the centres: a hip whose box lies 1 cm off the
// trunk's hangs from the trunk though the head's centre is nearer.
TEST(ContactTree, JoinsTakeTheLeastBoxGapFirst) {
  std::vector<PartShape> shapes(3);
  shapes[0] = {1.0, Vec3(0, 0, 0), Vec3(-0.5, -0.5, -0.5), Vec3(0.5, 0.5, 0.5)};    // trunk
  shapes[1] = {0.1, Vec3(0, 0, 1.2), Vec3(-0.1, -0.1, 1.0), Vec3(0.1, 0.1, 1.4)};   // head, 0.5 m off
  shapes[2] = {0.1, Vec3(0, 0, -1.3), Vec3(-0.1, -0.1, -1.6), Vec3(0.1, 0.1, -0.51)};  // hip, 1 cm off
  Graph span(3);
  join_groups(span, shapes);
  EXPECT_EQ(span.num_edges(), 2u);
  EXPECT_TRUE(span.has_edge(0, 1));
  EXPECT_TRUE(span.has_edge(0, 2));
  Graph joined(3);
  joined.add_edge(1, 2);  // one group already: only the trunk is joined, at its nearest part
  join_groups(joined, shapes);
  EXPECT_EQ(joined.num_edges(), 2u);
  EXPECT_TRUE(joined.has_edge(0, 2));
}

// Boruvka over the exhaustive pair scan, merging each round's joins as
// join_groups does: what the sweep must reproduce edge for edge.
Graph joined_exhaustively(Graph span, const std::vector<PartShape>& shapes) {
  for (;;) {
    std::vector<int> label(static_cast<std::size_t>(span.num_nodes()), -1);
    int groups = 0;
    for (int start = 0; start < span.num_nodes(); ++start) {
      if (label[static_cast<std::size_t>(start)] >= 0) continue;
      std::vector<int> stack{start};
      label[static_cast<std::size_t>(start)] = groups;
      while (!stack.empty()) {
        const int u = stack.back();
        stack.pop_back();
        for (const int v : span.neighbors(u)) {
          if (label[static_cast<std::size_t>(v)] < 0) {
            label[static_cast<std::size_t>(v)] = groups;
            stack.push_back(v);
          }
        }
      }
      ++groups;
    }
    if (groups <= 1) return span;
    std::vector<int> merged(static_cast<std::size_t>(groups));
    std::iota(merged.begin(), merged.end(), 0);
    const auto top = [&](int g) {
      while (merged[static_cast<std::size_t>(g)] != g) g = merged[static_cast<std::size_t>(g)];
      return g;
    };
    for (const auto& join : least_joins_exhaustive(shapes, label, groups)) {
      const auto [gap, centres, i, j] = *join;
      const int gi = top(label[static_cast<std::size_t>(i)]);
      const int gj = top(label[static_cast<std::size_t>(j)]);
      if (gi == gj) continue;
      merged[static_cast<std::size_t>(std::max(gi, gj))] = std::min(gi, gj);
      span.add_edge(i, j);
    }
  }
}

// Shapes that stress the sweep: equal and overlapping boxes (ties at a zero
// gap, broken by the centres, then by the pair), one box far wider than the
// rest (the backward bound), parts stacked at one x, and clusters far apart.
std::vector<PartShape> sweep_shapes(const std::string& layout, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<PartShape> shapes(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    Vec3 lo;
    Vec3 size;
    if (layout == "grid") {
      lo = Vec3(k % 7, (k / 7) % 5, k / 35) * 0.1;  // cubes that just touch
      size = Vec3(0.1, 0.1, 0.1);
    } else if (layout == "tower") {  // stacked along z, every box across the same x and y
      lo = Vec3(0.0, 0.0, 0.3 * k) + 0.01 * Vec3(unit(rng), unit(rng), unit(rng));
      size = Vec3(1.0, 1.0, 0.1 + 0.1 * unit(rng));
    } else if (layout == "tiny") {  // gaps near the rounding of coordinates far below one
      lo = Vec3(k % 6, (k / 6) % 6, k / 36) * 1e-160;
      size = Vec3(0.9, 0.9, 0.9 + unit(rng)) * 1e-160;
    } else if (layout == "same_x") {
      lo = Vec3(0.5, unit(rng), unit(rng));
      size = Vec3(0.0, 0.01, 0.01);
    } else if (layout == "clusters") {
      lo = Vec3(10.0 * (k % 3), 0.0, 0.0) + Vec3(unit(rng), unit(rng), unit(rng));
      size = 0.05 * Vec3(unit(rng), unit(rng), unit(rng));
    } else {  // "scatter", its first part a long bar
      lo = Vec3(unit(rng), unit(rng), unit(rng)) * 3.0;
      size = k == 0 ? Vec3(3.0, 0.01, 0.01) : 0.2 * Vec3(unit(rng), unit(rng), unit(rng));
    }
    auto& s = shapes[static_cast<std::size_t>(k)];
    s.box_min = lo;
    s.box_max = lo + size;
    s.centroid = layout == "grid" ? Vec3(lo + size / 2.0) : Vec3(lo + size.cwiseProduct(Vec3(unit(rng), 0.5, 0.5)));
    s.bbox_volume = size.prod();
  }
  return shapes;
}

TEST(ContactTree, SweptJoinsMatchTheExhaustiveScan) {
  for (const std::string layout : {"grid", "tower", "tiny", "same_x", "clusters", "scatter"}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(layout + " seed " + std::to_string(seed));
      const int n = 140;
      const auto shapes = sweep_shapes(layout, n, seed);
      // Some groups already joined by contacts, the rest single parts.
      Graph span(n);
      std::mt19937 rng(seed + 100);
      for (int e = 0; e < n / 3; ++e) {
        const int a = static_cast<int>(rng() % n);
        const int b = static_cast<int>(rng() % n);
        if (a != b && !span.has_edge(a, b)) span.add_edge(a, b);
      }
      const Graph expected = joined_exhaustively(span, shapes);
      Graph swept = span;
      join_groups(swept, shapes);
      ASSERT_EQ(swept.num_edges(), expected.num_edges());
      for (int u = 0; u < n; ++u) {
        ASSERT_EQ(swept.neighbors(u), expected.neighbors(u)) << "part " << u;
      }
    }
  }
}

// A coordinate that is not finite leaves the keys unordered: the groups are
// joined by the exhaustive scan, every part still in one tree.
TEST(ContactTree, JoinsGroupsWithANonFiniteShape) {
  auto shapes = sweep_shapes("scatter", 30, 7);
  shapes[4].centroid.x() = std::numeric_limits<double>::quiet_NaN();
  shapes[9].box_max.y() = kInf;
  Graph swept(30);
  join_groups(swept, shapes);
  EXPECT_EQ(swept.num_edges(), 29u);
  const Graph expected = joined_exhaustively(Graph(30), shapes);
  for (int u = 0; u < 30; ++u) EXPECT_EQ(swept.neighbors(u), expected.neighbors(u)) << "part " << u;
}

// With a NaN centroid the keys of part 0's pairs form a cycle under the
// tuple order, so which key wins depends on the order they are met: pair
// order, as ever. A sweep in box order joins 1-2 instead of 0-2.
TEST(ContactTree, ANonFiniteShapeIsJoinedInPairOrder) {
  std::vector<PartShape> shapes(4);
  const double lows[] = {0.0, 2.0, 3.0, 1.0};
  const Vec3 centres[] = {Vec3(0, 0, 0), Vec3(5, 0, 0), Vec3(std::numeric_limits<double>::quiet_NaN(), 0, 0),
                          Vec3(0, 3, 0)};
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    shapes[k].box_min = Vec3(lows[k], 0, 0);
    shapes[k].box_max = Vec3(10, 1, 1);
    shapes[k].centroid = centres[k];
    shapes[k].bbox_volume = 10.0 - lows[k];
  }
  Graph span(4);
  join_groups(span, shapes);
  EXPECT_EQ(span.num_edges(), 3u);
  for (const auto& [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{0, 3}}) {
    EXPECT_TRUE(span.has_edge(a, b)) << a << "-" << b;
  }
}

TEST(ContactTree, TriangleLeavesOneLoopFromTheShallowerPart) {
  Fixture f;
  f.add("mount", 10.0);
  f.add("a", 2.0);
  f.add("b", 2.0);
  // The tree keeps 0-1 and 0-2; "mount" sits mid-chain (not a spine end), so
  // the name is vetoed and the spine picks end 2, the first found.
  const Graph g = f.graph({{0, 1, 30, 0.0}, {0, 2, 20, 0.0}, {1, 2, 10, 0.001}});
  const auto tree = tree_from_contacts(f.parts, f.shapes, g, true, f.wheel_test());
  EXPECT_EQ(tree.root, 2);
  EXPECT_EQ(pairs_of(tree.edges), (Pairs{{2, 0}, {0, 1}}));
  ASSERT_EQ(tree.loops->size(), 1u);
  // Depth of 2 is 0 and of 1 is 2: the loop runs from 2 to 1.
  EXPECT_EQ((*tree.loops)[0], (ContactEdge{2, 1, Vec3(1, 2, 0.5), 0.001}));
}

TEST(ContactTree, ServoOutputRidesTheHornContact) {
  Fixture f;
  f.add("mount", 100.0);
  f.add("Servo", 5.0);
  f.add("Servo Horn", 1.0);
  f.add("Gripper", 2.0);
  const Graph g = f.graph({{0, 1, 50, 0.0}, {1, 2, 40, 0.0}, {1, 3, 30, 0.0}, {2, 3, 5, 0.001}});
  const auto tree = tree_from_contacts(f.parts, f.shapes, g, true, f.wheel_test());
  EXPECT_EQ(tree.root, 0);
  EXPECT_EQ(pairs_of(tree.edges), (Pairs{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(tree.edges[2], (ContactEdge{2, 3, Vec3(2, 3, 0.5), 0.001}));
  EXPECT_EQ(pairs_of(*tree.loops), (Pairs{{1, 3}}));  // the body contact
}

TEST(ContactTree, NoContactsAtAllUsesThePrincipalAxis) {
  Fixture f;
  f.add("p0", 1.0, Vec3(1, 0, 0));
  f.add("p1", 1.0, Vec3(0, 0, 0));
  f.add("p2", 5.0, Vec3(3, 0, 0));
  const Graph g(3);
  const auto tree = tree_from_contacts(f.parts, f.shapes, g, true, f.wheel_test());
  // Each part is joined to its nearest (0-1, 0-2); the spine's bulkier end
  // is the root.
  EXPECT_EQ(tree.root, 2);
  EXPECT_EQ(pairs_of(tree.edges), (Pairs{{2, 0}, {0, 1}}));
  EXPECT_TRUE(tree.edges[0].is_orphan());
  EXPECT_TRUE(tree.edges[1].is_orphan());
  EXPECT_TRUE(tree.loops->empty());
}

TEST(ContactTree, SinglePartAndMismatchedInputs) {
  Fixture f;
  f.add("only", 1.0);
  const auto tree = tree_from_contacts(f.parts, f.shapes, Graph(1), true, f.wheel_test());
  EXPECT_EQ(tree.root, 0);
  EXPECT_TRUE(tree.edges.empty());
  ASSERT_TRUE(tree.loops);
  EXPECT_THROW(tree_from_contacts(f.parts, {}, Graph(1), false, f.wheel_test()), std::invalid_argument);
}

TEST(OrientLoops, DepthsFollowParentLinksWhateverTheirOrder) {
  const auto edge = [](int parent, int child, double distance = 0.0) {
    return ContactEdge{parent, child, Vec3(parent, child, 0.0), distance};
  };
  // Root 0; 4 was re-parented onto 3, which is listed after it: 1 and 3 sit
  // at depth 1, 2 and 4 at depth 2.
  const std::vector<ContactEdge> tree = {edge(0, 1), edge(3, 4), edge(1, 2), edge(0, 3)};
  struct Case {
    ContactEdge contact;
    std::optional<std::pair<int, int>> expected;  // nullopt: a tree edge, dropped
  };
  const std::vector<Case> cases = {
      {edge(4, 3), std::nullopt},              // a tree pair, given the other way round
      {edge(0, 1), std::nullopt},
      {edge(2, 0), std::pair{0, 2}},           // hangs from the shallower part
      {edge(4, 1), std::pair{1, 4}},
      {edge(4, 2), std::pair{2, 4}},           // equal depth: the lower index first
      {edge(3, 1, 0.25), std::pair{1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.contact.parent_index) + "-" + std::to_string(c.contact.child_index));
    const std::vector<ContactEdge> out = orient_loops({c.contact}, tree, 0, 5);
    ASSERT_EQ(out.size(), c.expected ? 1u : 0u);
    if (!c.expected) continue;
    EXPECT_EQ(std::pair(out[0].parent_index, out[0].child_index), *c.expected);
    EXPECT_EQ(out[0].interface_xyz, c.contact.interface_xyz);  // the contact's own data is kept
    EXPECT_EQ(out[0].distance, c.contact.distance);
  }
  // List order is kept, and links that never reach the root still end.
  EXPECT_EQ(pairs_of(orient_loops({edge(4, 2), edge(2, 0)}, tree, 0, 5)), (Pairs{{2, 4}, {0, 2}}));
  EXPECT_EQ(pairs_of(orient_loops({edge(0, 2)}, {edge(1, 2), edge(2, 1)}, 0, 3)), (Pairs{{0, 2}}));
}

TEST(ContactTree, ContactEdgeJsonRoundTrip) {
  const ContactEdge e{3, 7, Vec3(0.5, 0, 0.25), kInf};
  Json j;
  to_json(j, e);
  EXPECT_EQ(j.dump(), R"({"parent_index":3,"child_index":7,"interface_xyz":[0.5,0.0,0.25],"distance":null})");
  // JSON has no infinity: the orphan's null distance reads back as one.
  ContactEdge orphan{};
  from_json(Json::parse(j.dump()), orphan);
  EXPECT_EQ(orphan, e);
  EXPECT_TRUE(orphan.is_orphan());
  ContactEdge finite{3, 7, Vec3(0.5, 0, 0.25), 0.001};
  to_json(j, finite);
  ContactEdge back{};
  from_json(j, back);
  EXPECT_EQ(back, finite);
}

}  // namespace
}  // namespace vantorel::features
