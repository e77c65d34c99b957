/*
 * Pins the exact text of the number formatters, mostly through tables of value and expected
 * string. The cases sit where the forms differ: the switch to an exponent, the sign of zero,
 * residue beside a larger value, and the narrowing to float. A changed string here means changed
 * text in whatever is written through these functions.
 */
#include "vantorel/export/number_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

namespace vantorel::exporters {
namespace {

TEST(NumberText, NineDigitGeneralForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // The general form turns to an exponent below 1e-4 and once the exponent reaches the precision:
  // 123456789 still fits nine digits, 1234567890 does not. The sum 0.1 + 0.2 is not exactly 0.3 in
  // a double, but the difference lies beyond the ninth digit.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},          {3.0, "3"},       {1.0 / 3.0, "0.333333333"}, {2.0 / 3.0, "0.666666667"},
      {0.0001, "0.0001"},    {0.00001, "1e-05"}, {2.5e-7, "2.5e-07"},      {1e9, "1e+09"},
      {1e16, "1e+16"},       {0.1 + 0.2, "0.3"}, {0.0, "0"},               {-0.0, "-0"},
      {-1e16, "-1e+16"},     {-3.14159, "-3.14159"}, {2.7e-6, "2.7e-06"},  {123456789.0, "123456789"},
      {1234567890.0, "1.23456789e+09"}, {inf, "inf"}, {-inf, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& [value, text] : cases) {
    // Names the row in a failure message, since all rows share one assertion.
    SCOPED_TRACE(text);
    EXPECT_EQ(general9(value), text);
  }
}

TEST(NumberText, VectorsWriteZeroOfEitherSignAsZeroSingleValuesKeepTheSign) {
  EXPECT_EQ(vector_text(models::Vec3(-0.0, 0.0, -0.25)), "0 0 -0.25");
  EXPECT_EQ(vector_text(std::vector<double>{}), "");
  EXPECT_EQ(vector_text(std::vector<double>{0.1, -0.0, 0.05}), "0.1 0 0.05");
  // Negating the zero vector yields three negative zeros, so this checks that the sign is dropped
  // in poses too.
  EXPECT_EQ(pose_text(-models::Vec3::Zero()), "0 0 0 0 0 0");
  EXPECT_EQ(pose_text({0.1, 0.0, -0.25}, {0.0, 1.5707963, 0.0}), "0.1 0 -0.25 0 1.5707963 0");
  EXPECT_EQ(general9(-0.0), "-0");
}

// What sums and turns leave of a zero is written 0 at nine digits of what it
// stands beside (the largest component, a pose's metre or radian, an
// inertia's diagonal); a small value that is a value stays.
TEST(NumberText, ResidueBesideItsScaleIsWrittenZero) {
  // The limit is 5e-10 of the scale. Beside 1e-6 that is 5e-16, so 2e-15 stays and 2e-16 becomes
  // 0. A lone 3e-18 is its own scale and stays in a vector, but vanishes in a pose, where the unit
  // is 1. With scale 0 nothing is below the limit, so 1e-22 is kept.
  const std::pair<std::string, std::string> cases[] = {
      {vector_text(models::Vec3(2e-17, 1.0, 0.0)), "0 1 0"},
      {vector_text(models::Vec3(1e-6, 2e-15, 0.0)), "1e-06 2e-15 0"},
      {vector_text(models::Vec3(1e-6, 2e-16, 0.0)), "1e-06 0 0"},
      {vector_text(models::Vec3(3e-18, 0.0, 0.0)), "3e-18 0 0"},
      {pose_text({0.0, 0.0, 3.17710226e-18}), "0 0 0 0 0 0"},
      {pose_text({0.0, 0.0, -2e-9}, {1e-12, 0.0, 0.0}), "0 0 -2e-09 0 0 0"},
      {general9_beside(1.04690046e-22, 3.6e-6), "0"},
      {general9_beside(-2e-9, 3.6e-6), "-2e-09"},
      {general9_beside(-0.0, 1.0), "-0"},
      {general9_beside(1e-22, 0.0), "1e-22"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(text, expected);
  }
}

TEST(NumberText, ColoursAndWorldNumbers) {
  // 0.8 * 0.4 comes out slightly off 0.32 in binary; four digits hide that, so a computed shade
  // and a literal one give the same text.
  const std::pair<double, const char*> colours[] = {
      {0.32, "0.32"}, {0.8 * 0.4, "0.32"}, {0.2 * 0.4, "0.08"}, {1.0, "1"}, {0.123456, "0.1235"}, {0.00005, "5e-05"}};
  for (const auto& [value, text] : colours) {
    SCOPED_TRACE(text);
    EXPECT_EQ(general4(value), text);
  }
  EXPECT_EQ(general6_text(models::Vec3(0.0, 0.0, -9.81)), "0 0 -9.81");
  // 999999.5 rounds up to seven digits before the form is chosen, hence the exponent.
  const std::pair<double, const char*> world[] = {{2.0, "2"},           {0.1234567, "0.123457"}, {999999.5, "1e+06"},
                                                  {1234567.0, "1.23457e+06"}, {0.00001234, "1.234e-05"}, {-0.0, "-0"},
                                                  {2e-9, "2e-09"}};
  for (const auto& [value, text] : world) {
    SCOPED_TRACE(text);
    EXPECT_EQ(general6_text(std::vector<double>{value}), text);
  }
}

TEST(NumberText, ShortestFormsReadBackExactly) {
  // The value is narrowed to float first; the shortest text is then found among floats, which is
  // why 0.1 does not show the digits of its widened float.
  EXPECT_EQ(shortest_float(0.1), "0.1");
  EXPECT_EQ(shortest_float(1e-7), "1e-07");
  EXPECT_EQ(shortest_float(-90.0), "-90");
  EXPECT_EQ(shortest_double(0.1), "0.1");
  EXPECT_EQ(shortest_double(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(shortest_float(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(shortest_float(-std::numeric_limits<double>::infinity()), "-inf");
}

}  // namespace
}  // namespace vantorel::exporters
