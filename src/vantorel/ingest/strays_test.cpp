/*
 * Checks without_strays and without_floor on small assemblies built from axis-aligned boxes. Each
 * table row gives the boxes to place and the names expected to survive, in order. The rows run
 * through one loop, which compares the names kept, the count of dropped entries, and their cause
 * and wording. After its loop, each table test runs its first row again to pin the whole dropped
 * entry, measured numbers included. Many sizes sit close to a limit on purpose, so a changed
 * dimension can turn a row into a test of another rule.
 */
#include "vantorel/ingest/strays.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "vantorel/ingest/loader.h"

namespace vantorel::ingest {
namespace {

using mesh::Vec3;

// One box of a test scene. Size is the full edge length along each axis, not the half extent, and
// centre is its middle: a size of 0.01 in z centred at -0.005 spans -0.01 to 0, with its top at
// the robot's feet.
struct Placed {
  std::string name;
  Vec3 size;
  Vec3 centre;
};

// Builds the parts in the order of the list. The tests rely on that order, because the functions
// under test promise to keep it and names_of is compared element by element.
std::vector<models::AssemblyPart> parts_of(const std::vector<Placed>& placed) {
  std::vector<models::AssemblyPart> parts;
  for (const Placed& p : placed) parts.push_back({mesh_to_part(p.name, test_support::box_mesh(p.size, p.centre)), -1});
  return parts;
}

// Names in part order, so that one vector comparison catches a wrong part dropped, a part lost and
// a changed order alike.
std::vector<std::string> names_of(const std::vector<models::AssemblyPart>& parts) {
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.mesh.name);
  return names;
}

TEST(Strays, PartsFarFromTheRestAreLeftOutNamedAndTheRobotKept) {
  // The arm is the largest part in most rows and so sets the limit there: its diagonal is
  // sqrt(0.05^2 + 0.05^2 + 0.4^2) = 0.406202, and 1000 times that is about 406.
  const Vec3 cube(0.1, 0.1, 0.1);
  const Vec3 arm(0.05, 0.05, 0.4);
  const struct {
    const char* name;
    // Against that limit of 406, the part at x = 1e7 is far outside, while the dock at x = 5
    // leaves a gap of 4.95 - 0.05 = 4.9 and stays. The two far boxes at z = -1e6 lie 0.1 from each
    // other, so they form one group of two against the robot's three parts and go together.
    std::vector<Placed> placed;
    // Must list the survivors in the order they were placed, since the comparison is ordered.
    std::vector<std::string> kept;
  } cases[] = {
      {"a stray a million metres out",
       {{"base", cube, Vec3(0, 0, 0)}, {"arm", arm, Vec3(0, 0, 0.25)}, {"far", cube, Vec3(1e7, 0, 0)}},
       {"base", "arm"}},
      {"two strays together, far below",
       {{"base", cube, Vec3(0, 0, 0)}, {"arm", arm, Vec3(0, 0, 0.25)}, {"tool", cube, Vec3(0, 0, 0.5)},
        {"far1", cube, Vec3(0, 0, -1e6)}, {"far2", cube, Vec3(0.2, 0, -1e6)}},
       {"base", "arm", "tool"}},
      // A dock five metres off a half-metre robot is part of the scene.
      {"a dock across the room", {{"base", cube, Vec3(0, 0, 0)}, {"arm", arm, Vec3(0, 0, 0.25)}, {"dock", cube, Vec3(5, 0, 0)}},
       {"base", "arm", "dock"}},
      // Two alike groups: neither is the robot, so both stay.
      {"two alike far apart", {{"a", cube, Vec3(0, 0, 0)}, {"b", cube, Vec3(1e7, 0, 0)}}, {"a", "b"}},
      {"one part", {{"a", cube, Vec3(1e7, 0, 0)}}, {"a"}},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message; without it a failure in the loop would not tell
    // which scene it came from.
    SCOPED_TRACE(c.name);
    std::vector<Json> dropped;
    const auto kept = without_strays(parts_of(c.placed), &dropped);
    EXPECT_EQ(names_of(kept), c.kept);
    // One entry for each part left out and none for a part kept. The subtraction is unsigned, so a
    // row must never expect more parts than it places.
    EXPECT_EQ(dropped.size(), c.placed.size() - c.kept.size());
    for (const Json& entry : dropped) {
      EXPECT_EQ(entry["cause"], "stray");
      // Only the fixed middle of the sentence is matched here, because the two lengths in it
      // differ from row to row.
      EXPECT_TRUE(entry["reason"].get<std::string>().find(" from the rest, over 1000x the largest part (") !=
                  std::string::npos)
          << entry.dump();
    }
  }
  // The first row once more, this time for the exact text. The gap runs from the robot's side at
  // 0.05 to the stray's near side at 1e7 - 0.05, which is 9999999.9 and prints as 1e+07 at six
  // digits.
  std::vector<Json> dropped;
  without_strays(parts_of(cases[0].placed), &dropped);
  // ASSERT rather than EXPECT: the next check reads dropped[0], which must not be touched when the
  // vector is empty.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], (Json{{"name", "far"}, {"reason", "lies 1e+07 from the rest, over 1000x the largest part (0.406202)"},
                               {"cause", "stray"}}));
}

TEST(Strays, PartsWithoutAFiniteVertexAreNeitherMovedNorCounted) {
  // The base and the arm share the face at z = 0.05, so they are a group of two and the part at
  // 1e7 is outnumbered.
  auto parts = parts_of({{"base", Vec3(0.1, 0.1, 0.1), Vec3::Zero()}, {"far", Vec3(0.1, 0.1, 0.1), Vec3(1e7, 0, 0)},
                         {"arm", Vec3(0.1, 0.1, 0.1), Vec3(0, 0, 0.1)}});
  // A copy of the base, taken before the insert below shifts the parts. Only its name and vertices
  // change.
  models::AssemblyPart nowhere = parts.front();
  nowhere.mesh.name = "nowhere";
  // With each coordinate NaN the part has no box at all, so any comparison with it would be false;
  // it has to be passed over, not measured.
  nowhere.mesh.vertices.setConstant(std::numeric_limits<double>::quiet_NaN());
  // Placed between parts that are kept, so the check also shows that it holds its place when the
  // far part behind it goes.
  parts.insert(parts.begin() + 1, nowhere);
  std::vector<Json> dropped;
  EXPECT_EQ(names_of(without_strays(std::move(parts), &dropped)), (std::vector<std::string>{"base", "nowhere", "arm"}));
  EXPECT_EQ(dropped.size(), 1u);
}

// The floor an export stood the robot on goes, named; what the robot stands
// on that is no wider than a stand or mounting plate stays, and so does a
// slab the robot does not stand on.
TEST(Floors, AFloorUnderTheRobotIsLeftOutNamedAndWhatItIsBoltedToKept) {
  const Vec3 cube(0.1, 0.1, 0.1);
  const Vec3 arm(0.05, 0.05, 0.4);
  // The robot stands on z = 0: the base fills 0 to 0.1 and the arm 0.1 to 0.5. Its footprint is
  // 0.1 by 0.1 and its height 0.5, which are the measures the floors below are judged against.
  const std::vector<Placed> robot = {{"base", cube, Vec3(0, 0, 0.05)}, {"arm", arm, Vec3(0, 0, 0.3)}};
  // Puts the robot's two parts before the row's own, which is why the expected names in these rows
  // begin with base and arm. The list is taken by value, so robot itself is unchanged for the next
  // row.
  const auto with = [&](std::vector<Placed> more) {
    more.insert(more.begin(), robot.begin(), robot.end());
    return more;
  };
  // How some rows meet the limits: Box001 is exactly 0.1 of its width thick and reaches 0.005 into
  // a robot 0.5 high, 1% where 2% is allowed, so it goes. The plinth is 0.3 of its width thick and
  // stays. The plate of 0.2 is only twice the base's 0.1 and stays, as three times is needed.
  const struct {
    const char* name;
    // With fasteners the width of the rest decides. Screws lying at 0.45 would span 0.91, making
    // the 1.4 floor 1.5 times as wide; left uncounted, they leave it 14 times the base. Bolts
    // through the 1.2 plate span 1.11, so it is 1.08 times as wide and stays. Where corner bolts
    // reach from a 0.6 plate into the floor, the floor is 2 / 0.6 = 3.3 times as wide and goes.
    std::vector<Placed> placed;
    // Screws and bolts are listed here even when their floor goes: being no measure of the robot
    // does not make them part of the floor.
    std::vector<std::string> kept;
  } cases[] = {
      {"a ground plane under a Z-up robot", with({{"ground_plane", Vec3(2, 2, 0.01), Vec3(0, 0, -0.005)}}),
       {"base", "arm"}},
      {"a floor box the base sinks into a little", with({{"Box001", Vec3(1, 1, 0.1), Vec3(0, 0, -0.045)}}),
       {"base", "arm"}},
      {"a floor under a Y-up export",
       {{"base", Vec3(0.1, 0.1, 0.1), Vec3(0, 0.05, 0)}, {"arm", Vec3(0.05, 0.4, 0.05), Vec3(0, 0.3, 0)},
        {"floor", Vec3(2, 0.02, 2), Vec3(0, -0.01, 0)}},
       {"base", "arm"}},
      {"a floor under a table under the robot",
       {{"base", cube, Vec3(0, 0, 0.75)}, {"arm", arm, Vec3(0, 0, 1.0)}, {"table", Vec3(0.6, 0.4, 0.7), Vec3(0, 0, 0.35)},
        {"floor", Vec3(4, 4, 0.02), Vec3(0, 0, -0.01)}},
       {"base", "arm", "table"}},
      {"a mounting plate twice the base's width", with({{"plate", Vec3(0.2, 0.2, 0.01), Vec3(0, 0, -0.005)}}),
       {"base", "arm", "plate"}},
      {"a wide slab with a part beneath it",
       with({{"deck", Vec3(2, 2, 0.01), Vec3(0, 0, -0.005)}, {"wheel", cube, Vec3(0, 0, -0.1)}}),
       {"base", "arm", "deck", "wheel"}},
      {"a wide block, not a slab", with({{"plinth", Vec3(1, 1, 0.3), Vec3(0, 0, -0.15)}}), {"base", "arm", "plinth"}},
      {"a ceiling slab over the robot", with({{"ceiling", Vec3(2, 2, 0.01), Vec3(0, 0, 0.6)}}), {"base", "arm"}},
      {"a wide slab beside the robot", with({{"wall", Vec3(2, 2, 0.01), Vec3(3, 0, -0.005)}}),
       {"base", "arm", "wall"}},
      // Spare screws spread wide over the floor are no measure of the robot.
      {"a floor with spare screws lying around the robot",
       with({{"floor", Vec3(1.4, 1.4, 0.01), Vec3(0, 0, -0.005)},
             {"M3_screw_0", Vec3(0.01, 0.01, 0.02), Vec3(0.45, 0, 0.01)},
             {"M3_screw_1", Vec3(0.01, 0.01, 0.02), Vec3(-0.45, 0, 0.01)},
             {"M3_screw_2", Vec3(0.01, 0.01, 0.02), Vec3(0, 0.45, 0.01)},
             {"M3_screw_3", Vec3(0.01, 0.01, 0.02), Vec3(0, -0.45, 0.01)}}),
       {"base", "arm", "M3_screw_0", "M3_screw_1", "M3_screw_2", "M3_screw_3"}},
      // A room: each slab widens the other's rest.
      {"a floor and a ceiling", with({{"floor", Vec3(2, 2, 0.01), Vec3(0, 0, -0.005)},
                                      {"ceiling", Vec3(2, 2, 0.01), Vec3(0, 0, 0.6)}}),
       {"base", "arm"}},
      // Bolts through a plate's corners hold it to the robot: they widen the
      // rest where screws lying about do not.
      {"a wide mounting plate bolted at its corners",
       with({{"mounting_plate", Vec3(1.2, 1.2, 0.01), Vec3(0, 0, -0.005)},
             {"M6_bolt_0", Vec3(0.01, 0.01, 0.03), Vec3(0.55, 0.55, -0.005)},
             {"M6_bolt_1", Vec3(0.01, 0.01, 0.03), Vec3(-0.55, 0.55, -0.005)},
             {"M6_bolt_2", Vec3(0.01, 0.01, 0.03), Vec3(0.55, -0.55, -0.005)},
             {"M6_bolt_3", Vec3(0.01, 0.01, 0.03), Vec3(-0.55, -0.55, -0.005)}}),
       {"base", "arm", "mounting_plate", "M6_bolt_0", "M6_bolt_1", "M6_bolt_2", "M6_bolt_3"}},
      {"a floor under a wide plate bolted at its corners",
       with({{"mounting_plate", Vec3(1.2, 1.2, 0.01), Vec3(0, 0, -0.005)},
             {"M6_bolt_0", Vec3(0.01, 0.01, 0.03), Vec3(0.55, 0.55, -0.005)},
             {"M6_bolt_1", Vec3(0.01, 0.01, 0.03), Vec3(-0.55, -0.55, -0.005)},
             {"floor", Vec3(5, 5, 0.01), Vec3(0, 0, -0.025)}}),
       {"base", "arm", "mounting_plate", "M6_bolt_0", "M6_bolt_1"}},
      // Two decks a standoff reaches between are a chassis, not a room.
      {"a two-deck chassis on standoffs",
       {{"bottom_deck", Vec3(0.4, 0.4, 0.01), Vec3(0, 0, 0.005)},
        {"board", Vec3(0.1, 0.1, 0.02), Vec3(0, 0, 0.02)},
        {"top_deck", Vec3(0.4, 0.4, 0.01), Vec3(0, 0, 0.105)},
        {"standoff_0", Vec3(0.01, 0.01, 0.09), Vec3(0.15, 0.15, 0.055)},
        {"standoff_1", Vec3(0.01, 0.01, 0.09), Vec3(-0.15, -0.15, 0.055)}},
       {"bottom_deck", "board", "top_deck", "standoff_0", "standoff_1"}},
      // Bolts reaching into a floor hold the robot to it, yet say nothing of
      // how wide the robot is: the floor still goes, the plate they pass
      // through stays.
      {"a base bolted into a floor",
       with({{"floor", Vec3(2, 2, 0.04), Vec3(0, 0, -0.02)},
             {"M5_bolt_0", Vec3(0.005, 0.005, 0.06), Vec3(0.04, 0.04, 0.0)},
             {"M5_bolt_1", Vec3(0.005, 0.005, 0.06), Vec3(-0.04, 0.04, 0.0)},
             {"M5_bolt_2", Vec3(0.005, 0.005, 0.06), Vec3(0.04, -0.04, 0.0)},
             {"M5_bolt_3", Vec3(0.005, 0.005, 0.06), Vec3(-0.04, -0.04, 0.0)}}),
       {"base", "arm", "M5_bolt_0", "M5_bolt_1", "M5_bolt_2", "M5_bolt_3"}},
      {"a plate whose corner bolts reach into the floor",
       with({{"mounting_plate", Vec3(0.6, 0.6, 0.01), Vec3(0, 0, -0.005)},
             {"M6_bolt_0", Vec3(0.01, 0.01, 0.05), Vec3(0.28, 0.28, -0.015)},
             {"M6_bolt_1", Vec3(0.01, 0.01, 0.05), Vec3(-0.28, -0.28, -0.015)},
             {"floor", Vec3(2, 2, 0.04), Vec3(0, 0, -0.03)}}),
       {"base", "arm", "mounting_plate", "M6_bolt_0", "M6_bolt_1"}},
      {"a room with spare screws on its floor",
       with({{"floor", Vec3(2, 2, 0.01), Vec3(0, 0, -0.005)},
             {"ceiling", Vec3(2, 2, 0.01), Vec3(0, 0, 0.6)},
             {"M3_screw_0", Vec3(0.01, 0.01, 0.02), Vec3(0.45, 0, 0.01)},
             {"M3_screw_1", Vec3(0.01, 0.01, 0.02), Vec3(-0.45, 0, 0.01)},
             {"M3_screw_2", Vec3(0.01, 0.01, 0.02), Vec3(0, 0.45, 0.01)},
             {"M3_screw_3", Vec3(0.01, 0.01, 0.02), Vec3(0, -0.45, 0.01)}}),
       {"base", "arm", "M3_screw_0", "M3_screw_1", "M3_screw_2", "M3_screw_3"}},
      // A mat on a floor: both under the robot, neither a deck of it.
      {"a mat on a floor", with({{"floor", Vec3(3, 3, 0.02), Vec3(0, 0, -0.012)},
                                 {"mat", Vec3(2, 2, 0.002), Vec3(0, 0, -0.001)}}),
       {"base", "arm"}},
      {"a ground plane without thickness with screws on it",
       with({{"ground", Vec3(2, 2, 0), Vec3(0, 0, 0)},
             {"M3_screw_0", Vec3(0.01, 0.01, 0.02), Vec3(0.45, 0, 0.01)},
             {"M3_screw_1", Vec3(0.01, 0.01, 0.02), Vec3(-0.45, 0, 0.01)}}),
       {"base", "arm", "M3_screw_0", "M3_screw_1"}},
      // Six plates closing a box round a board are the robot's own case.
      {"a case of six plates round a board",
       {{"bottom", Vec3(0.4, 0.4, 0.004), Vec3(0, 0, 0.002)},
        {"top", Vec3(0.4, 0.4, 0.004), Vec3(0, 0, 0.148)},
        {"side_x0", Vec3(0.004, 0.392, 0.142), Vec3(-0.198, 0, 0.075)},
        {"side_x1", Vec3(0.004, 0.392, 0.142), Vec3(0.198, 0, 0.075)},
        {"side_y0", Vec3(0.392, 0.004, 0.142), Vec3(0, -0.198, 0.075)},
        {"side_y1", Vec3(0.392, 0.004, 0.142), Vec3(0, 0.198, 0.075)},
        {"board", Vec3(0.08, 0.06, 0.015), Vec3(0, 0, 0.0125)}},
       {"bottom", "top", "side_x0", "side_x1", "side_y0", "side_y1", "board"}},
      // Standoffs a hair short of the top deck still hold the two decks.
      {"a two-deck chassis on standoffs a hair short",
       {{"bottom_deck", Vec3(0.4, 0.4, 0.01), Vec3(0, 0, 0.005)},
        {"board", Vec3(0.1, 0.1, 0.02), Vec3(0, 0, 0.02)},
        {"top_deck", Vec3(0.4, 0.4, 0.01), Vec3(0, 0, 0.105)},
        {"standoff_0", Vec3(0.01, 0.01, 0.088), Vec3(0.15, 0.15, 0.054)},
        {"standoff_1", Vec3(0.01, 0.01, 0.088), Vec3(-0.15, -0.15, 0.054)}},
       {"bottom_deck", "board", "top_deck", "standoff_0", "standoff_1"}},
      {"a floor under a plate twice the base's width",
       with({{"plate", Vec3(0.2, 0.2, 0.01), Vec3(0, 0, -0.005)}, {"floor", Vec3(2, 2, 0.01), Vec3(0, 0, -0.015)}}),
       {"base", "arm", "plate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> dropped;
    const auto kept = without_floor(parts_of(c.placed), &dropped);
    EXPECT_EQ(names_of(kept), c.kept);
    // A room or a mat on a floor must give two entries, one for each slab, not one for the pair.
    EXPECT_EQ(dropped.size(), c.placed.size() - c.kept.size());
    for (const Json& entry : dropped) {
      EXPECT_EQ(entry["cause"], "floor");
      // The factor before the x varies with the row, so the match starts after it.
      EXPECT_NE(entry["reason"].get<std::string>().find("x as wide as they are: a floor, ground plane or ceiling"),
                std::string::npos)
          << entry.dump();
    }
  }
  std::vector<Json> dropped;
  // The plane is 2 wide and the box round the base and arm is 0.1 wide, which gives the 20x
  // expected below.
  without_floor(parts_of(cases[0].placed), &dropped);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0],
            (Json{{"name", "ground_plane"},
                  {"reason", "a slab with every other part to one side of it, 20x as wide as they are: a floor, "
                             "ground plane or ceiling, no part of the robot"},
                  {"cause", "floor"}}));
}

}  // namespace
}  // namespace vantorel::ingest
