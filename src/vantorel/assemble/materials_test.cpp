#include "vantorel/assemble/materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorel::assemble {
namespace {

TEST(MaterialFor, NamesAndClampedColours) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    models::Rgba in;
    std::string name;
    models::Rgba color;
  };
  const Case cases[] = {
      {{1.0, 0.0, 0.0, 1.0}, "mat_ff0000ff", {1.0, 0.0, 0.0, 1.0}},
      // Ties to even: 76.5 -> 76, 127.5 -> 128, 178.5 -> 178; 25.5 -> 26, 229.5 -> 230.
      {{0.3, 0.5, 0.7, 1.0}, "mat_4c80b2ff", {0.3, 0.5, 0.7, 1.0}},
      {{0.1, 0.9, 0.0, 1.0}, "mat_1ae600ff", {0.1, 0.9, 0.0, 1.0}},
      {{1.5, -0.2, 0.5, 0.25}, "mat_ff008040", {1.0, 0.0, 0.5, 0.25}},
      {{0.0, 0.0, 1.0, 0.0}, "mat_0000ff00", {0.0, 0.0, 1.0, 0.0}},
      {{nan, inf, -inf, 1.0}, "mat_ffff00ff", {1.0, 1.0, 0.0, 1.0}},
      {{0.501, 0.0, 0.0, 1.0}, "mat_800000ff", {0.501, 0.0, 0.0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = material_for("part", models::Rgba(c.in));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->name, c.name);
    EXPECT_EQ(m->color, engine::Color(c.color[0], c.color[1], c.color[2], c.color[3]));
  }
}

TEST(MaterialFor, LabelChangesNothingAndNoColourIsNoMaterial) {
  EXPECT_EQ(material_for("a", models::Rgba{0.2, 0.4, 0.6, 1.0}), material_for("b", models::Rgba{0.2, 0.4, 0.6, 1.0}));
  EXPECT_FALSE(material_for("a", std::optional<models::Rgba>{}).has_value());
}

}  // namespace
}  // namespace vantorel::assemble
