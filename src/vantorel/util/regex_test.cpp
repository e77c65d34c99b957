#include "vantorel/util/regex.h"

#include <gtest/gtest.h>

namespace vantorel::util {
namespace {

TEST(Regex, UnicodeClassesAndCaseFolding) {
  const Regex word(R"(^\w+$)");
  EXPECT_TRUE(word.contains("Gel\xC3\xA4nk"));  // \w takes letters beyond ASCII
  const Regex nut(R"((?<![a-z])nut\b)", Regex::kIgnoreCase);
  EXPECT_TRUE(nut.contains("Hex NUT M3"));
  EXPECT_FALSE(nut.contains("walnut"));
  const Regex times(R"(M\d+(?:x|\x{00D7})\d+)");
  EXPECT_TRUE(times.contains("M3\xC3\x97" "8 screw"));
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(Regex, MatchFullmatchSearch) {
  const Regex r(R"(\d+)");
  EXPECT_FALSE(r.match("ab12"));
  EXPECT_TRUE(r.match("12ab"));
  EXPECT_FALSE(r.fullmatch("12ab"));
  EXPECT_TRUE(r.fullmatch("12"));
  const auto m = r.search("ab12cd");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), "12");
  EXPECT_EQ(m->begin, 2u);
  const Regex groups(R"((a)|(b))");
  const auto g = groups.search("b");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->group(1));
  EXPECT_EQ(g->group(2), "b");
}

TEST(Regex, SubAndSplitLikePython) {
  const Regex runs(R"([^a-z0-9]+)");
  EXPECT_EQ(runs.sub("_", "Left Arm--v2"), "_eft_rm_v2");
  const Regex star("x*");
  // Python: re.sub('x*', '-', 'abxd') == '-a-b--d-'
  EXPECT_EQ(star.sub("-", "abxd"), "-a-b--d-");
  EXPECT_EQ(Regex("\\d").sub([](const RegexMatch& m) { return "<" + m.str() + ">"; }, "a1b2", 1), "a<1>b2");
  EXPECT_EQ(Regex("[,;]").split("a,b;;c"), (std::vector<std::string>{"a", "b", "", "c"}));
}

}  // namespace
}  // namespace vantorel::util
