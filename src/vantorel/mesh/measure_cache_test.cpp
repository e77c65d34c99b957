// The kept measures under many threads: each (kind, key) keeps its own
// value, whichever thread asks and whichever lock guards it, and the last
// scope's end lets every one go.

#include "vantorel/mesh/measure_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::mesh {
namespace {

// Keys that differ in their low bits, their high bits, or not at all, under
// two kinds that share a prefix: every way two slots can be told apart.
const std::vector<std::uint64_t> kKeys = {0, 1, 63, 64, 1ULL << 29, 1ULL << 47, ~0ULL, 0x9e3779b97f4a7c15ULL};
const std::vector<std::string> kKinds = {"test.cache.value", "test.cache.value.other"};

std::int64_t value_of(const std::string& kind, std::uint64_t key) {
  return static_cast<std::int64_t>(key % 1000003) * 10 + static_cast<std::int64_t>(kind.size());
}

TEST(MeasureCache, EveryThreadReadsTheValueKeptForItsKindAndKey) {
  const std::size_t before = kept_measure_count();
  std::atomic<int> computed = 0;
  {
    const MeasureScope scope;
    for (const auto& kind : kKinds) {
      for (const std::uint64_t key : kKeys) {
        shared_measure<std::int64_t>(kind, key, [&] {
          ++computed;
          return value_of(kind, key);
        });
      }
    }
    EXPECT_EQ(kept_measure_count(), before + kKinds.size() * kKeys.size());
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 200; ++round) {
          const auto& kind = kKinds[static_cast<std::size_t>(round + t) % kKinds.size()];
          const std::uint64_t key = kKeys[static_cast<std::size_t>(round * 3 + t) % kKeys.size()];
          const auto got = shared_measure<std::int64_t>(kind, key, [&] {
            ++computed;
            return std::int64_t{-1};
          });
          if (*got != value_of(kind, key)) ++wrong;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(computed.load(), static_cast<int>(kKinds.size() * kKeys.size()));
  }
  EXPECT_EQ(kept_measure_count(), before);
}

TEST(MeasureCache, KeepsUntilTheLastOfOverlappingScopesEnds) {
  const std::size_t before = kept_measure_count();
  auto outer = std::make_unique<MeasureScope>();
  {
    const MeasureScope inner;
    shared_measure<int>("test.cache.scoped", 7, [] { return 1; });
  }
  EXPECT_EQ(kept_measure_count(), before + 1);
  EXPECT_EQ(*shared_measure<int>("test.cache.scoped", 7, [] { return 2; }), 1);
  outer.reset();
  EXPECT_EQ(kept_measure_count(), before);
  // Outside every scope nothing is kept: each call computes.
  EXPECT_EQ(*shared_measure<int>("test.cache.scoped", 7, [] { return 3; }), 3);
  EXPECT_EQ(kept_measure_count(), before);
}

TEST(MeasureCache, AKeptFailureIsRaisedAgainWithoutComputingAgain) {
  const MeasureScope scope;
  int calls = 0;
  const auto failing = [&]() -> int {
    ++calls;
    throw std::runtime_error("no measure");
  };
  EXPECT_THROW(shared_measure<int>("test.cache.failing", 5, failing), std::runtime_error);
  EXPECT_THROW(shared_measure<int>("test.cache.failing", 5, failing), std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vantorel::mesh
