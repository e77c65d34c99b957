/*
 * Maps a draw in [0, high - low) onto [low, high); the unsigned cast relies on high exceeding low.
 */
#include "vantorel/synthetic/draws.h"

namespace vantorel::synthetic {

std::int64_t SeededDraws::integers(std::int64_t low, std::int64_t high) {
  return low + static_cast<std::int64_t>(rng_.below(static_cast<std::uint64_t>(high - low)));
}

}  // namespace vantorel::synthetic
