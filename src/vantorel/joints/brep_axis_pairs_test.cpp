/*
 * Checks the linear-motion name search, the coaxial pair tests and the face family by calling them
 * directly, without running the classifier. Small builders make parts from a name and two
 * vertices, which is enough because the functions under test read names, vertex spans and cylinder
 * fields. The tables put values on, just inside or just outside a limit, so changing a threshold
 * or swapping a strict comparison for an inclusive one tends to break a row. SCOPED_TRACE names
 * the failing row, and the tests share no state.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "vantorel/joints/brep_axis.h"

namespace vantorel::joints {
namespace {

using models::AssemblyPart;
using models::CylinderFeature;
using models::Vec3;
using models::Vertices;

TEST(NameIsLinear, Table) {
  // "linear_rail_1" matches through the linear-rail pattern, since an underscore is a word
  // character and leaves no boundary around "rail". "cylinder_head" counts because the extra word
  // stops it from being a primitive's default name.
  const char* linear[] = {"RAM", "Hydraulic Cylinder", "Prismatic", "ram", "Ram-2", "ram 2", "main ram",
                          "ram.step", "rail", "DIN Rail", "linear_rail_1", "linear guide", "prismatic joint",
                          "LM8UU", "lm10", "cylinder_head", "telescopic", "hydrolic jack", "piston rod",
                          "Slider", "Strut2", "shock absorber", "damper", "leadscrew", "lead_screw", "Ballscrew",
                          "spring_rod", "springshaft", "spring rod"};
  // "ram_2" and "rail_left" fail on the same missing word boundary, while "Ram-2" above passes
  // because a hyphen makes one. "spring-rod" and "lead-screw" fail because those patterns allow
  // only an underscore, a space or nothing between the words.
  const char* not_linear[] = {"", "ram_2", "ram2", "tram", "program", "guardrail", "rail_left",
                              "prismatic_joint", "film8", "lm_8", "x_lm10", "spring", "spring-rod",
                              "lead-screw", "ball-screw", "instrument", "Upper_Arm",
                              // A primitive's default name is the shape it was drawn from.
                              "Cylinder", "cylinder_4", "Cylinder.001", "Cylinder001", "Cylinder_001_Cylinder_004_2"};
  for (const char* name : linear) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name_is_linear(name));
  }
  for (const char* name : not_linear) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(name_is_linear(name));
  }
  // Names from foreign files need not be valid UTF-8: still searched, never thrown.
  EXPECT_TRUE(name_is_linear("Piston\xff\xfe"));
  // The name ends in a lone UTF-8 lead byte and holds no linear word, so the answer is a plain
  // false.
  EXPECT_FALSE(name_is_linear("Arm\xc3"));
  // One matching name of two is enough, in either place.
  EXPECT_TRUE(name_is_linear("Bracket", "Piston"));
  EXPECT_TRUE(name_is_linear("Piston", "Bracket"));
  EXPECT_FALSE(name_is_linear("Bracket", ""));
}

// Two points on the Z axis, so the reach along Z is z1 - z0. The X and Y spans are zero, which
// makes these vertices useless for volume tests.
Vertices along_z(double z0, double z1) {
  Vertices v(2, 3);
  v << 0.0, 0.0, z0, 0.0, 0.0, z1;
  return v;
}

AssemblyPart part_with(const std::string& name, Vertices vertices) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = std::move(vertices);
  return p;
}

// A part whose bounding box has the given volume (edges volume x 1 x 1).
AssemblyPart part_of_volume(const std::string& name, double volume) {
  Vertices v(2, 3);
  // Filled row by row: the corners are (0, 0, 0) and (volume, 1, 1).
  v << 0.0, 0.0, 0.0, volume, 1.0, 1.0;
  return part_with(name, v);
}

CylinderFeature z_cyl(double radius, Vec3 origin = Vec3::Zero()) { return {origin, Vec3(0, 0, 1), radius, 1.0}; }

TEST(CoaxialPairTests, AxisExtent) {
  EXPECT_EQ(detail::axis_extent(Vertices(0, 3), Vec3::Zero(), Vec3(0, 0, 1)), 0.0);
  // With a zero direction both vertices project to the same value, so the extent is 0 and not NaN.
  EXPECT_EQ(detail::axis_extent(along_z(-1.0, 3.0), Vec3::Zero(), Vec3::Zero()), 0.0);
  for (const Vec3& origin : {Vec3(0, 0, 0), Vec3(5, -2, 7)}) {
    // The direction has length 2, yet the result is 4 and not 8 because it is normalised first.
    // Moving the origin shifts both projections equally and cancels in max - min.
    EXPECT_DOUBLE_EQ(detail::axis_extent(along_z(-1.0, 3.0), origin, Vec3(0, 0, 2)), 4.0);
  }
}

TEST(CoaxialPairTests, BoundingBoxVolume) {
  Vertices box(2, 3);
  box << 0.0, 0.0, 0.0, 0.1, 0.2, 0.3;
  EXPECT_NEAR(detail::bbox_volume_part(part_with("a", box)), 0.006, 1e-15);
  Vertices flat(2, 3);
  flat << 0.0, 0.0, 1.0, 0.1, 0.2, 1.0;
  // Both vertices have z = 1, so one span is exactly 0 and so is the product.
  EXPECT_EQ(detail::bbox_volume_part(part_with("a", flat)), 0.0);
  EXPECT_EQ(detail::bbox_volume_part(part_with("a", Vertices(0, 3))), 0.0);
}

TEST(CoaxialPairTests, TelescopingAtItsStrictLimits) {
  struct Case {
    const char* name;
    double child_r, parent_r, child_reach, parent_reach;
    bool expected;
  };
  // The first row passes all three limits: 0.005 < 0.92 * 0.006 = 0.00552, 0.06 > 2.5 * 0.01 and
  // 0.03 > 2 * 0.012. The "exactly" rows use radii such as 0.125 and 0.25 so that both sides come
  // out equal in floating point and the strict comparison fails. A NaN radius gets past the <= 0
  // guard and is turned down by the thinner test.
  const Case cases[] = {
      {"rod in barrel", 0.005, 0.006, 0.06, 0.03, true},
      {"short bearing ring", 0.005, 0.006, 0.06, 0.02, false},
      {"rod reach exactly 2.5 diameters", 0.125, 0.25, 0.625, 2.0, false},
      {"barrel reach exactly 2 diameters", 0.125, 0.25, 1.0, 1.0, false},
      {"not thinner: 0.92 exactly", 0.23, 0.25, 5.0, 5.0, false},
      {"zero child radius", 0.0, 0.25, 5.0, 5.0, false},
      {"negative parent radius", 0.1, -0.25, 5.0, 5.0, false},
      {"NaN child radius", std::nan(""), 0.25, 5.0, 5.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AssemblyPart child = part_with("rod", along_z(0.0, c.child_reach));
    // Starting the barrel at -1 shows that reach is a length and not the highest coordinate.
    const AssemblyPart parent = part_with("barrel", along_z(-1.0, -1.0 + c.parent_reach));
    EXPECT_EQ(detail::is_telescoping(z_cyl(c.child_r), z_cyl(c.parent_r), child, parent), c.expected);
  }
}

TEST(CoaxialPairTests, ServoDrivesStructural) {
  struct Case {
    const char* parent;
    const char* child;
    bool expected;
  };
  // Here the parent must be a servo and the child neither a servo part nor a fastener. The three
  // middle rows fail on the child's name, the last on the parent's.
  const Case cases[] = {{"Servo_MG996R", "Upper_Arm", true},
                        {"Servo_MG996R", "Servo_Horn", false},
                        {"Servo_MG996R", "Motor_Mount", false},
                        {"Servo_MG996R", "M3x8 screw", false},
                        {"Bracket", "Upper_Arm", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " -> " + c.child);
    // The vertices can be empty because this test reads only names.
    EXPECT_EQ(detail::servo_drives_structural(part_with(c.parent, {}), part_with(c.child, {})), c.expected);
  }
}

TEST(CoaxialPairTests, PressIsStructuralPivot) {
  struct Case {
    const char* name;
    double parent_v, child_v;
    std::optional<double> max_volume;
    const char* child_name;
    bool expected;
  };
  // With a largest volume of 1.0 the pair needs 0.02 together and each part 0.004. So 0.015 +
  // 0.005 just passes, 0.019 + 0.0039 fails on the child alone, and 0.01 + 0.009 fails on the sum.
  // A NaN volume gets past the <= 0 guard, but each >= against a NaN threshold is false.
  const Case cases[] = {
      {"two links", 0.015, 0.005, 1.0, "Link", true},
      {"child below its minimum", 0.019, 0.0039, 1.0, "Link", false},
      {"combined below the threshold", 0.01, 0.009, 1.0, "Link", false},
      {"child exactly at its minimum", 0.017, 0.004, 1.0, "Link", true},
      {"no assembly volume", 0.015, 0.005, std::nullopt, "Link", false},
      {"zero assembly volume", 0.015, 0.005, 0.0, "Link", false},
      {"fastener child", 0.015, 0.005, 1.0, "Dowel pin", false},
      {"NaN assembly volume", 0.015, 0.005, std::nan(""), "Link", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::press_is_structural_pivot(part_of_volume("Frame", c.parent_v),
                                                part_of_volume(c.child_name, c.child_v), c.max_volume),
              c.expected);
  }
  // The table's parent is always "Frame", so a fastener as the parent is checked here.
  EXPECT_FALSE(detail::press_is_structural_pivot(part_of_volume("Dowel pin", 0.015), part_of_volume("Link", 0.005),
                                                 1.0));
}

TEST(CoaxialPairTests, HasMatingShaft) {
  auto with = [](std::vector<CylinderFeature> cylinders) {
    models::BRepFeatures f;
    f.cylinders = std::move(cylinders);
    return f;
  };
  struct Case {
    const char* name;
    double child_r;
    std::vector<CylinderFeature> parent;
    bool expected;
  };
  // The difference is measured against the child's radius: |2.0 - 1.25| / 1.25 and |0.5 - 1.25| /
  // 1.25 are both 0.6, which the inclusive limit accepts. Around 0.01, a radius of 0.015 gives 0.5
  // and 0.017 gives 0.7. A zero child radius is replaced by 1e-9 to avoid dividing by zero, so a
  // 2e-9 parent is off by 1.0 and fails.
  const Case cases[] = {
      {"larger by exactly 0.6", 1.25, {z_cyl(2.0)}, true},
      {"smaller by exactly 0.6", 1.25, {z_cyl(0.5)}, true},
      {"0.015 around 0.01", 0.01, {z_cyl(0.015)}, true},
      {"0.017 around 0.01", 0.01, {z_cyl(0.017)}, false},
      {"equal radius 10 mm off the axis", 0.01, {z_cyl(0.01, Vec3(0.01, 0, 0))}, false},
      {"a later coaxial face qualifies", 0.01, {z_cyl(0.01, Vec3(0.01, 0, 0)), z_cyl(0.012)}, true},
      {"no cylinders", 0.01, {}, false},
      {"zero child radius, 1e-9 parent", 0.0, {z_cyl(1e-9)}, true},
      {"zero child radius, 2e-9 parent", 0.0, {z_cyl(2e-9)}, false},
      {"NaN child radius", std::nan(""), {z_cyl(0.01)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const models::BRepFeatures parent = with(c.parent);
    EXPECT_EQ(detail::has_mating_shaft(&parent, z_cyl(c.child_r)), c.expected);
  }
  EXPECT_FALSE(detail::has_mating_shaft(nullptr, z_cyl(0.01)));
}

constexpr double kDeg = std::numbers::pi / 180.0;

// Unit direction `deg` degrees from +Z, tilted towards +X.
Vec3 tilted(double deg) { return Vec3(std::sin(deg * kDeg), 0.0, std::cos(deg * kDeg)); }

CylinderFeature cyl(Vec3 origin, Vec3 dir, double area = 1.0) { return {origin, dir, 0.01, area}; }

TEST(CoaxialPairTests, CoaxialFamily) {
  const CylinderFeature seed = cyl(Vec3::Zero(), Vec3(0, 0, 1));
  // Opposite direction, length 2 and an origin further along the same line: none of these may keep
  // a face out of the family.
  const CylinderFeature reversed = cyl(Vec3(0, 0, 0.3), Vec3(0, 0, -2));
  const CylinderFeature off_line = cyl(Vec3(0.006, 0, 0), Vec3(0, 0, 1));
  // This face and the next have their origins on the seed's line, so only the tilt decides. 4.9
  // and 5.1 degrees bracket the limit.
  const CylinderFeature tilt_in = cyl(Vec3(0, 0, 0.1), tilted(4.9));
  const CylinderFeature tilt_out = cyl(Vec3(0, 0, 0.1), tilted(5.1));
  models::BRepFeatures features;
  features.cylinders = {reversed, seed, off_line, tilt_in, tilt_out};
  // The result follows the feature list, so the seed comes second here and callers cannot count on
  // finding it first.
  EXPECT_EQ(detail::coaxial_family(&features, seed), (std::vector<CylinderFeature>{reversed, seed, tilt_in}));
  EXPECT_EQ(detail::coaxial_family(nullptr, seed), std::vector<CylinderFeature>{seed});
  const models::BRepFeatures empty;
  EXPECT_EQ(detail::coaxial_family(&empty, seed), std::vector<CylinderFeature>{seed});
  models::BRepFeatures elsewhere;
  elsewhere.cylinders = {off_line};
  // The list has a face but none on the seed's line, so the seed is returned although the features
  // do not contain it.
  EXPECT_EQ(detail::coaxial_family(&elsewhere, seed), std::vector<CylinderFeature>{seed});
}

}  // namespace
}  // namespace vantorel::joints
