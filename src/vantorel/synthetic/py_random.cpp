/*
 * Reproduces Python's random draws from a 624-word twister state. The constructor turns the seed
 * into words and mixes them into the state; after that all draws come down to next_u32, which
 * calls twist to renew the state once its words are used up. How many words a call consumes is
 * part of its result: a double takes two and a rejection loop takes as many as it needs, so
 * adding, dropping or reordering a draw changes what follows.
 */
#include "vantorel/synthetic/py_random.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::synthetic {

PyRandom::PyRandom(std::int64_t seed) {
  // |seed| without overflow for the most negative value.
  std::uint64_t magnitude = seed < 0 ? 0 - static_cast<std::uint64_t>(seed) : static_cast<std::uint64_t>(seed);
  std::vector<std::uint32_t> key;
  // A 64-bit magnitude yields one or two words, lowest first. Since only the magnitude counts, 5
  // and -5 give the same sequence.
  while (magnitude != 0) {
    key.push_back(static_cast<std::uint32_t>(magnitude & 0xffffffffU));
    magnitude >>= 32;
  }
  if (key.empty()) key.push_back(0);
  init_by_array(key);
}

void PyRandom::init_genrand(std::uint32_t s) {
  state_[0] = s;
  for (int i = 1; i < kN; ++i) {
    const std::uint32_t prev = state_[static_cast<std::size_t>(i - 1)];
    state_[static_cast<std::size_t>(i)] = 1812433253U * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
  }
  index_ = kN;
}

void PyRandom::init_by_array(std::span<const std::uint32_t> key) {
  init_genrand(19650218U);
  const std::size_t key_length = key.size();
  std::size_t i = 1;
  std::size_t j = 0;
  auto& mt = state_;
  // At least 624 rounds, so each state word is reached however short the key; j wraps to reuse the
  // key's words.
  for (std::size_t k = std::max<std::size_t>(kN, key_length); k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= kN) {
      // Word 0 takes over the last word, so the chain through mt[i - 1] continues when i restarts
      // at 1.
      mt[0] = mt[kN - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (std::size_t k = kN - 1; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= kN) {
      mt[0] = mt[kN - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000U;  // a non-zero initial state is assured
  // Marks the words as used up, so the first draw twists before it reads anything.
  index_ = kN;
}

void PyRandom::twist() {
  constexpr int kM = 397;
  constexpr std::uint32_t kMatrixA = 0x9908b0dfU;
  constexpr std::uint32_t kUpper = 0x80000000U;
  constexpr std::uint32_t kLower = 0x7fffffffU;
  auto& mt = state_;
  for (int k = 0; k < kN; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const std::uint32_t y = (mt[kk] & kUpper) | (mt[(kk + 1) % kN] & kLower);
    // The update is in place and relies on it: from k = 227 on, the word 397 ahead wraps round to
    // one already renewed in this pass.
    mt[kk] = mt[(kk + kM) % kN] ^ (y >> 1) ^ ((y & 1U) != 0 ? kMatrixA : 0U);
  }
  index_ = 0;
}

std::uint32_t PyRandom::next_u32() {
  if (index_ >= kN) twist();
  std::uint32_t y = state_[static_cast<std::size_t>(index_++)];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  return y;
}

double PyRandom::random() {
  const std::uint32_t a = next_u32() >> 5;
  const std::uint32_t b = next_u32() >> 6;
  // 27 bits and 26 bits join into a whole number below 2^53, then are scaled by 2^-53, so 1.0 is
  // never reached.
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

std::uint64_t PyRandom::getrandbits(int k) {
  if (k < 0 || k > 64) throw std::invalid_argument("getrandbits takes 0 to 64 bits, not " + std::to_string(k));
  // Returning early consumes no word and avoids shifting a 32-bit value by 32, which is undefined.
  if (k == 0) return 0;
  if (k <= 32) return next_u32() >> (32 - k);
  const std::uint64_t low = next_u32();
  // For k = 40 the first word gives the low 32 bits and the second its top 8, after a shift by 24.
  const std::uint64_t high = next_u32() >> (64 - k);
  return low | (high << 32);
}

std::uint64_t PyRandom::randbelow(std::uint64_t n) {
  if (n == 0) return 0;
  // For n = 5 this is 3 bits, so 5, 6 and 7 are drawn again. A power of two takes one bit more
  // than its values need: n = 8 draws from 0 to 15.
  const int k = std::bit_width(n);
  std::uint64_t r = getrandbits(k);
  while (r >= n) r = getrandbits(k);
  return r;
}

std::int64_t PyRandom::randrange(std::int64_t start, std::int64_t stop) {
  if (stop <= start) {
    throw std::invalid_argument("empty range for randrange(" + std::to_string(start) + ", " + std::to_string(stop) +
                                ")");
  }
  // Unsigned subtraction gives the true width even where stop - start would overflow a signed
  // value; the sum below wraps back the same way, so start -3 with a draw of 5 gives 2.
  const std::uint64_t width = static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + randbelow(width));
}

std::size_t PyRandom::choice_index(std::size_t size) {
  if (size == 0) throw std::invalid_argument("cannot choose from an empty sequence");
  return static_cast<std::size_t>(randbelow(size));
}

std::size_t PyRandom::choices_index(std::span<const double> weights) {
  if (weights.empty()) throw std::invalid_argument("choices needs at least one weight");
  std::vector<double> running(weights.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) running[i] = (sum += weights[i]);
  const double total = running.back();
  // Written as a negation so that a NaN total is refused too.
  if (!(total > 0.0) || !std::isfinite(total)) {
    throw std::invalid_argument("choices needs a positive, finite total weight");
  }
  const double x = random() * total;
  // bisect_right over running[0 .. n-1), so the pick never passes the last item.
  const auto last = running.end() - 1;
  // Weights 1, 2, 1 run up to 1, 3, 4: x = 0.5 picks 0, x = 1 picks 1 because the sum must exceed
  // x, and x = 3.5 finds nothing in the searched part and falls to the last item.
  return static_cast<std::size_t>(std::upper_bound(running.begin(), last, x) - running.begin());
}

}  // namespace vantorel::synthetic
