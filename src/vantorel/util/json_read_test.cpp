// The one JSON reader: nesting past the cap is refused before parsing (so
// the caller survives any depth), brackets inside strings do not count,
// Python's non-finite numbers read in its grammar only, and a refusal never
// quotes the document back whole.

#include "vantorel/util/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vantorel/util/pytext.h"

namespace vantorel::util {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonRead, NestingUpToTheCapReadsAndOneLevelMoreIsRefused) {
  EXPECT_EQ(parse_json(nested(kMaxJsonDepth)).size(), 1u);
  for (const std::string& text : {nested(kMaxJsonDepth + 1), nested(100000), nested(100000, '{', '}'),
                                  "{\"a\": " + nested(60000) + "}", std::string(200000, '[')}) {
    SCOPED_TRACE(text.substr(0, 12));
    for (const JsonGrammar grammar : {JsonGrammar::Strict, JsonGrammar::Python}) {
      try {
        parse_json(text, true, grammar);
        ADD_FAILURE() << "not refused";
      } catch (const nlohmann::json::parse_error& error) {
        EXPECT_TRUE(is_too_deep(error));
        EXPECT_NE(std::string(error.what()).find("nested deeper than 100 levels"), std::string::npos);
      }
      EXPECT_TRUE(parse_json(text, false, grammar).is_discarded());
    }
  }
  // The Python reader is the same bound.
  EXPECT_THROW(json_loads(nested(101)), nlohmann::json::parse_error);
}

TEST(JsonRead, BracketsInsideStringsDoNotCount) {
  const std::string brackets(5000, '[');
  const Json value = parse_json("{\"k\": \"" + brackets + "\\\"" + brackets + "\", \"n\": [[1]]}");
  EXPECT_EQ(value["k"].get<std::string>().size(), 10001u);
  EXPECT_EQ(value["n"][0][0], 1);
  EXPECT_EQ(json_depth_exceeded("[\"]]]]\"" + nested(3) + "]", 3), std::optional<std::size_t>(9));
  EXPECT_EQ(json_depth_exceeded(nested(3), 3), std::nullopt);
}

TEST(JsonRead, NumbersByGrammar) {
  struct Case {
    const char* text;
    double python;  // as json.loads reads it
    bool strict_ok;
  };
  const Case cases[] = {
      {"1e999", HUGE_VAL, false},   {"-1e999", -HUGE_VAL, false}, {"1e-999", 0.0, true},
      {"Infinity", HUGE_VAL, false}, {"-Infinity", -HUGE_VAL, false}, {"1.5e300", 1.5e300, true},
      {"1E+400", HUGE_VAL, false},   {"0.0000001e310", 1e303, true},  {"12", 12.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json python = parse_json(std::string("[") + c.text + "]", true, JsonGrammar::Python);
    EXPECT_DOUBLE_EQ(python[0].get<double>(), c.python);
    const Json strict = parse_json(std::string("[") + c.text + "]", false);
    EXPECT_EQ(!strict.is_discarded(), c.strict_ok);
  }
  EXPECT_TRUE(std::isnan(json_loads("[NaN]")[0].get<double>()));
  EXPECT_THROW(parse_json("[NaN]"), nlohmann::json::parse_error);
  // A string that reads like a number stays a string.
  EXPECT_EQ(json_loads("[\"1e999\", \"NaN\"]"), Json::array({"1e999", "NaN"}));
}

TEST(JsonRead, RefusalsAreClippedAndOneLine) {
  const std::string huge_token = "[\"" + std::string(1 << 20, 'x');  // an unterminated string of 1 MB
  const std::string overflow = "[" + std::string(2000, '9') + "e999]";
  for (const std::string& text : {huge_token, overflow, "{\"a\": tru" + std::string(500000, 'e') + "}"}) {
    for (const JsonGrammar grammar : {JsonGrammar::Strict, JsonGrammar::Python}) {
      try {
        parse_json(text, true, grammar);
        if (grammar == JsonGrammar::Python && text == overflow) continue;  // an infinity there
        ADD_FAILURE() << "not refused";
      } catch (const nlohmann::json::parse_error& error) {
        const std::string what = error.what();
        EXPECT_LT(what.size(), kMaxJsonMessageBytes + 120) << what.substr(0, 200);
        EXPECT_EQ(what.find('\n'), std::string::npos);
        EXPECT_FALSE(is_too_deep(error));
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::util
