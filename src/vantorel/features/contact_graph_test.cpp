#include "vantorel/features/contact_graph.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::features {
namespace {

std::vector<models::AssemblyPart> named(const std::vector<std::string>& names) {
  std::vector<models::AssemblyPart> parts(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) parts[i].mesh.name = names[i];
  return parts;
}

Graph with_edges(int n, const std::vector<std::pair<int, int>>& edges) {
  Graph g(n);
  for (const auto& [a, b] : edges) g.add_edge(a, b);
  return g;
}

TEST(GraphStructure, AddRemoveAndNeighbourOrder) {
  Graph g(4);
  g.add_edge(2, 0, {0.1, 3.0, models::Vec3(1, 2, 3)});
  g.add_edge(2, 3);
  g.add_edge(0, 1);
  g.add_edge(0, 2, {0.2, 4.0, models::Vec3::Zero()});  // replaces data, keeps order
  EXPECT_EQ(g.num_edges(), 3u);
  EXPECT_EQ(g.neighbors(2), (std::vector<int>{0, 3}));
  EXPECT_EQ(g.edge(2, 0).weight, 0.2);
  g.remove_edge(0, 2);
  EXPECT_FALSE(g.has_edge(2, 0));
  EXPECT_EQ(g.neighbors(0), (std::vector<int>{1}));
  EXPECT_THROW(g.remove_edge(0, 2), std::invalid_argument);
  EXPECT_THROW(g.add_edge(1, 1), std::invalid_argument);
  EXPECT_THROW(g.add_edge(0, 4), std::invalid_argument);
}

// A hand (3) on its forearm (2) by a small joint-bearing contact and on the
// thigh (1) by a large touch: the strongest-contact tree hangs it on the
// thigh, the tiered tree on the forearm; the forearm reaches the trunk (0)
// through a seat, which still goes before any touch.
TEST(SpanningTrees, TieredTreeTakesJointsThenSeatsThenTouches) {
  Graph g(4);
  g.add_edge(0, 1, {0.0, 900.0, models::Vec3::Zero(), ContactReading::kSeat});
  g.add_edge(0, 2, {0.0, 80.0, models::Vec3::Zero(), ContactReading::kSeat});
  g.add_edge(1, 3, {0.0, 500.0, models::Vec3::Zero(), ContactReading::kTouch});
  g.add_edge(2, 3, {0.0, 60.0, models::Vec3::Zero(), ContactReading::kJoint});
  g.add_edge(1, 2, {0.0, 400.0, models::Vec3::Zero(), ContactReading::kTouch});
  const Graph strongest = maximum_spanning_tree(g);
  EXPECT_TRUE(strongest.has_edge(1, 3));
  EXPECT_FALSE(strongest.has_edge(2, 3));
  const Graph tiered = tiered_spanning_tree(g);
  EXPECT_EQ(tiered.num_edges(), 3u);
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{2, 3}, {0, 1}, {0, 2}}) {
    SCOPED_TRACE(std::to_string(a) + "-" + std::to_string(b));
    EXPECT_TRUE(tiered.has_edge(a, b));
  }
  // The chosen edges enter strongest first, as the strongest-contact tree's
  // do: the forearm's trunk before its hand.
  EXPECT_EQ(tiered.neighbors(2), (std::vector<int>{0, 3}));
  // Readings all alike: the two trees are one.
  Graph alike(4);
  for (const auto& [key, data] : g.edges()) {
    EdgeData seat = data;
    seat.reading = ContactReading::kSeat;
    alike.add_edge(key.first, key.second, seat);
  }
  const Graph tiered_alike = tiered_spanning_tree(alike);
  const Graph strongest_alike = maximum_spanning_tree(alike);
  EXPECT_EQ(tiered_alike.num_edges(), strongest_alike.num_edges());
  for (const auto& [key, data] : strongest_alike.edges()) {
    EXPECT_TRUE(tiered_alike.has_edge(key.first, key.second));
  }
}

// A caster's wheel (2) sits in its fork (1) and both only touch the body
// (0), the wheel nearer: among touches without tight points the stronger
// contact decides, not the nearer one, so the fork hangs from the body.
TEST(SpanningTrees, TouchesWithoutTightPointsGoStrongestFirst) {
  auto contact = [](double distance, double count, ContactReading reading, double tight) {
    EdgeData d{distance, count - 1e-6 * distance, models::Vec3::Zero(), reading};
    d.tight = tight - 1e-6 * distance;
    return d;
  };
  Graph g(3);
  g.add_edge(0, 1, contact(0.022, 1380.0, ContactReading::kTouch, 0.0));
  g.add_edge(0, 2, contact(0.013, 726.0, ContactReading::kTouch, 0.0));
  g.add_edge(1, 2, contact(0.001, 9577.0, ContactReading::kSeat, 600.0));
  const Graph tiered = tiered_spanning_tree(g);
  EXPECT_TRUE(tiered.has_edge(1, 2));
  EXPECT_TRUE(tiered.has_edge(0, 1));
  EXPECT_FALSE(tiered.has_edge(0, 2));
}

// Root 0 (mount) - 1 (servo body B) with children 2 (horn H) and 3 (gripper
// G); 4 (finger) hangs below G.
struct ServoCase {
  std::vector<models::AssemblyPart> parts = named({"mount", "Servo", "Servo Horn", "Gripper", "finger"});
  Graph span = with_edges(5, {{0, 1}, {1, 2}, {1, 3}, {3, 4}});
};

// A leg of two parallel linkages: body 0, motors 1 and 6, upper links 2 and
// 5, lower links 3 and 4 meeting at the foot. The strongest touches keep
// the foot and hang one side's upper link from its lower link's tip; the
// loop is cut at the foot instead, so both sides hang from their motors.
// A triangle keeps its chain, and contacts of other readings never trade.
TEST(LoopCuts, ALinkageClosesAtTheFootFarthestFromTheBody) {
  auto contact = [](double strength, ContactReading reading) {
    return EdgeData{0.0, strength, models::Vec3::Zero(), reading};
  };
  const auto seat = ContactReading::kSeat;
  const auto touch = ContactReading::kTouch;
  Graph leg(7);
  leg.add_edge(0, 1, contact(400.0, seat));
  leg.add_edge(0, 6, contact(410.0, seat));
  leg.add_edge(1, 2, contact(1242.0, touch));
  leg.add_edge(2, 3, contact(465.0, seat));
  leg.add_edge(3, 4, contact(3016.0, touch));
  leg.add_edge(4, 5, contact(484.0, seat));
  leg.add_edge(5, 6, contact(1242.0, touch));
  const Graph span = tiered_spanning_tree(leg);
  ASSERT_TRUE(span.has_edge(3, 4));
  ASSERT_FALSE(span.has_edge(5, 6));
  const std::optional<Graph> cut = cut_loops_far_from_root(leg, span, 0);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->num_edges(), span.num_edges());
  EXPECT_TRUE(cut->has_edge(5, 6));
  EXPECT_FALSE(cut->has_edge(3, 4));
  // Already cut at the foot: nothing moves.
  EXPECT_FALSE(cut_loops_far_from_root(leg, *cut, 0).has_value());

  // With the foot a seat, only touches could trade, and neither is farther
  // from the body than the other.
  Graph seated_foot = leg;
  seated_foot.add_edge(3, 4, contact(3016.0, seat));
  EXPECT_FALSE(cut_loops_far_from_root(seated_foot, tiered_spanning_tree(seated_foot), 0).has_value());

  // The same leg below a pelvis (7): the loop's top is the body, not the
  // root, and the loop is still cut at the foot.
  Graph hung(8);
  for (const auto& [key, data] : leg.edges()) hung.add_edge(key.first, key.second, data);
  hung.add_edge(7, 0, contact(900.0, seat));
  const std::optional<Graph> hung_cut = cut_loops_far_from_root(hung, tiered_spanning_tree(hung), 7);
  ASSERT_TRUE(hung_cut.has_value());
  EXPECT_TRUE(hung_cut->has_edge(5, 6));
  EXPECT_FALSE(hung_cut->has_edge(3, 4));

  // A chain of seats from the body (0) through 1..4 to a tip (5) that also
  // touches the body: the touch on the tree (4-5) is the deepest, but one
  // contact from the body the other way round, so the loop stays cut at
  // the tip's touch of the body.
  Graph chain(6);
  for (int k = 0; k < 4; ++k) chain.add_edge(k, k + 1, contact(500.0, seat));
  chain.add_edge(4, 5, contact(800.0, touch));
  chain.add_edge(0, 5, contact(100.0, touch));
  const Graph chain_span = tiered_spanning_tree(chain);
  ASSERT_TRUE(chain_span.has_edge(4, 5));
  EXPECT_FALSE(cut_loops_far_from_root(chain, chain_span, 0).has_value());

  // A triangle: the lower torso (1) on the pelvis (0), the mid torso (2) on
  // the lower torso and touching the pelvis; the chain stays.
  Graph torso(3);
  torso.add_edge(0, 1, contact(900.0, seat));
  torso.add_edge(1, 2, contact(500.0, touch));
  torso.add_edge(0, 2, contact(100.0, touch));
  EXPECT_FALSE(cut_loops_far_from_root(torso, tiered_spanning_tree(torso), 0).has_value());
}

TEST(ServoReparenting, OutputMovesOntoTheIdleHornItTouches) {
  ServoCase c;
  const Graph graph = with_edges(5, {{0, 1}, {1, 2}, {1, 3}, {3, 4}, {2, 3}});
  const auto moved = reparent_servo_children(graph, c.span, c.parts, 0);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->has_edge(1, 3));
  EXPECT_TRUE(moved->has_edge(2, 3));
  EXPECT_TRUE(moved->has_edge(3, 4));  // the finger stays below the gripper
  EXPECT_EQ(moved->num_edges(), c.span.num_edges());
  EXPECT_EQ(moved->neighbors(2), (std::vector<int>{1, 3}));
  EXPECT_TRUE(c.span.has_edge(1, 3));  // the input is untouched
}

TEST(ServoReparenting, NothingMovesWithoutAnIdleTouchingHorn) {
  ServoCase c;
  // G touches only B.
  EXPECT_FALSE(reparent_servo_children(with_edges(5, {{0, 1}, {1, 2}, {1, 3}, {3, 4}}), c.span, c.parts, 0));
  // The horn has a child of its own: not idle.
  const Graph busy_span = with_edges(6, {{0, 1}, {1, 2}, {1, 3}, {3, 4}, {2, 5}});
  const auto parts6 = named({"mount", "Servo", "Servo Horn", "Gripper", "finger", "arm"});
  EXPECT_FALSE(reparent_servo_children(with_edges(6, {{0, 1}, {1, 2}, {1, 3}, {3, 4}, {2, 5}, {2, 3}}), busy_span,
                                       parts6, 0));
  // No edges at all.
  EXPECT_FALSE(reparent_servo_children(Graph(3), Graph(3), named({"Servo", "Servo Horn", "x"}), 0));
}

TEST(ServoReparenting, OneHornTakesOneOutputInDiscoveryOrder) {
  // Body 0 (root) with horn 1 and outputs 2 and 3, both touching the horn.
  const auto parts = named({"Servo", "Servo Horn", "claw_a", "claw_b"});
  const Graph span = with_edges(4, {{0, 1}, {0, 2}, {0, 3}});
  const Graph graph = with_edges(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}});
  const auto moved = reparent_servo_children(graph, span, parts, 0);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->has_edge(1, 2));
  EXPECT_TRUE(moved->has_edge(0, 3));
}

TEST(ServoReparenting, OutputTakesTheFirstOfTwoHorns) {
  const auto parts = named({"Servo", "Servo Horn A", "Servo Horn B", "Gripper"});
  const Graph span = with_edges(4, {{0, 1}, {0, 2}, {0, 3}});
  const Graph graph = with_edges(4, {{0, 1}, {0, 2}, {0, 3}, {2, 3}, {1, 3}});
  const auto moved = reparent_servo_children(graph, span, parts, 0);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->has_edge(1, 3));
  EXPECT_FALSE(moved->has_edge(2, 3));
}

TEST(ServoReparenting, ParentsAndServoChildrenNeverMove) {
  ServoCase c;
  // The mount (B's parent) touches H; a second servo child of B touches H.
  c.parts.push_back(c.parts[0]);
  c.parts[5].mesh.name = "Servo 2";
  const Graph span = with_edges(6, {{0, 1}, {1, 2}, {1, 5}});
  const Graph graph = with_edges(6, {{0, 1}, {1, 2}, {1, 5}, {0, 2}, {2, 5}});
  EXPECT_FALSE(reparent_servo_children(graph, span, c.parts, 0));
}

TEST(ServoReparenting, UnnamedChildIsAnOutputAndUnreachedGroupsStay) {
  const auto parts = named({"Servo", "Servo Horn", ""});
  const Graph span = with_edges(3, {{0, 1}, {0, 2}});
  const Graph graph = with_edges(3, {{0, 1}, {0, 2}, {1, 2}});
  EXPECT_TRUE(reparent_servo_children(graph, span, parts, 0));
  // The same group not connected to the root (part 3).
  const auto parts4 = named({"Servo", "Servo Horn", "", "base"});
  const Graph span4 = with_edges(4, {{0, 1}, {0, 2}});
  const Graph graph4 = with_edges(4, {{0, 1}, {0, 2}, {1, 2}});
  EXPECT_FALSE(reparent_servo_children(graph4, span4, parts4, 3));
}

TEST(ServoReparenting, ServoNamedLeafCanReceiveAnOutputOfAServoHorn) {
  // Every servo part is examined as a body: horn 1 (child of mount 0) has a
  // servo-named leaf 2 and a gripper 3 that touch each other.
  const auto parts = named({"mount", "Servo Horn", "Servo Gear", "Gripper"});
  const Graph span = with_edges(4, {{0, 1}, {1, 2}, {1, 3}});
  const Graph graph = with_edges(4, {{0, 1}, {1, 2}, {1, 3}, {2, 3}});
  const auto moved = reparent_servo_children(graph, span, parts, 0);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->has_edge(2, 3));
}

}  // namespace
}  // namespace vantorel::features
