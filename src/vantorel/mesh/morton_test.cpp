#include "vantorel/mesh/morton.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vantorel/util/random.h"

namespace vantorel::mesh::detail {
namespace {

using Codes = std::vector<std::pair<std::uint64_t, std::int32_t>>;

// The sort of the query batches and of the trees' triangles gives the order
// comparisons give, ties (equal codes) in index order: codes drawn from few
// values so most tie, codes differing only in one byte (the passes it
// skips), the non-finite marker among them, and runs short enough to sort
// by comparisons.
TEST(Morton, SortCodesOrdersAsComparisonsDo) {
  util::Rng rng(11);
  struct Case {
    const char* name;
    std::size_t count;
    std::uint64_t (*draw)(util::Rng&);
  };
  const Case cases[] = {
      {"few values", 5000, [](util::Rng& r) { return std::uint64_t{0x1249249249249249} * r.below(8); }},
      {"one byte", 3000, [](util::Rng& r) { return std::uint64_t{0xABCD000000000000} | (r.below(256) << 24); }},
      {"wide", 4000,
       [](util::Rng& r) {
         return r.uniform() < 0.05 ? ~std::uint64_t{0} : r.next_u64() >> 1;
       }},
      {"short", 100, [](util::Rng& r) { return r.below(10); }},
      {"all equal", 1000, [](util::Rng&) { return std::uint64_t{42}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Codes codes(c.count);
    for (std::size_t i = 0; i < c.count; ++i) codes[i] = {c.draw(rng), static_cast<std::int32_t>(i)};
    Codes want = codes;
    std::sort(want.begin(), want.end());
    sort_codes(codes);
    EXPECT_EQ(codes, want);
  }
  Codes none;
  sort_codes(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vantorel::mesh::detail
