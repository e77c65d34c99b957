/*
 * Checks the slide found from flat walls on two levels: which child faces mate with a parent face
 * (mating_child_planes, on top of plane_arrays), and which joint classify_prismatic derives from
 * the normals of those faces. Whole-joint cases come from slider(), which builds a channel and a
 * slider from a string of wall letters, or from add_faces(), which sets the number of faces per
 * direction to steer the singular values. The limits of each test are probed just inside, just
 * outside and, where it can be done, exactly on the threshold.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "vantorel/joints/brep_axis.h"

namespace vantorel::joints {
namespace {

using models::AssemblyPart;
using models::PlaneFeature;
using models::Vec3;
using models::Vertices;

constexpr double kDeg = std::numbers::pi / 180.0;

// The area is a constant because the wall rule reads only the point and the normal of a face.
PlaneFeature plane(Vec3 point, Vec3 normal) { return {point, normal, 1e-4}; }

AssemblyPart part_with_planes(const std::string& name, std::vector<PlaneFeature> planes, Vertices vertices = {}) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = std::move(vertices);
  // The feature set is optional, so it has to be given a value before its planes can be assigned.
  p.mesh.brep = models::BRepFeatures{};
  p.mesh.brep->planes = std::move(planes);
  return p;
}

// A 20 mm wide slider, 120 mm long along Y, sitting on the floor (z = 0) of a
// channel whose side walls are at x = +-0.01. Each entry of `touching` picks
// one of the slider's walls: 'l'eft, 'r'ight, 'b'ottom, 'f'ront (y = 0.06,
// against an end stop).
struct SliderCase {
  AssemblyPart parent;
  AssemblyPart child;
};
// Each parent face is coplanar with its child face, and for most walls its centre is shifted
// within the plane. For the left wall the shift is 20 mm in y and 5 mm in z, about 21 mm, well
// inside the 0.05 m allowed between centres.
SliderCase slider(const std::string& touching) {
  std::vector<PlaneFeature> child;
  std::vector<PlaneFeature> parent;
  for (char c : touching) {
    switch (c) {
      case 'l':
        child.push_back(plane(Vec3(-0.01, 0, 0.01), Vec3(-1, 0, 0)));
        parent.push_back(plane(Vec3(-0.01, 0.02, 0.015), Vec3(1, 0, 0)));
        break;
      case 'r':
        child.push_back(plane(Vec3(0.01, 0, 0.01), Vec3(1, 0, 0)));
        parent.push_back(plane(Vec3(0.01, -0.02, 0.015), Vec3(-1, 0, 0)));
        break;
      case 'b':
        child.push_back(plane(Vec3(0, 0, 0), Vec3(0, 0, -1)));
        parent.push_back(plane(Vec3(0, 0.01, 0), Vec3(0, 0, 1)));
        break;
      // With this letter the top face added after the loop meets the same parent face, so +Z gives
      // two mating rows. That adds weight to Z but no new direction.
      case 't':
        child.push_back(plane(Vec3(0, 0, 0.02), Vec3(0, 0, 1)));
        parent.push_back(plane(Vec3(0, 0.01, 0.02), Vec3(0, 0, -1)));
        break;
      case 'f':
        child.push_back(plane(Vec3(0, 0.06, 0.01), Vec3(0, 1, 0)));
        parent.push_back(plane(Vec3(0, 0.06, 0.01), Vec3(0, -1, 0)));
        break;
      default:
        ADD_FAILURE() << "unknown wall " << c;
    }
  }
  // The slider's own top face touches nothing.
  child.push_back(plane(Vec3(0, 0, 0.02), Vec3(0, 0, 1)));
  // Two opposite corners are enough to measure an extent. Along Y they run from -0.06 to 0.06,
  // which gives the limits expected in WallCases.
  Vertices box(2, 3);
  box << -0.01, -0.06, 0.0, 0.01, 0.06, 0.02;
  return {part_with_planes("channel", parent), part_with_planes("slider", child, box)};
}

// Singular values explain the rows. "lrb" has two X normals and one Z: sqrt(2), 1, 0, so two
// directions are blocked and Y is free. "lr" gives sqrt(2), 0, 0, which leaves two directions
// free; "lbf" gives 1, 1, 1, which leaves none. The last two rows stop earlier, with fewer than
// two mating faces.
TEST(MatingWalls, WallCases) {
  struct Case {
    const char* name;
    const char* touching;
    std::optional<Vec3> axis;
  };
  const Case cases[] = {
      {"U-channel: sides and floor", "lrb", Vec3(0, 1, 0)},
      {"rectangular tube: four walls", "lrbt", Vec3(0, 1, 0)},
      {"only the two side walls", "lr", std::nullopt},
      {"corner: x, y and z", "lbf", std::nullopt},
      {"one mating face", "b", std::nullopt},
      {"no mating face", "", std::nullopt},
  };
  const Vec3 interface(0.001, 0.002, 0.003);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SliderCase s = slider(c.touching);
    const auto pred = detail::classify_prismatic(s.parent, s.child, interface);
    ASSERT_EQ(pred.has_value(), c.axis.has_value());
    if (!pred) continue;
    EXPECT_EQ(pred->kind, models::JointKind::PRISMATIC);
    ASSERT_TRUE(pred->axis);
    // The absolute value accepts either sense of the axis, as a null direction has no natural
    // sign.
    EXPECT_NEAR(std::abs(pred->axis->dot(*c.axis)), 1.0, 1e-12);
    EXPECT_EQ(pred->origin_xyz, interface);
    ASSERT_TRUE(pred->limits);
    EXPECT_NEAR(pred->limits->first, -0.06, 1e-12);
    EXPECT_NEAR(pred->limits->second, 0.06, 1e-12);
    EXPECT_EQ(pred->confidence, 0.85);
    EXPECT_EQ(pred->source, "brep:prismatic-walls");
    EXPECT_EQ(pred->parent, "channel");
    EXPECT_EQ(pred->child, "slider");
    EXPECT_FALSE(pred->limits_source);
  }
}

// A singular vector is determined only up to its sign, and the classifier settles that sign
// itself. Exact equality is meant here: the same input must give the same bits.
TEST(MatingWalls, SameInputSameAxisSign) {
  const SliderCase s = slider("lrb");
  const auto a = detail::classify_prismatic(s.parent, s.child, Vec3::Zero());
  const auto b = detail::classify_prismatic(s.parent, s.child, Vec3::Zero());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->axis, *b->axis);
}

// The wall is the plane x = 0, so a child moved along X tests the gap to the plane, and one moved
// along Y or Z tests the distance between centres alone. The normal (-3, 0, 0) shows both that
// length is ignored and that facing walls mate. A zero normal has cosine 0 with everything, and a
// NaN makes every comparison false, so neither mates.
TEST(MatingWalls, MatingTestLimits) {
  const PlaneFeature wall = plane(Vec3::Zero(), Vec3(1, 0, 0));
  struct Case {
    const char* name;
    PlaneFeature child;
    bool mates;
  };
  const Case cases[] = {
      {"4 degrees apart", plane(Vec3::Zero(), Vec3(std::cos(4 * kDeg), std::sin(4 * kDeg), 0)), true},
      {"6 degrees apart", plane(Vec3::Zero(), Vec3(std::cos(6 * kDeg), std::sin(6 * kDeg), 0)), false},
      {"opposite normals", plane(Vec3::Zero(), Vec3(-3, 0, 0)), true},
      {"0.5 mm off the plane", plane(Vec3(0.0005, 0, 0), Vec3(1, 0, 0)), true},
      {"exactly 0.6 mm off", plane(Vec3(0.0006, 0, 0), Vec3(1, 0, 0)), true},
      {"0.7 mm off", plane(Vec3(0.0007, 0, 0), Vec3(1, 0, 0)), false},
      {"centres 0.049 m apart", plane(Vec3(0, 0.049, 0), Vec3(1, 0, 0)), true},
      {"centres exactly 0.05 m apart", plane(Vec3(0, 0, 0.05), Vec3(1, 0, 0)), true},
      {"centres 0.051 m apart", plane(Vec3(0, 0.051, 0), Vec3(1, 0, 0)), false},
      {"zero normal", plane(Vec3::Zero(), Vec3::Zero()), false},
      {"NaN point", plane(Vec3(std::nan(""), 0, 0), Vec3(1, 0, 0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::mating_child_planes({c.child}, {wall}).rows(), c.mates ? 1 : 0);
  }
}

TEST(MatingWalls, ParallelThresholdIsInclusive) {
  EXPECT_DOUBLE_EQ(kParallelCos, 0.9961946980917455);
  // A normal whose cosine with the wall is exactly the threshold.
  const double s = std::sqrt(1.0 - kParallelCos * kParallelCos);
  const Vec3 n(kParallelCos, s, 0.0);
  // Guards the test itself: if rounding moved the normalised cosine off the threshold, the next
  // check would no longer say anything about equality.
  ASSERT_EQ(n.normalized().dot(Vec3(1, 0, 0)), kParallelCos);
  EXPECT_EQ(detail::mating_child_planes({plane(Vec3::Zero(), n)}, {plane(Vec3::Zero(), Vec3(1, 0, 0))}).rows(), 1);
}

TEST(MatingWalls, RowsPerChildFace) {
  const PlaneFeature wall_a = plane(Vec3::Zero(), Vec3(0, 0, 1));
  // Shifted by 10 mm within the plane z = 0 and facing the other way, so it is coplanar with the
  // first wall and would mate with the same child face.
  const PlaneFeature wall_b = plane(Vec3(0.01, 0, 0), Vec3(0, 0, -1));
  // One child face against two parent faces: one row.
  EXPECT_EQ(detail::mating_child_planes({plane(Vec3::Zero(), Vec3(0, 0, 2))}, {wall_a, wall_b}).rows(), 1);
  // Two coplanar pads against one wall: a row each, in child order.
  const Vertices rows = detail::mating_child_planes(
      {plane(Vec3(0.01, 0, 0), Vec3(0, 0, 2)), plane(Vec3(1, 0, 0), Vec3(1, 0, 0)), plane(Vec3(0, 0.01, 0), Vec3(0, 0, -1))},
      {wall_a});
  // The middle face is perpendicular to the wall and drops out, so the rows come from the first
  // and third child faces. They hold unit normals: (0, 0, 2) is returned as (0, 0, 1).
  ASSERT_EQ(rows.rows(), 2);
  EXPECT_EQ(Vec3(rows.row(0)), Vec3(0, 0, 1));
  EXPECT_EQ(Vec3(rows.row(1)), Vec3(0, 0, -1));
  // The length of (0, 3, 4) is 5, which gives (0, 0.6, 0.8). A zero normal is passed through as it
  // is, not divided by zero.
  const detail::PlaneArrays arrays = detail::plane_arrays({plane(Vec3(1, 2, 3), Vec3(0, 3, 4)), plane(Vec3::Zero(), Vec3::Zero())});
  EXPECT_EQ(Vec3(arrays.normals.row(0)), Vec3(0, 0.6, 0.8));
  EXPECT_EQ(Vec3(arrays.normals.row(1)), Vec3::Zero());
  EXPECT_EQ(Vec3(arrays.points.row(0)), Vec3(1, 2, 3));
}

// `count` child faces at the origin with normal `n`, each against one parent
// face through the origin with the same normal.
void add_faces(std::vector<PlaneFeature>& child, std::vector<PlaneFeature>& parent, const Vec3& n, int count) {
  // One parent face serves them all, because mating is looked up per child face. The three
  // directions used are perpendicular, so no face mates across them and each direction adds
  // exactly `count` rows.
  for (int i = 0; i < count; ++i) child.push_back(plane(Vec3::Zero(), n));
  parent.push_back(plane(Vec3::Zero(), n));
}

// The counts are picked for round roots. 100 and 9 give 10 and 3, a ratio of exactly 0.3, which is
// refused; 10 faces give 3.16 / 10 and pass. 400 and 9 give 20 and 3, exactly 0.15, also refused;
// 8 faces give 2.83 / 20 = 0.141 and pass.
TEST(MatingWalls, RatioLimitsAreStrict) {
  struct Case {
    const char* name;
    int x, y, z;
    std::optional<Vec3> axis;
  };
  // Singular values are the square roots of the face counts per direction.
  const Case cases[] = {
      {"second ratio exactly 0.3", 100, 9, 0, std::nullopt},
      {"second ratio above 0.3", 100, 10, 0, Vec3(0, 0, 1)},
      {"third ratio exactly 0.15", 400, 100, 9, std::nullopt},
      {"third ratio below 0.15", 400, 100, 8, Vec3(0, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PlaneFeature> child;
    std::vector<PlaneFeature> parent;
    add_faces(child, parent, Vec3(1, 0, 0), c.x);
    add_faces(child, parent, Vec3(0, 1, 0), c.y);
    if (c.z > 0) add_faces(child, parent, Vec3(0, 0, 1), c.z);
    const auto pred = detail::classify_prismatic(part_with_planes("p", parent), part_with_planes("c", child),
                                                 Vec3::Zero());
    ASSERT_EQ(pred.has_value(), c.axis.has_value());
    if (pred) {
      EXPECT_NEAR(std::abs(pred->axis->dot(*c.axis)), 1.0, 1e-12);
    }
  }
}

// The last call swaps the roles, so the part without features is once the parent and once the
// child.
TEST(MatingWalls, MissingFeaturesGiveNothing) {
  const SliderCase s = slider("lrb");
  AssemblyPart no_brep = s.parent;
  no_brep.mesh.brep.reset();
  AssemblyPart no_planes = s.child;
  no_planes.mesh.brep->planes.clear();
  EXPECT_FALSE(detail::classify_prismatic(no_brep, s.child, Vec3::Zero()));
  EXPECT_FALSE(detail::classify_prismatic(s.parent, no_planes, Vec3::Zero()));
  EXPECT_FALSE(detail::classify_prismatic(s.child, no_brep, Vec3::Zero()));
}

}  // namespace
}  // namespace vantorel::joints
