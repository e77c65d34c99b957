#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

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

// Every answer is the lowest index at the least distance under the bound,
// whatever the row before it found: on a lattice stored twice (every point
// has a twin of higher index, as a sample followed by its mesh's vertices
// has), with queries on points, edges and cell centres (many equal
// distances), far outside, and listed so that each row follows one whose
// answer is a twin.
TEST(KdTreeBounded, EachRowTheLowestOfItsNearestWhateverTheRowBefore) {
  constexpr int kSide = 6;
  Points pts(2 * kSide * kSide * kSide, 3);
  for (int copy = 0; copy < 2; ++copy) {
    for (int k = 0; k < kSide * kSide * kSide; ++k) {
      const Index row = copy * kSide * kSide * kSide + k;
      pts.row(row) << 0.1 * (k % kSide), 0.1 * ((k / kSide) % kSide), 0.1 * (k / (kSide * kSide));
    }
  }
  const KdTree tree(pts);
  std::vector<Vec3> at;
  for (int k = 0; k < 40; ++k) {
    const double x = 0.05 * (k % 11), y = 0.05 * ((k * 7) % 11), z = 0.05 * ((k * 3) % 11);
    at.emplace_back(x, y, z);
    at.emplace_back(x + 0.9, y, z);  // beyond the lattice, some past the bound
  }
  Points q(static_cast<Index>(at.size()), 3);
  for (std::size_t i = 0; i < at.size(); ++i) q.row(static_cast<Index>(i)) = at[i].transpose();
  std::vector<std::int32_t> rows;
  for (std::int32_t i = static_cast<std::int32_t>(at.size()) - 1; i >= 0; --i) rows.push_back(i);
  for (const double bound : {0.3, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bound);
    const auto found = tree.nearest_batch(q, bound, rows);
    for (Index i = 0; i < q.rows(); ++i) {
      SCOPED_TRACE(i);
      std::pair<double, Index> best{std::numeric_limits<double>::infinity(), -1};
      for (Index p = 0; p < pts.rows(); ++p) {
        double d2 = 0.0;
        for (Index d = 0; d < 3; ++d) d2 += (q(i, d) - pts(p, d)) * (q(i, d) - pts(p, d));
        best = std::min(best, std::pair{d2, p});
      }
      const bool inside = std::sqrt(best.first) < bound;
      EXPECT_EQ(found[static_cast<std::size_t>(i)].index, inside ? best.second : -1);
      EXPECT_EQ(found[static_cast<std::size_t>(i)].distance,
                inside ? std::sqrt(best.first) : std::numeric_limits<double>::infinity());
    }
  }
}

}  // namespace
}  // namespace vantorel::mesh
