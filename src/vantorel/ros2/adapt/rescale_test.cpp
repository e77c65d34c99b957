/*
 * Checks the choice of scale factors with a table of JSON pairs, and the tree rescale by looking
 * for expected pieces in the serialised XML. The last test covers number formatting and inputs
 * that must throw, including what state the tree is left in after a throw.
 */
#include "vantorel/ros2/adapt/rescale.h"

#include <gtest/gtest.h>

#include "vantorel/xml/writer.h"

namespace vantorel::ros2::adapt {
namespace {

// The factors are compared as exact doubles, so a new row needs quotients that come out as
// precisely the number written.
TEST(ResolveScaleFactors, PicksTheFirstSourceThatCounts) {
  struct Case {
    const char* what;
    Json measured;
    Json target;
    Scale expected;
  };
  // Each row isolates one step of the fallback. With no measured wheelbase, a stated 0.5 is
  // ignored and length 2.0 over box side 0.5 gives 4; with a measured track, 0.5 over 0.2 gives
  // 2.5 and the width of 4.0 is never used. A measured zero behaves like a missing value.
  const Case cases[] = {
      {"nothing given", Json(), Json(), {1, 1, 1}},
      {"empty maps", Json::object(), Json::object(), {1, 1, 1}},
      {"height over the box", {{"bbox_m", {1.0, 0.6, 0.25}}}, {{"height_m", 0.5}}, {1, 1, 2}},
      {"wheelbase beats length",
       {{"wheelbase_m", 0.25}, {"bbox_m", {0.5, 0.4, 0.3}}},
       {{"wheelbase_m", 0.5}, {"length_m", 2.0}},
       {2, 1, 1}},
      {"a stated wheelbase never meets the box", {{"bbox_m", {0.5, 0.4, 0.3}}}, {{"wheelbase_m", 0.5}}, {1, 1, 1}},
      {"length when no wheelbase is measured",
       {{"bbox_m", {0.5, 0.4, 0.3}}},
       {{"wheelbase_m", 0.5}, {"length_m", 2.0}},
       {4, 1, 1}},
      {"track, then width",
       {{"track_m", 0.2}, {"bbox_m", {0.5, 0.4, 0.3}}},
       {{"track_m", 0.5}, {"width_m", 4.0}},
       {1, 2.5, 1}},
      {"width over the box", {{"bbox_m", {0.5, 0.4, 0.3}}}, {{"width_m", 0.8}}, {1, 2, 1}},
      {"zero z-extent", {{"bbox_m", {0.5, 0.4, 0.0}}}, {{"height_m", 0.5}}, {1, 1, 1}},
      {"zero measured wheelbase falls back", {{"wheelbase_m", 0.0}, {"bbox_m", {0.5, 0.4, 0.3}}},
       {{"wheelbase_m", 0.5}, {"length_m", 1.0}}, {2, 1, 1}},
      {"wheel radius changes nothing", {{"wheel_radius_m", 0.1}}, {{"wheel_radius_m", 0.3}}, {1, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_scale_factors(c.measured, c.target), c.expected) << c.what;
}

// Uneven factors make the averages visible: 1.5 for cylinder radii and 4/3 for spheres, while a
// cylinder's length follows z and stays. The axis and limit must come through unchanged.
TEST(RescaleUrdf, MultipliesOffsetsAndSizesPerAxis) {
  xml::Element root = xml::parse(R"(<robot><link name="a">
<visual><origin xyz="0.1 0.2 0.3" rpy="0 1 0"/><geometry><mesh filename="m.stl"/></geometry></visual>
<collision><origin rpy="1 0 0"/><geometry><cylinder radius="0.1" length="0.2"/></geometry></collision>
<collision><geometry><sphere radius="0.3"/></geometry></collision>
<collision><geometry><box/></geometry></collision>
<collision><geometry><cylinder length="1"/></geometry></collision>
<visual><geometry><mesh filename="n.stl" scale="0.001 0.001 0.001"/></geometry></visual>
</link><joint name="j"><origin xyz="1e-05 0 1234567"/><axis xyz="1 0 0"/><limit lower="-1" upper="1"/></joint></robot>)");
  const Scale factors{2, 1, 1};
  rescale_urdf(root, factors);
  const std::string text = xml::to_string(root);
  // The pieces depend on attribute order: an attribute that was missing is written after the
  // existing ones, as with the radius behind length="1". The joint's z offset has factor 1 and
  // still changes from 1234567 to 1.23457e+06, because each rewritten number is cut to six digits.
  for (const char* piece : {R"(<origin xyz="0.2 0.2 0.3" rpy="0 1 0" />)", R"(<origin rpy="1 0 0" />)",
                            R"(<mesh filename="m.stl" scale="2 1 1" />)", R"(<cylinder radius="0.15" length="0.2" />)",
                            R"(<sphere radius="0.4" />)", R"(<box size="0 0 0" />)", R"(<cylinder length="1" radius="0" />)",
                            R"(scale="0.002 0.001 0.001")", R"(<origin xyz="2e-05 0 1.23457e+06" />)",
                            R"(<axis xyz="1 0 0" />)", R"(<limit lower="-1" upper="1" />)"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
}

TEST(RescaleUrdf, NumbersAndRefusals) {
  // As a double, 0.1 * 3 is slightly more than 0.3; six digits hide the difference.
  const double values[] = {0.1 * 3, 0.00001, 1234567};
  EXPECT_EQ(numbers_text(values), "0.3 1e-05 1.23457e+06");
  // The first origin is valid and the second has two numbers, so a throw on the second shows
  // whether the first was already changed.
  xml::Element root = xml::parse(R"(<robot><origin xyz="1 2 3"/><origin xyz="1 2"/></robot>)");
  const double two[] = {2, 2};
  EXPECT_THROW(rescale_urdf(root, two), std::invalid_argument);
  EXPECT_EQ(*root.children[0].get("xyz"), "1 2 3");  // refused before anything moved
  const double three[] = {2, 1, 1};
  EXPECT_THROW(rescale_urdf(root, three), std::invalid_argument);
  EXPECT_EQ(*root.children[0].get("xyz"), "2 2 3");  // nothing rolled back
  xml::Element bad = xml::parse(R"(<robot><sphere radius="big"/></robot>)");
  EXPECT_THROW(rescale_urdf(bad, three), std::invalid_argument);
  // A missing radius counts as zero, but an empty one is refused.
  xml::Element empty = xml::parse(R"(<robot><cylinder radius="" length="1"/></robot>)");
  EXPECT_THROW(rescale_urdf(empty, three), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::ros2::adapt
