#pragma once
// A small seeded generator for samplers. Each sampling call makes its own
// Rng from the seed its caller gives (the sample seed through
// determinism::sample_rng), so what it draws depends on its inputs alone
// and never on other calls or threads. The engine is mt19937_64 (its output is
// fixed by the C++ standard); the conversion to doubles and integers is ours,
// so results do not depend on the standard library's distributions.

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>

namespace vantorel::util {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}

  std::uint64_t next_u64() { return engine_(); }

  // Uniform in [0, 1): the top 53 bits of one draw.
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

  // Uniform in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

  // Uniform integer in [0, n), unbiased (rejection on the top of the range).
  // n must be > 0.
  std::uint64_t below(std::uint64_t n);

  // Standard normal by the Box-Muller transform (one value per two draws).
  double normal();

  // Fisher-Yates from the back: position i - 1 swaps with one drawn below i.
  template <typename Sequence>
  void shuffle(Sequence& items) {
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace vantorel::util
