/*
 * Tables for the number readers and the axis classifier, chosen around their limits: separators,
 * malformed tokens, overflow, and angles just inside and outside 5 degrees. NaN results are
 * checked apart from the tables, because NaN compares unequal to itself.
 */
#include "vantorel/corpus/values.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel::corpus {
namespace {

TEST(CorpusValues, FloatsTable) {
  struct Case {
    const char* text;  // nullptr: the attribute is missing
    std::vector<double> expected;
  };
  const double d = -7.0;  // a default that no case reads by accident
  // In "0x1 1f 1,5" the comma splits the last part into 1 and 5, and the 5 is dropped as a fourth
  // value. An empty place between commas is no value, so "1,,2" gives two.
  const Case cases[] = {
      {nullptr, {d, d, d}},      {"", {d, d, d}},         {" \t\n", {d, d, d}},       {"1,2,3", {1, 2, 3}},
      {"1, 2", {1, 2, d}},       {"1,,2", {1, 2, d}},     {"1 abc 3", {1, d, 3}},     {"1 2 3 4", {1, 2, 3}},
      {"1e3 1_000 -.5", {1000, 1000, -0.5}},              {"+1. 1__0 1_", {1, d, d}}, {"0x1 1f 1,5", {d, d, 1}},
      {"--1 1e 1e+2", {d, d, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "<absent>" : c.text);
    const std::string text = c.text == nullptr ? "" : c.text;
    EXPECT_EQ(floats(c.text == nullptr ? nullptr : &text, 3, d), c.expected);
  }
  const std::string with_nan = "1 nan 2";
  EXPECT_TRUE(std::isnan(floats(&with_nan, 3)[1]));
}

TEST(CorpusValues, FoptTable) {
  EXPECT_EQ(fopt(nullptr), std::nullopt);
  struct Case {
    std::string text;
    std::optional<double> expected;
  };
  // A comma is not a separator here, so "1,5" is unreadable as a whole. Overflow gives infinity
  // and underflow gives 0.0; neither counts as absent.
  const Case cases[] = {
      {"", std::nullopt},         {"  2.5 ", 2.5},
      {"1,5", std::nullopt},      {"inf", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},            {"3kg", std::nullopt},
      {"1_0.2_5", 10.25},         {"_1", std::nullopt},
      {".", std::nullopt},        {"5.", 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fopt(&c.text), c.expected);
  }
  const std::string nan_text = " NaN ";
  EXPECT_TRUE(std::isnan(*fopt(&nan_text)));
}

TEST(CorpusValues, CanonAxisTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The axis (tan(a), 0, 1) lies at angle a from +Z, so these two values fall on either side of
  // the 5 degree limit.
  const double at_499 = std::tan(4.99 * M_PI / 180.0);
  const double at_501 = std::tan(5.01 * M_PI / 180.0);
  struct Case {
    std::vector<double> axis;
    std::string name;
    double deviation;
  };
  // For 1e200 the square overflows, the norm is infinite and each quotient is 0, hence 90 degrees.
  // An axis of length 1e-9 is no longer "zero", as that limit is exclusive.
  const Case cases[] = {
      {{0, 0, 1}, "+Z", 0.0},
      {{0, 0, -3}, "-Z", 0.0},
      {{2, 0, 0}, "+X", 0.0},
      {{0.05, 0, 1}, "+Z", std::atan(0.05) * 180.0 / M_PI},
      {{at_499, 0, 1}, "+Z", 4.99},
      {{at_501, 0, 1}, "other", 5.01},
      {{1, 1, 0}, "other", 45.0},
      {{1, 1, 1}, "other", std::acos(1.0 / std::sqrt(3.0)) * 180.0 / M_PI},
      {{0, 0, 0}, "zero", 0.0},
      {{1e-10, 0, 0}, "zero", 0.0},
      {{}, "zero", 0.0},
      {{1e-9, 0, 0}, "+X", 0.0},
      {{1, 0}, "+X", 0.0},
      {{0, 0, 1, 1}, "other", 45.0},
      {{nan, 0, 1}, "other", 180.0},
      {{0, inf, 0}, "other", 180.0},
      {{1e200, 0, 0}, "other", 90.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.axis));
    const auto [name, deviation] = canon_axis(c.axis);
    EXPECT_EQ(name, c.name);
    EXPECT_NEAR(deviation, c.deviation, 1e-9);
  }
  // (1, 1, 0): the same double as Python's degrees(acos(1 / sqrt(2))).
  const std::vector<double> diagonal{1, 1, 0};
  EXPECT_EQ(canon_axis(diagonal).second, 45.00000000000001);
}

}  // namespace
}  // namespace vantorel::corpus
