#pragma once
// A generator that draws exactly what the Python interpreter's `random.Random`
// draws for the same integer seed: the 32-bit Mersenne Twister seeded by
// array from the seed's 32-bit words (std::mt19937's own seeding differs),
// 53-bit doubles from two words, integer draws by rejection over the bit
// length of the range, and weighted picks by bisection over the running sums.
// The synthetic robots are defined by these draws, so a seed gives the same
// robots here as there.

#include <array>
#include <cstdint>
#include <span>

namespace vantorel::synthetic {

class PyRandom {
 public:
  // Seeded as Python seeds from an int: by the words of |seed|, lowest first
  // (0 seeds with the single word 0).
  explicit PyRandom(std::int64_t seed);

  // One 32-bit output of the twister.
  std::uint32_t next_u32();

  // random(): uniform in [0, 1) with 53 random bits.
  double random();

  // getrandbits(k) for 0 <= k <= 64: words are consumed lowest first and the
  // last one keeps its top bits. Throws std::invalid_argument outside that.
  std::uint64_t getrandbits(int k);

  // _randbelow(n): uniform in [0, n) by drawing bit_length(n) bits until the
  // value falls below n. n = 0 returns 0 without drawing.
  std::uint64_t randbelow(std::uint64_t n);

  // randrange(start, stop): start + randbelow(stop - start); throws
  // std::invalid_argument "empty range for randrange(<start>, <stop>)" when
  // stop <= start.
  std::int64_t randrange(std::int64_t start, std::int64_t stop);

  // randint(a, b): both ends included.
  std::int64_t randint(std::int64_t a, std::int64_t b) { return randrange(a, b + 1); }

  // uniform(a, b): a + (b - a) * random().
  double uniform(double a, double b) { return a + (b - a) * random(); }

  // choice(seq) for a sequence of `size` items: the index it picks. Throws
  // std::invalid_argument for an empty sequence.
  std::size_t choice_index(std::size_t size);

  // choices(population, weights)[0]: the index of the pick. One random()
  // scaled by the total weight, then the first running sum (accumulated left
  // to right in doubles) that exceeds it, never past the last item. Throws
  // std::invalid_argument for no weights or a total that is not positive and
  // finite.
  std::size_t choices_index(std::span<const double> weights);

 private:
  static constexpr int kN = 624;
  void init_genrand(std::uint32_t s);
  void init_by_array(std::span<const std::uint32_t> key);
  void twist();

  std::array<std::uint32_t, kN> state_{};
  int index_ = kN;
};

}  // namespace vantorel::synthetic
