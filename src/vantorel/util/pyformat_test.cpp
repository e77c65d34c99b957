/*
 * Checks the formatting and parsing functions against literal Python spellings and values, mostly
 * in tables with one loop per table. The tests share no fixture or state, so a row can be added or
 * removed on its own. Each loop streams its input or value, so a failure names the row.
 */
#include "vantorel/util/pyformat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel::util {
namespace {

TEST(PyFormat, ReprOfValues) {
  const std::pair<Json, const char*> cases[] = {
      {Json::parse(R"({"movable": 6, "revolute": 6, "continuous": 0, "prismatic": 0})"),
       "{'movable': 6, 'revolute': 6, 'continuous': 0, 'prismatic': 0}"},
      {Json::parse(R"({"a": [1.0, null, true, "x"], "b": {}})"), "{'a': [1.0, None, True, 'x'], 'b': {}}"},
      {Json(0.1), "0.1"},
      {Json(1e-5), "1e-05"},
      {Json("it's"), "\"it's\""},
      {Json("both ' and \""), "'both \\' and \"'"},
      {Json("tab\there\nnl\x01\u00e9\u2028"), "'tab\\there\\nnl\\x01\u00e9\\u2028'"},
      {Json::array(), "[]"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(py_repr(value), text) << value.dump();
  EXPECT_EQ(py_str(Json("plain")), "plain");
  // The byte 0xff is not valid UTF-8, so it takes the failed-decode branch and comes out as a
  // surrogate escape.
  EXPECT_EQ(py_repr_str(std::string("a\xff")), "'a\\udcff'");
}

TEST(PyFormat, FixedAndGeneralNumbers) {
  // 2.675 is stored slightly below its decimal spelling and so gives "2.67", whereas 0.125, 12.5
  // and 37.5 are exact ties and go to the even digit: 0.12, 12 and 38.
  const std::tuple<double, int, bool, const char*> cases[] = {
      {1.0, 2, true, "+1.00"},      {-0.5, 2, true, "-0.50"},  {-0.001, 2, true, "-0.00"},
      {-0.0, 2, true, "-0.00"},     {0.004, 2, true, "+0.00"}, {-0.004, 2, true, "-0.00"},
      {2.675, 2, false, "2.67"},    {0.125, 2, false, "0.12"}, {12.5, 0, false, "12"},
      {37.5, 0, false, "38"},       {100.0 / 3.0, 0, false, "33"},
      {NAN, 2, true, "+nan"},       {-INFINITY, 2, false, "-inf"},
  };
  for (const auto& [x, decimals, plus, text] : cases) EXPECT_EQ(format_fixed(x, decimals, plus), text) << x;
  EXPECT_EQ(format_general(0.85), "0.85");
  EXPECT_EQ(format_general(1.0), "1");
  EXPECT_EQ(format_general(0.9), "0.9");
  EXPECT_EQ(format_general(1e-5), "1e-05");
  // The decimal exponent 6 is not below the default of six significant digits, so the exponent
  // form is used.
  EXPECT_EQ(format_general(1234567.0), "1.23457e+06");
}

TEST(PyFormat, PaddingCountsCodePoints) {
  // The text is three code points but five UTF-8 bytes; counting bytes would add no blanks at
  // width 5.
  EXPECT_EQ(ljust("\u00e9t\u00e9", 5), "\u00e9t\u00e9  ");
  EXPECT_EQ(rjust("7", 4), "   7");
  EXPECT_EQ(ljust("longer than width", 4), "longer than width");
}

TEST(PyFormat, NumbersAsPythonReadsThem) {
  // The non-ASCII rows are Arabic-Indic one and two, and a mathematical zero that directly follows
  // another set of ten digits, so it comes out right only if digit_value takes the remainder by
  // ten.
  const std::pair<const char*, std::optional<std::int64_t>> ints[] = {
      {"42", 42},       {" -7\n", -7},   {"+3", 3},           {"1_000", 1000},   {"\u0661\u0662", 12},
      {"\U0001D7D8", 0}, {"1__0", std::nullopt}, {"_1", std::nullopt}, {"1_", std::nullopt}, {"2.5", std::nullopt},
      {"0x10", std::nullopt}, {"", std::nullopt}, {"- 1", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, value] : ints) EXPECT_EQ(parse_py_int(text), value) << text;
  const std::pair<const char*, std::optional<double>> reals[] = {
      {"0.05", 0.05}, {"7", 7.0}, {".5", 0.5}, {"5.", 5.0}, {"-1e-3", -0.001}, {"1_0.2_5", 10.25},
      {"1e400", INFINITY}, {"-inf", -INFINITY}, {"InFiNiTy", INFINITY}, {"1e-400", 0.0},
      {"abc", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt}, {"nan(1)", std::nullopt},
      {"0x1p3", std::nullopt}, {"1.5.2", std::nullopt},
  };
  for (const auto& [text, value] : reals) EXPECT_EQ(parse_py_float(text), value) << text;
  // Tested apart from the table because NaN never compares equal, not even to itself.
  EXPECT_TRUE(std::isnan(*parse_py_float(" NaN ")));
  // Out of a double's range by its digits rather than by its exponent's sign:
  // the size of the number decides between zero and infinity.
  const std::string zeros(400, '0');
  // "1", 400 zeros and "e-10" is 10 to the 390th, infinite despite its negative exponent. "0.00",
  // 400 zeros and "5e+10" has its first digit at power -403, and adding 10 leaves -393, hence
  // zero.
  const std::pair<std::string, double> beyond[] = {
      {"0." + zeros + "1", 0.0},         {"-0." + zeros + "1", -0.0},         {"1" + zeros + "e-10", INFINITY},
      {"0." + zeros + "1e-5", 0.0},      {"0.00" + zeros + "5e+10", 0.0},    {"1" + zeros, INFINITY},
      {"1e99999999999999999999", INFINITY}, {"1e-99999999999999999999", 0.0},
  };
  for (const auto& [text, value] : beyond) {
    const auto parsed = parse_py_float(text);
    // Has to be an ASSERT, as the lines after it dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, value) << text;
    // Equality treats 0.0 and -0.0 as the same, so only the sign bit shows that "-0.000...1" kept
    // its minus.
    EXPECT_EQ(std::signbit(*parsed), std::signbit(value)) << text;
  }
}

}  // namespace
}  // namespace vantorel::util
