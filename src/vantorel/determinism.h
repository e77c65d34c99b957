#pragma once
// The sample seed: every random sampling on the conversion path seeds each of
// its calls from it, so converting the same file twice gives the same result.

#include <cstdint>
#include <string_view>

#include "vantorel/util/random.h"

namespace vantorel::determinism {

// Name of the environment variable that sets the seed.
inline constexpr const char* kSeedVariable = "VANTOREL_SEED";

// The seed: VANTOREL_SEED read once per process ("0" when unset) and fixed
// from then on. Throws std::invalid_argument quoting the text when it is not
// a base-10 integer; every call throws the same way.
std::int64_t sample_seed();

// A fresh generator seeded from the sample seed; throws as sample_seed does.
util::Rng sample_rng();

// Python's int(text): surrounding Unicode whitespace, one sign, decimal
// digits with single underscores between them. Throws std::invalid_argument
// ("invalid literal for int() with base 10: '<text>'"), or std::out_of_range
// when the value does not fit 64 bits.
std::int64_t parse_base10_int(std::string_view text);

}  // namespace vantorel::determinism

// The module at large (its place in the map, its rules and what it leans on):
//
// The sample seed (`VANTOREL_SEED`)
//
// Convention: Randomness: each sampling call makes its own `util::Rng` seeded from
// `determinism::sample_seed()` (`determinism::sample_rng()`); no process-wide generator. `Rng`
// converts draws to doubles and integers itself, so results do not depend on the standard
// library's distributions.
