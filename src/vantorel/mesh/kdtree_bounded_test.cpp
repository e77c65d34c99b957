#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vantorel/mesh/kdtree.h"

namespace vantorel::mesh {
namespace {

TEST(KdTreeBounded, NearestCloserThanTheBoundOnly) {
  Points pts(4, 3);
  pts << 0, 0, 0, 1, 0, 0, 1, 0, 0, 5, 5, 5;
  const KdTree tree(pts);
  Points q(4, 3);
  q << 0.9, 0, 0,  // nearest is row 1 (ties with row 2 go to the lower index)
      3, 0, 0,     // 2 away: not closer than the bound 2
      2.9, 0, 0,   // 1.9 away
      20, 20, 20;  // nothing near
  const auto found = tree.nearest_batch(q, 2.0);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].index, 1);
  EXPECT_NEAR(found[0].distance, 0.1, 1e-15);
  EXPECT_EQ(found[1].index, -1);
  EXPECT_EQ(found[1].distance, std::numeric_limits<double>::infinity());
  EXPECT_EQ(found[2].index, 1);
  EXPECT_EQ(found[3].index, -1);
  // An infinite bound is the plain nearest query.
  const auto all = tree.nearest_batch(q, std::numeric_limits<double>::infinity());
  const auto plain = tree.nearest_batch(q);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].index, plain[i].index);
    EXPECT_EQ(all[i].distance, plain[i].distance);
  }
  // No bound at all finds nothing.
  EXPECT_EQ(tree.nearest_batch(q, 0.0)[0].index, -1);
}

TEST(KdTreeBounded, ListedRowsOnlyWithTheSameAnswers) {
  Points pts(5, 3);
  pts << 0, 0, 0, 1, 0, 0, 1, 0, 0, 5, 5, 5, 2, 2, 0;
  const KdTree tree(pts);
  Points q(5, 3);
  q << 0.9, 0, 0, 4.5, 5, 5, 2, 1.8, 0, 30, 0, 0, 1, 0.1, 0;
  const auto full = tree.nearest_batch(q, 3.0);
  // Any order and any subset: listed rows answer as in the full batch
  // (row 0 ties rows 1 and 2 and still takes the lower index), the rest
  // stay unanswered.
  const auto listed = tree.nearest_batch(q, 3.0, {4, 0, 2});
  ASSERT_EQ(listed.size(), 5u);
  for (const std::size_t r : {0u, 2u, 4u}) {
    EXPECT_EQ(listed[r].index, full[r].index) << r;
    EXPECT_EQ(listed[r].distance, full[r].distance) << r;
  }
  for (const std::size_t r : {1u, 3u}) {
    EXPECT_EQ(listed[r].index, -1) << r;
    EXPECT_EQ(listed[r].distance, std::numeric_limits<double>::infinity()) << r;
  }
  EXPECT_EQ(full[1].index, 3);
  EXPECT_EQ(listed[0].index, 1);
}

}  // namespace
}  // namespace vantorel::mesh
