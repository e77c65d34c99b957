#include "vantorel/features/root_choice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/part_tables.h"

namespace vantorel::features {
namespace {

using models::Vec3;

struct Assembly : test_support::PartTable {
  Graph graph{0};
  Graph span{0};

  // Contacts with equal strength: the tree keeps them in pair order.
  void touch(const std::vector<std::pair<int, int>>& pairs) {
    graph = Graph(static_cast<int>(parts.size()));
    for (const auto& [a, b] : pairs) graph.add_edge(a, b, {0.0, 10.0, Vec3::Zero()});
    span = maximum_spanning_tree(graph);
  }
  RootChooser chooser() {
    if (graph.num_nodes() != static_cast<int>(parts.size())) touch({});
    return RootChooser(parts, shapes, &span, &graph, wheel_test());
  }
  int root() { return chooser().choose_root(); }
  // A part whose box has sides `d` about `centre`.
  int box(const std::string& name, const Vec3& d, const Vec3& centre = Vec3::Zero()) {
    const int k = add(name, d.prod(), centre);
    shapes[static_cast<std::size_t>(k)].box_min = centre - d / 2;
    shapes[static_cast<std::size_t>(k)].box_max = centre + d / 2;
    return k;
  }
};

TEST(RootChoice, BaseNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"base_link", true}, {"chassis_link", true}, {"BASE", true},    {"Main Plate", true},
      {"mainplate", true}, {"main__plate", false}, {"bases", false},  {"wheelbase", false},
      {"mounting", false}, {"servo mount", true},  {"Body2", true},   {"", false},
      // Feet end a legged robot's limbs: never a base word.
      {"LF_FOOT", false},  {"foot_plate", false},
      {"PELVIS_S", true},  {"Trunk", true},        {"torso", true},   {"utorso", false},
      // A wheel's or a caster's own base.
      {"caster_wheel_base", false}, {"Wheel_Mount_FL", false}, {"castor base", false}, {"wheeled_base", true},
      // Camel-case words count as words.
      {"baseLink", true}, {"RobotBasePlate", true}, {"WheelBase", false}, {"UpperArm", false},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_base_name(name), expected);
  }
}

TEST(RootChoice, BaseNameRanks) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"base_link", 2}, {"PELVIS_S", 2}, {"Trunk", 2},      {"base_chassis_link", 2}, {"pedestal", 2},
      {"chassis_link", 1}, {"torso", 1}, {"Body2", 1},      {"main plate", 1},
      {"WAIST_R_S", 0}, {"servo mount", 0}, {"turntable", 0}, {"frame", 0},          {"upper_arm", 0},
  };
  for (const auto& [name, rank] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(base_name_rank(name), rank);
  }
}

// A humanoid's trunk sits mid-chain between its waist and its head, and its
// small shoulder links leave it no structural hub: its name alone makes it
// the root, ahead of the waist that ends the spine.
TEST(RootChoice, SurestBaseNameNeedsNoGeometry) {
  Assembly a;
  a.add("head", 2.0);
  a.add("Trunk", 10.0);
  a.add("shoulder_l", 0.1);
  a.add("shoulder_r", 0.1);
  a.add("Waist", 6.0);  // over half the trunk: the trunk does not dominate
  a.add("thigh", 2.0);
  a.touch({{0, 1}, {1, 2}, {1, 3}, {1, 4}, {4, 5}});
  auto c = a.chooser();
  EXPECT_FALSE(c.could_be_base(1));
  EXPECT_EQ(c.choose_root(), 1);
  // Named a torso (a surer word than waist, not the surest), the veto holds.
  a.parts[1].mesh.name = "torso";
  EXPECT_NE(a.chooser().choose_root(), 1);
  // Unless the torso dwarfs every other part: with the waist at 3 it is
  // more than twice any other and holds four, so it is the base.
  a.shapes[4].bbox_volume = 3.0;
  EXPECT_EQ(a.chooser().choose_root(), 1);
}

// A humanoid on a wheeled base that ends its one leg: the base is bulkier
// and named as surely, but the pelvis, where the arms and the leg meet,
// roots it; a hand's base never does.
TEST(RootChoice, APelvisOutranksABaseNamedAsSurely) {
  Assembly a;
  for (const auto& [name, volume] : std::vector<std::pair<const char*, double>>{
           {"pelvis", 10.0}, {"l_upper_arm", 2.0}, {"l_forearm", 2.0}, {"qbhand_left_base_link", 1.0},
           {"r_upper_arm", 2.0}, {"r_forearm", 2.0}, {"thigh", 3.0}, {"shin", 3.0}, {"base", 15.0}}) {
    a.add(name, volume);
  }
  a.add("l_wheel", 4.0, Vec3::Zero(), true);
  a.add("r_wheel", 4.0, Vec3::Zero(), true);
  a.add("l_finger", 2.0);
  a.touch({{0, 1}, {1, 2}, {2, 3}, {3, 11}, {0, 4}, {4, 5}, {0, 6}, {6, 7}, {7, 8}, {8, 9}, {8, 10}});
  EXPECT_EQ(a.parts[static_cast<std::size_t>(a.root())].mesh.name, "pelvis");
  // Without the pelvis's name the base is the surest.
  a.parts[0].mesh.name = "hips";
  EXPECT_EQ(a.parts[static_cast<std::size_t>(a.root())].mesh.name, "base");
}

// The same humanoid exported one part per body, its pelvis's mesh named
// "torso", a less sure word than "base": the base ending its leg is the
// leg's foot, and the torso roots it. A base hung straight from the torso
// (a mobile base under its trunk) ends no limb and roots it.
TEST(RootChoice, ABaseEndingALegOfTheTorsoIsItsFoot) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::pair<int, int>> leg;
    const char* root;
  };
  for (const Case& c : {Case{"torso on one wheeled leg", "torso", {{0, 6}, {6, 7}, {7, 8}}, "torso"},
                        Case{"trunk on one wheeled leg", "Trunk", {{0, 6}, {6, 7}, {7, 8}}, "Trunk"},
                        Case{"a leg of one part above its base", "torso", {{0, 6}, {6, 8}, {0, 7}}, "torso"},
                        Case{"base under the torso", "torso", {{0, 8}, {8, 6}, {6, 7}}, "base"},
                        Case{"base under a hub of no legged name", "hips", {{0, 6}, {6, 7}, {7, 8}}, "base"}}) {
    SCOPED_TRACE(c.name);
    Assembly a;
    for (const auto& [name, volume] : std::vector<std::pair<const char*, double>>{
             {c.body, 10.0}, {"l_upper_arm", 2.0}, {"l_forearm", 2.0}, {"l_hand", 1.0},
             {"r_upper_arm", 2.0}, {"r_forearm", 2.0}, {"thigh", 3.0}, {"shin", 3.0}, {"base", 15.0}}) {
      a.add(name, volume);
    }
    a.add("l_wheel", 4.0, Vec3::Zero(), true);
    a.add("r_wheel", 4.0, Vec3::Zero(), true);
    std::vector<std::pair<int, int>> touches = {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {4, 5}, {8, 9}, {8, 10}};
    touches.insert(touches.end(), c.leg.begin(), c.leg.end());
    a.touch(touches);
    EXPECT_EQ(a.parts[static_cast<std::size_t>(a.root())].mesh.name, c.root);
  }
}

// A small humanoid's torso holds its shoulders, hips and neck through servo
// brackets too small to be structure, so it is neither a structural hub nor
// an end of the spine; dwarfing every other part, it is still the base,
// never the shin at the end of the spine.
TEST(RootChoice, DominantNamedHubIsTheBase) {
  Assembly a;
  a.add("torso", 40.0);
  a.add("shoulder_bracket", 0.5);
  a.add("upper_arm", 4.0);
  a.add("hip_bracket", 0.5);
  a.add("thigh", 8.0);
  a.add("shin", 9.0);
  a.add("neck_bracket", 0.5);
  a.add("head", 5.0);
  a.touch({{0, 1}, {1, 2}, {0, 3}, {3, 4}, {4, 5}, {0, 6}, {6, 7}});
  auto c = a.chooser();
  EXPECT_TRUE(c.is_dominant_hub(0));
  EXPECT_TRUE(c.could_be_base(0));
  EXPECT_EQ(c.choose_root(), 0);
  // Screws are no limbs: a plate held by three of them is no hub.
  Assembly plate;
  plate.add("body", 40.0);
  plate.add("M3_screw", 0.5);
  plate.add("M3_screw_2", 0.5);
  plate.add("M3_screw_3", 0.5);
  plate.add("arm", 8.0);
  plate.add("hand", 9.0);
  plate.touch({{0, 1}, {0, 2}, {0, 3}, {0, 4}, {4, 5}});
  EXPECT_FALSE(plate.chooser().is_dominant_hub(0));
  // Not twice the next part: no dominance, and the spine decides.
  a.shapes[5].bbox_volume = 25.0;
  auto near = a.chooser();
  EXPECT_FALSE(near.is_dominant_hub(0));
  EXPECT_NE(near.choose_root(), 0);
}

// Robots exported without names a base word reads (a CAD export's bodies):
// the root is the part the robot is mounted by or stands on, never a link in
// the middle of a chain while an end could be, nor a gripper's palm.
TEST(RootChoice, TheBaseOfRobotsWithoutBaseNames) {
  struct Case {
    const char* what;
    std::function<void(Assembly&)> build;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"an arm on a base plate, its gripper's fingers touching its palm",
       [](Assembly& a) {
         a.box("plate", Vec3(0.3, 0.3, 0.02), Vec3(0, 0, 0.01));
         a.box("link1", Vec3(0.12, 0.12, 0.15), Vec3(0, 0, 0.095));
         a.box("link2", Vec3(0.1, 0.1, 0.4), Vec3(0, 0, 0.37));
         a.box("link3", Vec3(0.08, 0.08, 0.35), Vec3(0, 0, 0.745));
         a.box("link4", Vec3(0.07, 0.07, 0.07), Vec3(0, 0, 0.955));
         a.box("palm", Vec3(0.1, 0.08, 0.06), Vec3(0, 0, 1.02));
         a.box("left", Vec3(0.02, 0.03, 0.08), Vec3(0.03, 0, 1.09));
         a.box("right", Vec3(0.02, 0.03, 0.08), Vec3(-0.03, 0, 1.09));
         a.touch({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {5, 7}});
       },
       "plate"},
      // The middle link outweighs every other part and touches a cable
      // cover besides its two neighbours: a hub by degree, yet it continues
      // a chain on either side.
      {"an arm whose middle link is the heaviest",
       [](Assembly& a) {
         a.box("plate", Vec3(0.25, 0.25, 0.02), Vec3(0, 0, 0.01));
         a.box("link1", Vec3(0.15, 0.15, 0.15), Vec3(0, 0, 0.095));
         a.box("link2", Vec3(0.2, 0.2, 0.5), Vec3(0, 0, 0.42));
         a.box("cover", Vec3(0.12, 0.05, 0.2), Vec3(0.15, 0, 0.42));
         a.box("link3", Vec3(0.1, 0.1, 0.4), Vec3(0, 0, 0.87));
         a.box("link4", Vec3(0.08, 0.08, 0.08), Vec3(0, 0, 1.11));
         a.box("tool", Vec3(0.06, 0.06, 0.05), Vec3(0, 0, 1.175));
         a.touch({{0, 1}, {1, 2}, {2, 3}, {2, 4}, {4, 5}, {5, 6}});
       },
       "plate"},
      // A small arm's thin plate has a smaller box than its gripper, whose
      // two jaws make its palm a hub by degree.
      {"a small arm with a gripper bulkier than its plate",
       [](Assembly& a) {
         a.box("plate", Vec3(0.12, 0.12, 0.01), Vec3(0, 0, 0.005));
         a.box("shoulder", Vec3(0.05, 0.05, 0.06), Vec3(0, 0, 0.04));
         a.box("upper", Vec3(0.04, 0.04, 0.15), Vec3(0, 0, 0.145));
         a.box("fore", Vec3(0.035, 0.035, 0.12), Vec3(0, 0, 0.28));
         a.box("grip", Vec3(0.08, 0.1, 0.06), Vec3(0, 0, 0.37));
         a.box("jaw_a", Vec3(0.03, 0.02, 0.06), Vec3(0.02, 0, 0.43));
         a.box("jaw_b", Vec3(0.03, 0.02, 0.06), Vec3(-0.02, 0, 0.43));
         a.touch({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}});
       },
       "plate"},
      // Its soles are the flattest and widest parts at the ends of the
      // spine; the trunk carries five limbs.
      {"a humanoid",
       [](Assembly& a) {
         a.box("trunk", Vec3(0.3, 0.2, 0.4), Vec3(0, 0, 1.2));
         for (const double x : {0.1, -0.1}) {
           const std::string side = x > 0 ? "l" : "r";
           a.box(side + "_thigh", Vec3(0.1, 0.1, 0.35), Vec3(x, 0, 0.8));
           a.box(side + "_shin", Vec3(0.08, 0.08, 0.35), Vec3(x, 0, 0.45));
           a.box(side + "_sole", Vec3(0.1, 0.25, 0.03), Vec3(x, 0.05, 0.015));
           a.box(side + "_upper", Vec3(0.07, 0.07, 0.25), Vec3(2.2 * x, 0, 1.2));
           a.box(side + "_lower", Vec3(0.06, 0.06, 0.25), Vec3(2.2 * x, 0, 0.95));
         }
         a.box("neck", Vec3(0.06, 0.06, 0.08), Vec3(0, 0, 1.44));
         a.box("skull", Vec3(0.18, 0.2, 0.22), Vec3(0, 0, 1.59));
         a.touch({{0, 1}, {1, 2}, {2, 3}, {0, 4}, {4, 5}, {0, 6}, {6, 7}, {7, 8}, {0, 9}, {9, 10}, {0, 11}, {11, 12}});
       },
       "trunk"},
      // A chassis on four wheels (the wheel test aside) carrying an arm: a
      // hub ending the arm's chain, larger than the far end of the spine.
      {"a chassis carrying an arm",
       [](Assembly& a) {
         a.box("chassis", Vec3(0.6, 0.4, 0.15), Vec3(0, 0, 0.15));
         for (const auto& [x, y] : {std::pair{0.25, 0.22}, {0.25, -0.22}, {-0.25, 0.22}, {-0.25, -0.22}}) {
           a.box("w", Vec3(0.3, 0.08, 0.3), Vec3(x, y, 0.15));
         }
         a.box("column", Vec3(0.1, 0.1, 0.3), Vec3(0, 0, 0.375));
         a.box("boom", Vec3(0.08, 0.08, 0.4), Vec3(0, 0, 0.725));
         a.box("effector", Vec3(0.1, 0.08, 0.08), Vec3(0, 0, 0.965));
         a.touch({{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {5, 6}, {6, 7}});
       },
       "chassis"},
      // A shell twenty times bulkier than anything else, held between two
      // slight side rails that carry the legs: no hub, no spine of two
      // structural parts, and the ends of the parts' long axis are legs.
      {"a shell among slight rails and legs",
       [](Assembly& a) {
         a.box("shell", Vec3(0.4, 0.2, 0.06), Vec3(0, 0, 0.3));
         for (const double y : {0.11, -0.11}) {
           a.box("rail", Vec3(0.7, 0.015, 0.015), Vec3(0, y, 0.3));
         }
         for (const auto& [x, y] : {std::pair{0.3, 0.11}, {-0.3, 0.11}, {0.3, -0.11}, {-0.3, -0.11}}) {
           a.box("motor", Vec3(0.05, 0.05, 0.05), Vec3(x, y, 0.26));
           a.box("leg", Vec3(0.02, 0.02, 0.22), Vec3(x, y, 0.12));
         }
         a.touch({{0, 1}, {0, 2}, {1, 3}, {3, 4}, {1, 5}, {5, 6}, {2, 7}, {7, 8}, {2, 9}, {9, 10}});
       },
       "shell"},
      // A desktop arm: a turntable housing far bulkier than its slender
      // links, on a thin plate it is mounted by. The housing is the one
      // structural part, yet it sits mid-chain above the plate.
      {"a desktop arm on a thin plate under its housing",
       [](Assembly& a) {
         a.box("plate", Vec3(0.14, 0.14, 0.005), Vec3(0, 0, 0.0025));
         a.box("housing", Vec3(0.15, 0.15, 0.2), Vec3(0, 0, 0.105));
         a.box("link_a", Vec3(0.3, 0.05, 0.03), Vec3(0.1, 0, 0.22));
         a.box("link_b", Vec3(0.25, 0.04, 0.03), Vec3(0.375, 0, 0.25));
         a.box("gripper", Vec3(0.05, 0.04, 0.04), Vec3(0.525, 0, 0.25));
         a.touch({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
       },
       "plate"},
      // The only structural part may be slight beside a servo case, which
      // is left out of the structure: it roots nothing for being alone.
      {"a bracket on a motor far bulkier than it",
       [](Assembly& a) {
         a.box("motor", Vec3(0.1, 0.1, 0.15), Vec3(0, 0, 0.075));
         a.box("bracket", Vec3(0.08, 0.06, 0.02), Vec3(0, 0, 0.16));
         a.box("arm_link", Vec3(0.2, 0.02, 0.01), Vec3(0.1, 0, 0.175));
         a.box("tip", Vec3(0.02, 0.02, 0.02), Vec3(0.21, 0, 0.175));
         a.touch({{0, 1}, {1, 2}, {2, 3}});
       },
       "motor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Assembly a;
    c.build(a);
    const int root = a.root();
    EXPECT_EQ(a.parts[static_cast<std::size_t>(root)].mesh.name, c.root);
  }
}

// The same robots with the names their descriptions give: a part named as a
// limb's end is never the root while another part could be.
TEST(RootChoice, NeverAFootOrAGripper) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"left_foot_asm", true}, {"LF_FOOT", true},   {"r_palm", true},       {"gripper", true},
      {"suction", true},       {"tool0", true},    {"tool_flange", true},  {"finger_base_link", false},
      {"handle", false},       {"left_ankle", true}, {"panda_leftfinger", false}, {"head_link", true},
      {"rotor2", true},        {"propeller_cw", true}, {"rotor_mount_base", false},
      {"LeftFoot", true},      {"RightGripper", true}, {"FingerBase", false},
  };
  for (const auto& [name, end] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_limb_end_name(name), end);
  }
  // Two parts: a gripper and its bracket; the gripper is bulkier.
  Assembly two;
  two.add("gripper", 9.0);
  two.add("bracket", 1.0);
  two.touch({{0, 1}});
  EXPECT_EQ(two.root(), 1);
  // A chain whose spine ends at a foot and at a thigh: the thigh.
  Assembly leg;
  leg.add("left_foot", 9.0);
  leg.add("shin", 3.0);
  leg.add("thigh", 4.0);
  leg.touch({{0, 1}, {1, 2}});
  EXPECT_EQ(leg.root(), 2);
  // A hand alone: its palm carries four fingers, each part of them smaller
  // than the palm, so the palm stays the root.
  Assembly hand;
  hand.box("palm", Vec3(0.09, 0.1, 0.02));
  std::vector<std::pair<int, int>> touching;
  double x = -0.03;
  for (const char* finger : {"index", "middle", "ring", "thumb"}) {
    const int proximal = hand.box(std::string(finger) + "_proximal", Vec3(0.02, 0.02, 0.05), Vec3(x, 0, 0.035));
    const int distal = hand.box(std::string(finger) + "_distal", Vec3(0.02, 0.02, 0.04), Vec3(x, 0, 0.08));
    touching.insert(touching.end(), {{0, proximal}, {proximal, distal}});
    x += 0.02;
  }
  hand.touch(touching);
  EXPECT_EQ(hand.root(), 0);
}

TEST(RootChoice, TwoPartsWithoutNames) {
  struct Case {
    double vol0, vol1;
    bool wheel0, wheel1;
    int expected;
  };
  const std::vector<Case> cases = {
      {9.0, 1.0, true, false, 1},   // the non-wheel, however small
      {1.0, 9.0, true, true, 1},    // both wheels: larger volume
      {1.0, 9.0, false, false, 1},  // neither: larger volume
      {4.0, 4.0, false, false, 0},  // equal: part 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Assembly a;
    a.add("p", c.vol0, Vec3(0, 0, 0), c.wheel0);
    a.add("q", c.vol1, Vec3(1, 0, 0), c.wheel1);
    a.touch({{0, 1}});
    EXPECT_EQ(a.root(), c.expected);
  }
}

TEST(RootChoice, NamedBaseOfTwoPartsWins) {
  Assembly a;
  a.add("arm", 9.0);
  a.add("base", 1.0);
  a.touch({{0, 1}});
  EXPECT_EQ(a.root(), 1);
}

TEST(RootChoice, MidChainMountIsPassedOver) {
  Assembly a;
  a.add("upper_arm", 2.0);
  a.add("servo mount", 3.0);
  a.add("forearm", 1.0);
  a.add("hand", 1.5);
  a.touch({{0, 1}, {1, 2}, {2, 3}});
  EXPECT_EQ(a.root(), 0);  // the spine end with the larger box
}

TEST(RootChoice, SmallNamedBaseIsNeverVetoed) {
  Assembly a;
  a.add("arm_1", 10.0);
  a.add("base", 0.4);  // below 5 % of the largest: not structural
  a.add("arm_2", 10.0);
  a.add("arm_3", 10.0);
  a.touch({{0, 1}, {1, 2}, {2, 3}});
  EXPECT_EQ(a.root(), 1);
}

TEST(RootChoice, SpineEndBeatsABiggerNamedPart) {
  Assembly a;
  a.add("frame", 20.0);  // mid-chain with two structural contacts
  a.add("link", 5.0);
  a.add("base_plate", 4.0);  // spine end
  a.add("tip", 5.0);
  a.touch({{0, 1}, {0, 2}, {1, 3}});
  auto c = a.chooser();
  // "frame" is vetoed (not an end, degree 2); only base_plate is plausible.
  EXPECT_FALSE(c.could_be_base(0));
  EXPECT_EQ(c.choose_root(), 2);

  // With a third contact "frame" becomes a hub and plausible; the spine end
  // still wins among plausible named parts.
  Assembly b;
  b.add("frame", 20.0);
  b.add("link", 5.0);
  b.add("base_plate", 4.0);
  b.add("tip", 5.0);
  b.add("side", 5.0);
  b.touch({{0, 1}, {0, 3}, {0, 4}, {1, 2}});
  auto cb = b.chooser();
  EXPECT_TRUE(cb.could_be_base(0));
  const auto ends = cb.spine_ends();
  EXPECT_EQ(ends, (std::vector<int>{2, 4}));
  EXPECT_EQ(cb.choose_root(), 2);
}

TEST(RootChoice, FastenerLikeBaseNameIsIgnored) {
  Assembly a;
  a.add("base_screw", 10.0);
  a.add("arm", 1.0);
  a.touch({{0, 1}});
  auto c = a.chooser();
  // Rule 1 skips it; rule 4 (two parts) takes the larger box, which it is.
  EXPECT_EQ(c.choose_root(), 0);
  Assembly b;
  b.add("arm", 10.0);
  b.add("base_bolt", 1.0);
  b.touch({{0, 1}});
  EXPECT_EQ(b.root(), 0);
}

TEST(RootChoice, StructuralPartsByNameAndSize) {
  Assembly a;
  a.add("plate", 100.0);
  a.add("M3x8", 50.0);  // fastener
  a.add("Servo", 50.0);  // servo case
  a.add("tiny", 5.0);    // exactly 5 %: not structural
  a.add("small", 5.0001);
  EXPECT_EQ(a.chooser().structural_indices(), (std::vector<int>{0, 4}));
  Assembly flat;
  flat.add("a", 0.0);
  flat.add("bolt", 0.0);
  flat.add("c", 0.0);
  EXPECT_EQ(flat.chooser().structural_indices(), (std::vector<int>{0, 2}));
}

TEST(RootChoice, HubPlateWinsUnlessItIsAWheel) {
  Assembly a;
  a.add("leg_a", 5.0);
  a.add("foot_a", 5.0);
  a.add("leg_b", 5.0);
  a.add("foot_b", 5.0);
  a.add("plate", 30.0);
  a.add("leg_c", 5.0);
  a.add("big", 20.0);
  a.touch({{0, 1}, {0, 4}, {2, 3}, {2, 4}, {4, 5}, {5, 6}});
  // Structural: 5 % of 30 is 1.5, so all are; plate has degree 3, each of
  // its branches two parts, and outweighs the ends of the spine.
  EXPECT_EQ(a.root(), 4);
  a.wheels[4] = 1;
  EXPECT_EQ(a.root(), 6);  // replaced by the largest structural non-wheel
}

TEST(RootChoice, WheelGuarantee) {
  Assembly a;
  a.add("tyre_l", 9.0, Vec3(0, 0, 0), true);
  a.add("axle_bolt", 0.1, Vec3(1, 0, 0));
  a.add("tyre_r", 9.0, Vec3(2, 0, 0), true);
  a.touch({{0, 1}, {1, 2}});
  // The only non-wheel is hardware: the pool falls back to every non-wheel.
  EXPECT_EQ(a.root(), 1);
  a.wheels[1] = 1;
  const int kept = a.root();
  EXPECT_TRUE(kept == 0 || kept == 2);  // all wheels: the pick stays
  EXPECT_EQ(a.chooser().choose_root_impl(), kept);
}

TEST(RootChoice, PrincipalAxisAndCoincidentCentroids) {
  Assembly line;
  line.add("a", 1.0, Vec3(0, 0, 0));
  line.add("b", 1.0, Vec3(0, 5, 0));
  line.add("c", 2.0, Vec3(0, 10, 0));
  line.add("d", 1.0, Vec3(0, 2, 0));
  EXPECT_EQ(line.root(), 2);  // extremes a and c; c is bulkier

  Assembly same;
  for (int i = 0; i < 3; ++i) same.add("p" + std::to_string(i), 1.0 + i, Vec3(0.1, 0.1, 0.1));
  EXPECT_EQ(same.root(), 0);
}

TEST(RootChoice, NonFiniteCentroidsFallBackToRank) {
  Assembly a;
  a.add("a", 1.0, Vec3(std::nan(""), 0, 0));
  a.add("b", 3.0, Vec3(1, 0, 0));
  a.add("c", 2.0, Vec3(2, 0, 0));
  EXPECT_EQ(a.root(), 1);
}

TEST(RootChoice, SpineInAForestSearchesTheLowestComponent) {
  Assembly a;
  a.add("a", 1.0, Vec3(0, 0, 0));
  a.add("b", 1.0, Vec3(0, 0, 1));
  a.add("c", 5.0, Vec3(0, 0, 9));
  a.add("d", 5.0, Vec3(0, 0, 10));
  a.add("e", 5.0, Vec3(0, 0, 11));
  a.touch({{0, 1}, {2, 3}, {3, 4}});
  auto c = a.chooser();
  // Structural: all (5 % of 5 is 0.25). The seed 0's component is {0, 1}.
  EXPECT_EQ(c.spine_ends(), (std::vector<int>{1, 0}));
  EXPECT_EQ(c.choose_root(), 1);  // equal ranks: u, the first end found
}

TEST(RootChoice, FarNodeIsTheLastReachedAtTheLargestDepth) {
  Graph t(5);
  t.add_edge(0, 1);
  t.add_edge(0, 2);
  t.add_edge(1, 3);
  t.add_edge(2, 4);
  EXPECT_EQ(tree_far_node(t, 0, {1, 1, 1, 1, 1}), 4);
  EXPECT_EQ(tree_far_node(t, 0, {1, 1, 1, 1, 0}), 3);
  EXPECT_EQ(tree_far_node(t, 3, {0, 0, 1, 0, 0}), 2);  // hops through disallowed parts count
  EXPECT_EQ(tree_far_node(t, 0, {0, 0, 0, 0, 0}), 0);
}

TEST(RootChoice, ZeroPartsThrow) {
  Assembly a;
  EXPECT_THROW(a.chooser().choose_root(), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::features
