#include "vantorel/util/pytext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "vantorel/util/json.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/json_streamed.h"

namespace vantorel::util {
using vantorel::Json;
namespace {

TEST(FloatRepr, MatchesPython) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},           {-0.0, "-0.0"},          {1.0, "1.0"},
      {0.1, "0.1"},           {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},       {0.0001, "0.0001"},      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"}, {123456789012345678.0, "1.2345678901234568e+17"},
      {1.5e-7, "1.5e-07"},    {-2.5, "-2.5"},          {1e100, "1e+100"},
      {5e-324, "5e-324"},     {12345.678, "12345.678"}, {9999999999999998.0, "9999999999999998.0"},
      {std::numeric_limits<double>::infinity(), "inf"}, {std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_repr(c.value), c.text);
  }
}

TEST(PyRound, HalfEvenOnTheExactValue) {
  struct Case {
    double value;
    int ndigits;
    double expected;
  };
  const Case cases[] = {
      {2.675, 2, 2.67},   {0.125, 2, 0.12},   {0.375, 2, 0.38}, {2.5, 0, 2.0},
      {3.5, 0, 4.0},      {-2.5, 0, -2.0},    {1.005, 2, 1.0},  {0.1 + 0.2, 6, 0.3},
      {1234.5, -2, 1200.0}, {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0}, {5000.0, -4, 0.0},
      {1e-20, 5, 0.0},    {123.456, 10, 123.456},
      {1e308, -309, 0.0}, {1.5, 400, 1.5},    {5e-324, 323, 0.0}, {5e-324, 324, 5e-324},
      {1e308, -308, 1e308}, {9.9e307, -307, 1e308}, {1.7e308, std::numeric_limits<int>::min(), 0.0},
      {1.7e308, std::numeric_limits<int>::max(), 1.7e308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(c.ndigits));
    EXPECT_EQ(py_round(c.value, c.ndigits), c.expected);
  }
  EXPECT_TRUE(std::signbit(py_round(-0.001, 2)));
  EXPECT_TRUE(std::isnan(py_round(std::nan(""), 2)));
  EXPECT_TRUE(std::signbit(py_round(-1e308, -309)));
}

// The few-places path against C's exact formatting, which rounds the exact
// value half to even as Python does: random values of every magnitude the
// path takes, and values placed exactly on and next to half-way points.
TEST(PyRound, FewPlacesAgreeWithExactFormatting) {
  const auto oracle = [](double x, int n) {
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", n, x);
    return std::strtod(text, nullptr);
  };
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 14), places(0, 8);
  for (int i = 0; i < 200000; ++i) {
    const int n = places(gen);
    const double x = std::ldexp(mantissa(gen), exponent(gen));
    const double got = py_round(x, n);
    ASSERT_EQ(got, oracle(x, n)) << std::setprecision(17) << x << " " << n;
    ASSERT_EQ(std::signbit(got), std::signbit(x)) << x;
  }
  for (int k = 0; k < 20000; ++k) {
    for (const int n : {0, 2, 4}) {
      const double half = (k + 0.5) / std::pow(10.0, n);
      for (const double x : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e9), -half}) {
        ASSERT_EQ(py_round(x, n), oracle(x, n)) << std::setprecision(17) << x << " " << n;
      }
    }
  }
}

TEST(PyRound, OverflowRaisesAsPythonDoes) {
  for (const auto& [value, ndigits] : {std::pair{1.797e308, -308}, std::pair{-1.797e308, -307},
                                       std::pair{std::numeric_limits<double>::max(), -299}}) {
    SCOPED_TRACE(std::to_string(ndigits));
    try {
      py_round(value, ndigits);
      ADD_FAILURE() << "no overflow";
    } catch (const std::overflow_error& e) {
      EXPECT_STREQ(e.what(), "rounded value too large to represent");
    }
  }
}

TEST(PyStrip, UnicodeWhitespace) {
  EXPECT_EQ(py_strip(" \t\n abc \r\x0b\x0c"), "abc");
  EXPECT_EQ(py_strip("\xC2\xA0" "abc" "\xE3\x80\x80"), "abc");  // NBSP, ideographic space
  EXPECT_EQ(py_strip("\x1c" "a b" "\x1f"), "a b");
  EXPECT_EQ(py_strip("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not space
  EXPECT_EQ(py_strip("\xff a \xff"), "\xff a \xff");
  EXPECT_EQ(py_lstrip("  a  "), "a  ");
  EXPECT_EQ(py_rstrip("  a  "), "  a");
  EXPECT_EQ(py_strip("   "), "");
}

TEST(PySplitlines, AllBreaks) {
  const auto lines = py_splitlines("a\nb\r\nc\rd\x0b" "e\x0c" "f\x1cg\xC2\x85h\xE2\x80\xA8i\xE2\x80\xA9j\n");
  const std::vector<std::string_view> expected = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(py_splitlines("x\n\ny"), (std::vector<std::string_view>{"x", "", "y"}));
  EXPECT_TRUE(py_splitlines("").empty());
  EXPECT_EQ(py_splitlines("\n"), (std::vector<std::string_view>{""}));
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
}

TEST(JsonDumps, MatchesPython) {
  Json doc = Json::object();
  doc["b"] = 1;
  doc["a"] = Json::array({1.0, 0.5, 1e-05, nullptr, true, "x"});
  doc["s"] = "caf\xC3\xA9 \"q\" \\ \n\t\x01 \xF0\x9F\x98\x80";
  doc["nan"] = std::nan("");
  doc["inf"] = -std::numeric_limits<double>::infinity();
  doc["e"] = Json::object();
  doc["l"] = Json::array();
  EXPECT_EQ(json_dumps(doc),
            "{\"b\": 1, \"a\": [1.0, 0.5, 1e-05, null, true, \"x\"], "
            "\"s\": \"caf\\u00e9 \\\"q\\\" \\\\ \\n\\t\\u0001 \\ud83d\\ude00\", \"nan\": NaN, "
            "\"inf\": -Infinity, \"e\": {}, \"l\": []}");
  Json small = Json::object();
  small["z"] = Json::array({1, 2});
  small["a"] = "\xC3\xA9";
  EXPECT_EQ(json_dumps(small, {.indent = 2, .sort_keys = true, .ensure_ascii = false}),
            "{\n  \"a\": \"\xC3\xA9\",\n  \"z\": [\n    1,\n    2\n  ]\n}");
  EXPECT_THROW(json_dumps(Json("\xff")), std::invalid_argument);
}


TEST(JsonLoads, ReadsBareNonFiniteNumbersButLeavesStringsAlone) {
  const nlohmann::ordered_json v =
      json_loads(R"({"a": NaN, "b": [Infinity, -Infinity, 1.5], "c": "NaN, -Infinity \" Infinity"})");
  EXPECT_TRUE(std::isnan(v["a"].get<double>()));
  EXPECT_EQ(v["b"][0].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["b"][1].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["b"][2].get<double>(), 1.5);
  EXPECT_EQ(v["c"].get<std::string>(), "NaN, -Infinity \" Infinity");
  EXPECT_TRUE(json_loads("[nan]", false).is_discarded());
  EXPECT_THROW(json_loads("{Infinity: 1}"), nlohmann::json::parse_error);
}

// Only the top level's named list is streamed: its items reach the callback
// one by one, in order, whole (a nested "robots" stays inside its item), and
// the rest of the document keeps the member as an empty list.
TEST(JsonLoads, StreamedItemsOfTheNamedListOnly) {
  struct Case {
    const char* text;
    const char* items;  // the streamed items as one list; "" when discarded
    const char* rest;
  };
  const Case cases[] = {
      {R"({"v": 1, "robots": [{"a": [1, {"robots": [2]}]}, 3, [4], NaN], "n": 2})",
       R"([{"a": [1, {"robots": [2]}]}, 3, [4], NaN])", R"({"v": 1, "robots": [], "n": 2})"},
      {R"({"robots": []})", "[]", R"({"robots": []})"},
      {R"({"robots": {"a": [1]}, "x": {"robots": [5]}})", "[]", R"({"robots": {"a": [1]}, "x": {"robots": [5]}})"},
      {R"([{"robots": [1]}])", "[]", R"([{"robots": [1]}])"},
      {R"({"robots": [1, 2)", "", ""},
  };
  for (const Case& c : cases) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    const nlohmann::ordered_json rest =
        json_loads_streamed(c.text, "robots", [&](nlohmann::ordered_json& item) { items.push_back(item); });
    if (*c.items == '\0') {
      EXPECT_TRUE(rest.is_discarded()) << c.text;
      continue;
    }
    EXPECT_EQ(json_dumps(items), c.items) << c.text;
    EXPECT_EQ(json_dumps(rest), c.rest) << c.text;
  }
  // The one reader's nesting bound holds for a streamed item too.
  const std::string deep = R"({"robots": [)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "]}";
  EXPECT_TRUE(json_loads_streamed(deep, "robots", [](nlohmann::ordered_json&) {}).is_discarded());
}

TEST(JsonLoads, ADocumentNestedDeeperThanTheCapIsRefusedNotRead) {
  // 600 kB of brackets: a damaged model file or request must be refused by
  // its reader, not end the process (a copy or a print of the parsed value
  // recursed that deep and overflowed the stack).
  constexpr int kDepth = 300000;
  const std::string text = std::string(kDepth, '[') + "NaN" + std::string(kDepth, ']');
  try {
    json_loads(text);
    ADD_FAILURE() << "read";
  } catch (const nlohmann::json::parse_error& error) {
    EXPECT_TRUE(is_too_deep(error));
  }
  // Up to the cap a document reads whole, its Python tokens too.
  const std::string capped = std::string(kMaxJsonDepth, '[') + "NaN" + std::string(kMaxJsonDepth, ']');
  const nlohmann::ordered_json v = json_loads(capped);
  const nlohmann::ordered_json* inner = &v;
  int depth = 0;
  for (; inner->is_array(); ++depth) inner = &inner->front();
  EXPECT_EQ(depth, kMaxJsonDepth);
  EXPECT_TRUE(std::isnan(inner->get<double>()));
}

}  // namespace
}  // namespace vantorel::util
