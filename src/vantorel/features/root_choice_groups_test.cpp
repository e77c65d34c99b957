#include "vantorel/features/root_choice_groups.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_support/part_tables.h"

namespace vantorel::features {
namespace {

using models::Vec3;

struct Scene : test_support::PartTable {
  std::vector<std::pair<int, int>> touches;
  std::vector<int> group;

  int box(const std::string& name, const Vec3& d, const Vec3& centre, int in_group) {
    const int k = add(name, d.prod(), centre);
    shapes[static_cast<std::size_t>(k)].box_min = centre - d / 2;
    shapes[static_cast<std::size_t>(k)].box_max = centre + d / 2;
    group.push_back(in_group);
    return k;
  }
  std::string root(bool grouped) const {
    Graph span(static_cast<int>(parts.size()));
    for (const auto& [a, b] : touches) span.add_edge(a, b, {0.0, 10.0, Vec3::Zero()});
    // Bodies apart: each its own group.
    std::vector<int> apart(parts.size());
    for (std::size_t k = 0; k < apart.size(); ++k) apart[k] = static_cast<int>(k);
    const int k = choose_root_over_groups(parts, shapes, span, grouped ? group : apart, wheel_test());
    return parts[static_cast<std::size_t>(k)].mesh.name;
  }
};

// A door: a frame of four bars, one link, and the panel hinged in it, its
// box larger than any bar's but smaller than the frame's.
void door(Scene& s) {
  s.box("bar_left", Vec3(0.1, 0.1, 1.0), Vec3(0.05, 0, 0.5), 0);
  s.box("bar_right", Vec3(0.1, 0.1, 1.0), Vec3(0.95, 0, 0.5), 0);
  s.box("bar_top", Vec3(1.0, 0.1, 0.1), Vec3(0.5, 0, 0.95), 0);
  s.box("bar_bottom", Vec3(1.0, 0.1, 0.1), Vec3(0.5, 0, 0.05), 0);
  s.box("panel", Vec3(0.8, 0.05, 0.9), Vec3(0.5, 0, 0.5), 1);
  s.touches = {{0, 2}, {1, 2}, {1, 3}, {0, 4}};
}

// A small arm whose base plate is exported as two halves and a cover on
// them, one link: each body's footprint is smaller than the gripper's,
// whose two jaws make its palm a hub.
void split_plate_arm(Scene& s) {
  s.box("half_a", Vec3(0.12, 0.05, 0.01), Vec3(0, 0.025, 0.005), 0);
  s.box("half_b", Vec3(0.12, 0.05, 0.01), Vec3(0, -0.025, 0.005), 0);
  s.box("cover", Vec3(0.05, 0.05, 0.02), Vec3(0, 0, 0.02), 0);
  s.box("shoulder", Vec3(0.05, 0.05, 0.06), Vec3(0, 0, 0.06), 1);
  s.box("upper", Vec3(0.04, 0.04, 0.15), Vec3(0, 0, 0.165), 2);
  s.box("fore", Vec3(0.035, 0.035, 0.12), Vec3(0, 0, 0.3), 3);
  s.box("grip", Vec3(0.08, 0.1, 0.06), Vec3(0, 0, 0.39), 4);
  s.box("jaw_a", Vec3(0.03, 0.02, 0.06), Vec3(0.02, 0, 0.45), 5);
  s.box("jaw_b", Vec3(0.03, 0.02, 0.06), Vec3(-0.02, 0, 0.45), 6);
  s.touches = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {6, 8}};
}

// A chassis on four wheels carrying an arm, every body its own link: the
// groups change nothing.
void chassis_arm(Scene& s) {
  s.box("chassis", Vec3(0.6, 0.4, 0.15), Vec3(0, 0, 0.15), 0);
  int g = 1;
  for (const auto& [x, y] : {std::pair{0.25, 0.22}, {0.25, -0.22}, {-0.25, 0.22}, {-0.25, -0.22}}) {
    s.box("w", Vec3(0.3, 0.08, 0.3), Vec3(x, y, 0.15), g++);
  }
  s.box("column", Vec3(0.1, 0.1, 0.3), Vec3(0, 0, 0.375), g++);
  s.box("boom", Vec3(0.08, 0.08, 0.4), Vec3(0, 0, 0.725), g++);
  s.box("effector", Vec3(0.1, 0.08, 0.08), Vec3(0, 0, 0.965), g++);
  s.touches = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {5, 6}, {6, 7}};
}

// A plate named as a base, too thin to outweigh the cover bolted on it, and
// a column on the cover: the group speaks with the base's name, and the
// root is the body carrying it, so the fused link keeps it.
void named_plate(Scene& s) {
  s.box("base_plate", Vec3(0.3, 0.3, 0.005), Vec3(0, 0, 0.0025), 0);
  s.box("cover", Vec3(0.2, 0.2, 0.05), Vec3(0, 0, 0.03), 0);
  s.box("column", Vec3(0.1, 0.1, 0.6), Vec3(0, 0, 0.355), 1);
  s.box("arm", Vec3(0.4, 0.08, 0.08), Vec3(0.2, 0, 0.69), 2);
  s.touches = {{0, 1}, {1, 2}, {2, 3}};
}

TEST(RootChoiceOverGroups, AGroupIsWeighedAsTheLinkItMakes) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> build;
    const char* apart;    // the root with every body its own group
    const char* grouped;  // the root with the groups given
  };
  const std::vector<Case> cases = {
      {"a door in its frame", door, "panel", "bar_left"},
      {"an arm on a plate split in two", split_plate_arm, "grip", "half_a"},
      {"a chassis carrying an arm", chassis_arm, "chassis", "chassis"},
      {"a thin named plate under its cover", named_plate, "base_plate", "base_plate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    c.build(s);
    EXPECT_EQ(s.root(false), c.apart);
    EXPECT_EQ(s.root(true), c.grouped);
  }
}

// A body whose mesh holds a NaN vertex measures nothing: it neither roots
// its group nor spoils the group's box, wherever it comes among the bodies.
TEST(RootChoiceOverGroups, ABrokenBoxNeverWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the broken body first in its group" : "the broken body last in its group");
    Scene s;
    const auto broken = [&] {
      const int k = s.box("hinge_plate", Vec3(0.05, 0.02, 0.2), Vec3(0.05, 0, 0.5), 0);
      s.shapes[static_cast<std::size_t>(k)].bbox_volume = nan;
      s.shapes[static_cast<std::size_t>(k)].box_max.x() = nan;
      return k;
    };
    const int shift = first ? 1 : 0;
    if (first) broken();
    door(s);
    const int plate = first ? 0 : broken();
    for (auto& [a, b] : s.touches) {
      a += shift;
      b += shift;
    }
    s.touches.emplace_back(plate, shift);  // on the left bar
    EXPECT_EQ(s.root(true), "bar_left");
  }
}

TEST(RootChoiceOverGroups, LabelsMustCoverEveryPart) {
  // The door's five bodies, labelled wrong.
  const std::vector<std::pair<const char*, std::vector<int>>> cases = {
      {"a label missing", {0, 0, 0, 0}},
      {"a label too many, the rest apart", {0, 1, 2, 3, 4, 4}},
      {"a group without a body", {0, 0, 0, 0, 2}},
      {"a negative label", {0, 0, 0, 0, -1}},
      {"a label past the parts", {0, 0, 0, 0, 5}},
  };
  for (const auto& [what, labels] : cases) {
    SCOPED_TRACE(what);
    Scene s;
    door(s);
    s.group = labels;
    EXPECT_THROW(s.root(true), std::invalid_argument);
  }
  EXPECT_THROW(choose_root_over_groups({}, {}, Graph(0), {}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::features
