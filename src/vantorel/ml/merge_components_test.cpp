#include "vantorel/ml/merge_components.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantorel::ml {
namespace {

using Edges = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(MergeComponents, JoinsFlaggedEdgesUnderTheRootOfTheSecondEnd) {
  struct Case {
    const char* name;
    std::int64_t n;
    Edges edges;
    std::vector<bool> mask;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"two pairs", 4, {{0, 1}, {1, 2}, {2, 3}}, {true, false, true}, {1, 1, 3, 3}},
      {"one chain", 3, {{0, 1}, {1, 2}}, {true, true}, {2, 2, 2}},
      {"nothing flagged", 3, {{0, 1}, {1, 2}}, {false, false}, {0, 1, 2}},
      {"no nodes", 0, {}, {}, {}},
      // Entries beyond the shorter list are ignored.
      {"mask shorter", 3, {{0, 1}, {1, 2}}, {true}, {1, 1, 2}},
      {"edges shorter", 3, {{0, 2}}, {true, true, true}, {2, 1, 2}},
      // A self edge and a repeated edge change nothing.
      {"self and repeated", 3, {{1, 1}, {0, 2}, {2, 0}}, {true, true, true}, {2, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_components(c.n, c.edges, c.mask), c.ids);
  }
}

TEST(MergeComponents, RefusesEndpointsOutsideTheNodes) {
  EXPECT_THROW(merge_components(2, {{0, 2}}, {true}), std::out_of_range);
  EXPECT_THROW(merge_components(2, {{-1, 0}}, {false}), std::out_of_range);
  EXPECT_THROW(merge_components(-1, {}, {}), std::invalid_argument);
  // An edge beyond the mask is not read, so it is not judged either.
  EXPECT_EQ(merge_components(2, {{0, 1}, {0, 9}}, {true}), (std::vector<std::int64_t>{1, 1}));
}

}  // namespace
}  // namespace vantorel::ml
