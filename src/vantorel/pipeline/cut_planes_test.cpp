/*
 * Checks the two directions between an axis slider and a cutting plane against one fixed box.
 * Resolving turns a request (axis and fraction t) into a point and normal, and enriching writes an
 * axis and t back beside a plane. Results are compared as JSON text, so key order and the
 * difference between 1 and 1.0 count too.
 */
#include "vantorel/pipeline/cut_planes.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

using mesh::Vec3;

// The box x 0..2, y -1..3, z 10..10 (flat along z).
mesh::Bounds box() { return {Vec3(0, -1, 10), Vec3(2, 3, 10)}; }

std::string text(const std::vector<Json>& planes) { return util::json_dumps(Json(planes)); }

TEST(ResolvePlanes, SliderTable) {
  struct Case {
    const char* request;
    const char* resolved;  // "" when the requested cut is dropped
  };
  // The slider runs linearly along its axis and the other coordinates stay at the box centre: y
  // with t 0.25 gives -1 + 0.25 * 4 = 0. An absent axis means x and an absent t means 0.5. Values
  // past 1 are not clamped, so x with t 1.5 lands at 3. A point without a normal is ignored, while
  // a full plane keeps its numbers and loses its label.
  const Case cases[] = {
      {R"({"axis": "Z"})", R"([{"point": [1.0, 1.0, 10.0], "normal": [0.0, 0.0, 1.0]}])"},
      {R"({"axis": "y", "t": 0.25})", R"([{"point": [1.0, 0.0, 10.0], "normal": [0.0, 1.0, 0.0]}])"},
      {R"({})", R"([{"point": [1.0, 1.0, 10.0], "normal": [1.0, 0.0, 0.0]}])"},
      {R"({"point": [5, 5, 5]})", R"([{"point": [1.0, 1.0, 10.0], "normal": [1.0, 0.0, 0.0]}])"},
      {R"({"axis": "x", "t": "0.75"})", R"([{"point": [1.5, 1.0, 10.0], "normal": [1.0, 0.0, 0.0]}])"},
      {R"({"axis": "x", "t": 1.5})", R"([{"point": [3.0, 1.0, 10.0], "normal": [1.0, 0.0, 0.0]}])"},
      {R"({"axis": "z", "t": 0.9})", R"([{"point": [1.0, 1.0, 10.0], "normal": [0.0, 0.0, 1.0]}])"},
      {R"({"point": [1, 2, 3], "normal": [0, 0, -2], "label": "cut"})", R"([{"point": [1, 2, 3], "normal": [0, 0, -2]}])"},
      {R"({"axis": "w"})", "[]"},
      {R"({"axis": 1})", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(text(resolve_planes({Json::parse(c.request)}, box())), c.resolved);
  }
  EXPECT_TRUE(resolve_planes({}, box()).empty());
  // One bad request fails the whole call, even after a good one. A null t is refused, unlike an
  // absent t.
  for (const char* bad : {R"({"t": "half"})", R"({"t": null})", R"(3)"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(resolve_planes({Json::parse(R"({"axis": "x"})"), Json::parse(bad)}, box()), std::invalid_argument);
  }
}

TEST(EnrichPlanes, SliderValuesBesideThePlane) {
  struct Case {
    const char* plane;
    const char* enriched;
  };
  // The axis is the one with the largest absolute normal component, and x wins ties and the zero
  // normal. Here t is clamped and rounded to four decimals: x = 3 gives 3 / 2 = 1.5, stored as
  // 1.0, and 0.123456 / 2 gives 0.0617. The flat z side gives 0.0, with no division by its zero
  // length.
  const Case cases[] = {
      {R"({"point": [1.0, 0.0, 10.0], "normal": [0.0, 1.0, 0.0]})",
       R"([{"point": [1.0, 0.0, 10.0], "normal": [0.0, 1.0, 0.0], "axis": "y", "t": 0.25}])"},
      {R"({"point": [0, 0, 0], "normal": [0.0, 0.0, -2.0]})",
       R"([{"point": [0, 0, 0], "normal": [0.0, 0.0, -2.0], "axis": "z", "t": 0.0}])"},
      {R"({"point": [3, 0, 0], "normal": [1, 1, 0], "axis": "q", "t": 9})",
       R"([{"point": [3, 0, 0], "normal": [1, 1, 0], "axis": "x", "t": 1.0}])"},
      {R"({"point": [-1, 0, 0], "normal": [0, 0, 0]})", R"([{"point": [-1, 0, 0], "normal": [0, 0, 0], "axis": "x", "t": 0.0}])"},
      {R"({"point": [0.123456, 0, 0], "normal": [1, 0, 0]})",
       R"([{"point": [0.123456, 0, 0], "normal": [1, 0, 0], "axis": "x", "t": 0.0617}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plane);
    EXPECT_EQ(text(enrich_planes({Json::parse(c.plane)}, box())), c.enriched);
  }
  EXPECT_THROW(enrich_planes({Json::parse(R"({"point": [0, 0, 0]})")}, box()), std::invalid_argument);
}

TEST(ResolvePlanes, ASliderComesBackFromItsPlane) {
  for (double t : {0.0, 0.125, 0.3333, 0.5, 1.0}) {
    // z is left out because the box has no extent there, so every t resolves to the same point and
    // cannot be recovered.
    for (const char* axis : {"x", "y"}) {
      SCOPED_TRACE(std::string(axis) + " " + std::to_string(t));
      const auto plane = enrich_planes(resolve_planes({Json{{"axis", axis}, {"t", t}}}, box()), box());
      ASSERT_EQ(plane.size(), 1u);
      EXPECT_EQ(plane[0]["axis"], axis);
      EXPECT_DOUBLE_EQ(plane[0]["t"].get<double>(), util::py_round(t, 4));
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
