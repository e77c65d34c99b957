/*
 * Pins which texts count as numbers and how doubles are written back. The reading table compares
 * whole optionals, so a refused text and a zero cannot pass for each other. Values that equality
 * cannot judge, NaN and the sign of zero, are checked outside that table.
 */
#include "vantorel/ros2/doctor/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::ros2::doctor {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DoctorNumbers, ReadsPlainDecimalsAndTheSpecialWordsOnly) {
  struct Case {
    std::string text;
    std::optional<double> value;  // nullopt: no number; NaN checked apart
  };
  const std::vector<Case> cases = {
      {"1", 1.0},           {" -2.5 ", -2.5},       {"+3", 3.0},         {".5", 0.5},
      {"5.", 5.0},          {"1e-3", 1e-3},         {"1E+3", 1e3},       {"\t7\n", 7.0},
      {"inf", kInf},        {"-Infinity", -kInf},   {"+INF", kInf},      {"1e999", kInf},
      {"-1e999", -kInf},    {"1e-999", 0.0},        {"0.000e5", 0.0},    {"", std::nullopt},
      {" ", std::nullopt},  {"1_0", std::nullopt},  {"nan(1)", std::nullopt}, {"0x10", std::nullopt},
      {"1,5", std::nullopt}, {"1e", std::nullopt},  {"e5", std::nullopt}, {".", std::nullopt},
      {"--1", std::nullopt}, {"1 2", std::nullopt}, {"infinit", std::nullopt}, {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(read_number(c.text), c.value);
  }
  // NaN is unequal to itself, so a table row expecting it would fail even on a right answer.
  for (const char* nan : {"nan", " NaN ", "-nan", "+NAN"}) {
    const std::optional<double> v = read_number(nan);
    ASSERT_TRUE(v) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
  EXPECT_EQ(number_or_zero("abc"), 0.0);
  // -0.0 == 0.0 holds, so only signbit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(*read_number("-0")));
}

TEST(DoctorNumbers, WritesNumberTextAndGeneralFormats) {
  struct Case {
    double x;
    std::string text, g6, g4;
  };
  // The general formats switch to an exponent once the decimal exponent reaches the precision:
  // 12345.6 has exponent 4, so six digits print it plainly and four give "1.235e+04".
  const std::vector<Case> cases = {
      {0.0, "0.0", "0", "0"},
      {10.0, "10.0", "10", "10"},
      {-1.0, "-1.0", "-1", "-1"},
      {1e-05, "1e-05", "1e-05", "1e-05"},
      {2.5e16, "2.5e+16", "2.5e+16", "2.5e+16"},
      {0.000123456789, "0.000123456789", "0.000123457", "0.0001235"},
      {1234567.0, "1234567.0", "1.23457e+06", "1.235e+06"},
      {12345.6, "12345.6", "12345.6", "1.235e+04"},
      {1.5e-7, "1.5e-07", "1.5e-07", "1.5e-07"},
      {-kInf, "-inf", "-inf", "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_text(c.x), c.text);
    EXPECT_EQ(g6(c.x), c.g6);
    EXPECT_EQ(g4(c.x), c.g4);
  }
  EXPECT_EQ(number_text(std::nan("")), "nan");
}

}  // namespace
}  // namespace vantorel::ros2::doctor
