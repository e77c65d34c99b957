#include "vantorel/util/disjoint_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vantorel::util {
namespace {

// Every set's representative is its lowest member, in whatever order the
// unions come; unite says whether it joined two sets.
TEST(DisjointSets, RepresentativeIsTheLowestMemberWhateverTheOrder) {
  const std::vector<std::vector<std::pair<int, int>>> orders = {
      {{4, 3}, {3, 1}, {6, 5}, {1, 4}},
      {{1, 3}, {5, 6}, {3, 4}, {4, 1}},
      {{6, 5}, {4, 1}, {3, 4}, {1, 3}},
  };
  for (const auto& unions : orders) {
    SCOPED_TRACE(testing::PrintToString(unions));
    DisjointSets<> sets(7);
    std::vector<bool> joined;
    for (const auto& [a, b] : unions) joined.push_back(sets.unite(a, b));
    EXPECT_EQ(std::count(joined.begin(), joined.end(), true), 3);
    EXPECT_FALSE(joined.back());  // the last union closes a loop in every order
    const std::vector<int> expected = {0, 1, 2, 1, 1, 5, 5};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(sets.find(i), expected[static_cast<std::size_t>(i)]) << i;
  }
}

TEST(DisjointSets, LongChainsStayCorrectOverUnsignedIndices) {
  constexpr std::size_t n = 10000;
  DisjointSets<std::size_t> sets(n);
  for (std::size_t i = n - 1; i > 0; --i) EXPECT_TRUE(sets.unite(i, i - 1));
  for (std::size_t i = 0; i < n; i += 997) EXPECT_EQ(sets.find(i), 0u);
  EXPECT_FALSE(sets.unite(n - 1, 0));
}

}  // namespace
}  // namespace vantorel::util
