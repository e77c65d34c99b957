#include "vantorel/util/gestalt.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::util {
namespace {

std::size_t matches(const std::string& a, const std::string& b) { return gestalt_matches(code_points(a), code_points(b)); }

TEST(Gestalt, MatchingCharactersOfWorkedExamples) {
  struct Case {
    std::string a, b;
    std::size_t m;
  };
  // Long texts: the second one of 200+ characters switches on the popularity
  // rule, which changes the count against the plain recursion.
  const auto repeat_to = [](const std::string& text, std::size_t length) {
    std::string out;
    while (out.size() < length) out += text;
    return out.substr(0, length);
  };
  const std::string fox = repeat_to(
      "the quick brown fox jumps over the lazy dog while the robot arm moves its shoulder elbow and wrist ", 260);
  const std::string dog = repeat_to(
      "a lazy dog sleeps under the robot arm, whose shoulder and elbow joints hold still; the wrist turns ", 240);
  ASSERT_EQ(fox.size(), 260u);
  ASSERT_EQ(dog.size(), 240u);
  std::string ab120, ab121, xab, yab, abq, qab;
  for (int i = 0; i < 120; ++i) ab120 += "ab";
  ab121 = ab120 + "ab";
  for (int i = 0; i < 70; ++i) xab += "xab", yab += "yab";
  for (int i = 0; i < 100; ++i) abq += "ab";
  qab = "q" + abq;
  abq += "q";
  const Case cases[] = {
      {"robot arm", "arm", 3},
      {"6-axis manipulator", "manipulator", 11},
      {"arm", "manipulator", 2},
      {"manipulator", "arm", 1},  // the tie-break is earliest in the first text
      {"robot", "arm", 1},
      {"", "", 0},
      {fox, dog, 62},
      {dog, fox, 36},
      {ab120, ab121, 240},  // no character may start a block, the empty block extends over all
      {xab, yab, 0},
      {abq, qab, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.substr(0, 20) + " | " + c.b.substr(0, 20));
    EXPECT_EQ(matches(c.a, c.b), c.m);
  }
}

TEST(Gestalt, RatioAndCodePoints) {
  EXPECT_DOUBLE_EQ(gestalt_ratio(U"", U""), 1.0);
  EXPECT_DOUBLE_EQ(gestalt_ratio(U"robot arm", U"arm"), 0.5);
  EXPECT_DOUBLE_EQ(gestalt_ratio(U"abc", U"xyz"), 0.0);
  // One character is one code point, not one byte.
  EXPECT_EQ(code_points("bras articulé"), U"bras articulé");
  EXPECT_DOUBLE_EQ(gestalt_ratio(code_points("é"), code_points("é")), 1.0);
}

}  // namespace
}  // namespace vantorel::util
