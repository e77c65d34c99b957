/*
 * Checks the seed parser against accepted and refused texts, then that the seed stays fixed within
 * the process and that generators built from it repeat their draws. The last test covers bounded
 * integer draws with a seed of its own.
 */
#include "vantorel/determinism.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/random.h"

namespace vantorel::determinism {
namespace {

TEST(SeedText, AcceptedAndRefused) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // "- 3" is refused because whitespace is stripped only around the whole text, not after the
  // sign.
  const Case cases[] = {{"0", 0},          {" 42 ", 42},     {"+7", 7},          {"-3", -3},
                        {"1_000", 1000},   {"\t9\n", 9},     {"", std::nullopt}, {"4.0", std::nullopt},
                        {"0x10", std::nullopt}, {"seed", std::nullopt}, {"+", std::nullopt},
                        {"1__0", std::nullopt}, {"_1", std::nullopt},   {"- 3", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value) {
      EXPECT_EQ(parse_base10_int(c.text), *c.value);
    } else {
      // Caught by hand so that the message, which quotes the unstripped text, can be compared too.
      try {
        parse_base10_int(c.text);
        FAIL() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), std::string("invalid literal for int() with base 10: '") + c.text + "'");
      }
    }
  }
  EXPECT_THROW(parse_base10_int("99999999999999999999"), std::out_of_range);
}

TEST(SampleSeed, FixedOnceRead) {
  const auto first = sample_seed();
  // The variable changes only after the first read, so the stored seed must win.
  test_support::ScopedEnv env(kSeedVariable, "12345");
  EXPECT_EQ(sample_seed(), first);
}

TEST(SampleRng, SameDrawsWhateverCameBetween) {
  auto draw = [] {
    util::Rng rng = sample_rng();
    std::vector<double> out;
    for (int i = 0; i < 5; ++i) out.push_back(rng.uniform());
    return out;
  };
  const auto a = draw();
  // Draws from an unrelated generator must not shift the sequence.
  util::Rng other(99);
  for (int i = 0; i < 17; ++i) other.uniform();
  EXPECT_EQ(draw(), a);
  for (double x : a) {
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
}

TEST(Rng, BelowIsInRangeAndCoversIt) {
  util::Rng rng(7);
  std::vector<int> seen(5, 0);
  for (int i = 0; i < 1000; ++i) {
    const auto v = rng.below(5);
    ASSERT_LT(v, 5u);
    ++seen[v];
  }
  // An even spread gives about 200 per value; 150 leaves room for chance.
  for (int count : seen) EXPECT_GT(count, 150);
}

}  // namespace
}  // namespace vantorel::determinism
