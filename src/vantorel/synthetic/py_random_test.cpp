// Golden draws made once with the interpreter's own random.Random on the same
// seeds; any difference in seeding, bit handling or rejection shows up here.

#include "vantorel/synthetic/py_random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vantorel::synthetic {
namespace {

// Most values come from a generator newly seeded with seed. The exceptions are the two single
// randrange values, which continue the stream of randrange_1000, and the four mixed fields, which
// continue one stream that opens with random[0].
struct Golden {
  std::int64_t seed;
  std::array<double, 3> random;
  // Widths 32 and 33 sit on either side of the generator's 32-bit output word, so the second needs
  // one more word than the first.
  std::array<std::uint64_t, 5> bits;  // getrandbits(1, 7, 32, 33, 64)
  std::array<std::int64_t, 8> randint_3_8;
  std::array<std::int64_t, 4> randrange_1000;
  std::int64_t randrange_5_6, randrange_m10_10;
  std::array<double, 3> uniform;  // uniform(0.05, 0.18)
  std::string_view choice_xyz;    // eight choice("xyz")
  // Indices found by placing random() among the running totals 0.5, 0.65, 0.75 and 1.0. For seed 0
  // it gives 0.844, 0.758 and 0.421, hence 3, 3, 0.
  std::array<std::size_t, 8> choices;  // weights (0.5, 0.15, 0.1, 0.25)
  std::int64_t mixed_randint;     // after one random(): randint(1, 2**40)
  std::uint64_t mixed_bits;       // then getrandbits(3)
  std::size_t mixed_choice;       // then choice(range(3))
  double mixed_random;            // then random()
};

const Golden kGoldens[] = {
    {0,
     {0.8444218515250481, 0.7579544029403025, 0.420571580830845},
     {1, 49, 3255389356U, 3823568514U, 4776171008201404212U},
     {6, 6, 3, 5, 7, 6, 6, 5},
     {864, 394, 776, 911},
     5,
     -9,
     {0.15977484069825626, 0.1485340723822393, 0.10467430550800985},
     "yyxyzyyy",
     {3, 3, 0, 0, 1, 0, 3, 0},
     87705687126,
     2,
     2,
     0.48592769656281265},
    {12345,
     {0.41661987254534116, 0.010169169457068361, 0.8252065092537432},
     {0, 93, 43676229U, 7817590892U, 5508932873585391847U},
     {6, 8, 3, 5, 5, 4, 5, 7},
     {426, 750, 10, 839},
     5,
     1,
     {0.10416058343089435, 0.05132199202941889, 0.15727684620298663},
     "yzxyyxyz",
     {0, 0, 3, 0, 0, 0, 1, 0},
     593537256021,
     4,
     1,
     0.1616878239293682},
};

TEST(PyRandom, ReproducesTheInterpretersDrawsForSeedsZeroAnd12345) {
  constexpr std::array<double, 4> kWeights = {0.5, 0.15, 0.1, 0.25};
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.seed);
    PyRandom r(g.seed);
    // The table's doubles carry enough digits to read back exactly, so there is no tolerance: one
    // wrong low bit fails.
    for (double expected : g.random) EXPECT_EQ(r.random(), expected);

    PyRandom bits(g.seed);
    const std::array<int, 5> widths = {1, 7, 32, 33, 64};
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_EQ(bits.getrandbits(widths[i]), g.bits[i]) << widths[i];

    PyRandom ints(g.seed);
    // Both ends are included. Six values need three bits, so a drawn 6 or 7 is thrown away and
    // drawn again, and a different rejection rule would shift the later values.
    for (std::int64_t expected : g.randint_3_8) EXPECT_EQ(ints.randint(3, 8), expected);

    PyRandom ranges(g.seed);
    for (std::int64_t expected : g.randrange_1000) EXPECT_EQ(ranges.randrange(0, 1000), expected);
    EXPECT_EQ(ranges.randrange(5, 6), g.randrange_5_6);
    EXPECT_EQ(ranges.randrange(-10, 10), g.randrange_m10_10);

    PyRandom uniforms(g.seed);
    for (double expected : g.uniform) EXPECT_EQ(uniforms.uniform(0.05, 0.18), expected);

    PyRandom letters(g.seed);
    constexpr std::string_view kXyz = "xyz";
    for (char expected : g.choice_xyz) EXPECT_EQ(kXyz[letters.choice_index(3)], expected);

    PyRandom weighted(g.seed);
    for (std::size_t expected : g.choices) EXPECT_EQ(weighted.choices_index(kWeights), expected);

    PyRandom mixed(g.seed);
    EXPECT_EQ(mixed.random(), g.random[0]);
    // The interleaved calls use different amounts of generator output: 2**40 values need 41 bits,
    // two words per try, while three bits need one. A wrong amount in one call shows in the calls
    // after it.
    EXPECT_EQ(mixed.randint(1, std::int64_t{1} << 40), g.mixed_randint);
    EXPECT_EQ(mixed.getrandbits(3), g.mixed_bits);
    EXPECT_EQ(mixed.choice_index(3), g.mixed_choice);
    EXPECT_EQ(mixed.random(), g.mixed_random);
  }
}

TEST(PyRandom, SeedsByMagnitudeAndByEveryWordOfLargeSeeds) {
  // The interpreter: Random(5) and Random(-5) both start 0.6229016948897019;
  // Random(2**40 + 7) starts 0.6137037779936511.
  EXPECT_EQ(PyRandom(5).random(), 0.6229016948897019);
  EXPECT_EQ(PyRandom(-5).random(), 0.6229016948897019);
  // This seed exceeds 32 bits: its low word is 7 and its high word 256, so seeding from the low
  // word alone would give the draws of seed 7.
  EXPECT_EQ(PyRandom((std::int64_t{1} << 40) + 7).random(), 0.6137037779936511);
}

TEST(PyRandom, RefusesEmptyRangesAndBadWeights) {
  PyRandom r(0);
  EXPECT_THROW(r.randrange(3, 3), std::invalid_argument);
  EXPECT_THROW(r.choice_index(0), std::invalid_argument);
  EXPECT_THROW(r.getrandbits(65), std::invalid_argument);
  EXPECT_THROW(r.choices_index(std::vector<double>{}), std::invalid_argument);
  EXPECT_THROW(r.choices_index(std::vector<double>{0.0, 0.0}), std::invalid_argument);
  // A count of zero is answered with 0 here, while choice_index(0) above throws, since an empty
  // sequence has no index to return.
  EXPECT_EQ(r.randbelow(0), 0U);
  EXPECT_EQ(r.getrandbits(0), 0U);
  // randbelow(1) draws one bit per try and always answers 0.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(r.randbelow(1), 0U);
}

}  // namespace
}  // namespace vantorel::synthetic
