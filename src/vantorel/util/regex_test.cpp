#include "vantorel/util/regex.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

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

// A pattern runs interpreted at first and JIT-compiled once it has searched
// often; the answers must not change there, nor while threads that start
// together share it across that point (look-behind, Unicode classes and
// captures included).
TEST(Regex, AnswersStayTheSameAsAPatternGetsCompiledWhileThreadsShareIt) {
  const Regex size(R"((?<![a-z])(\d+)(mm|cm)\b)", Regex::kIgnoreCase);
  const struct {
    std::string subject;
    std::optional<std::string> number, unit;
  } cases[] = {{"M12mm bolt", "2", "mm"},  // the look-behind refuses the 1 after the M
               {"bolt 12 mm", std::nullopt, std::nullopt},
               {"rod_40CM", "40", "CM"},
               {"Gel\xC3\xA4nk 7mm", "7", "mm"}};
  EXPECT_FALSE(size.jit_compiled());
  std::vector<int> wrong(8, 0);
  std::latch start(static_cast<std::ptrdiff_t>(wrong.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 200; ++round) {
        for (const auto& c : cases) {
          const auto m = size.search(c.subject);
          const bool right = m ? (c.number && m->group(1) == c.number && m->group(2) == c.unit) : !c.number;
          if (!right) ++wrong[t];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
  EXPECT_TRUE(size.jit_compiled());
}

// The machine code backtracks on a small stack of its own: a long subject it
// cannot take is answered by the interpreter, as it was before the compile.
// Anchored matches never run as machine code, so they never compile it.
TEST(Regex, ALongSubjectIsAnsweredTheSameBeforeAndAfterTheCompile) {
  const Regex alternation("(a|b)*c");
  std::string ab;
  for (int i = 0; i < 4000; ++i) ab += "ab";
  const std::string subject = "x" + ab + "c";
  for (std::uint64_t round = 0; round < 2 * Regex::kJitAfterRuns; ++round) {
    const auto m = alternation.search(subject);
    ASSERT_TRUE(m) << round;
    EXPECT_EQ(m->begin, 1u);
    EXPECT_EQ(m->end, subject.size());
  }
  EXPECT_TRUE(alternation.jit_compiled());
  const Regex whole("[a-z]+");
  for (std::uint64_t round = 0; round < 2 * Regex::kJitAfterRuns; ++round) ASSERT_TRUE(whole.fullmatch("abc"));
  EXPECT_FALSE(whole.jit_compiled());
}

}  // namespace
}  // namespace vantorel::util
