/*
 * Checks the k-d tree's answers against an exhaustive ranking of a random cloud, then on hand-made
 * sets where the expected rows can be worked out. Both sides order by distance and then by row, so
 * the tests compare exact indices. Each point array is a named local declared before its tree,
 * because the tree reads the array through a pointer for as long as it is queried.
 */
#include "vantorel/mesh/kdtree.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "vantorel/util/random.h"

namespace vantorel::mesh {
namespace {

Points random_points(Index n, std::uint64_t seed) {
  util::Rng rng(seed);
  Points p(n, 3);
  for (Index i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) p(i, k) = rng.uniform(-1.0, 1.0);
  }
  return p;
}

// Brute force: (distance, index) of every point, closest first, index on ties.
std::vector<std::pair<double, Index>> ranked(const Points& p, const Vec3& q) {
  std::vector<std::pair<double, Index>> out;
  for (Index i = 0; i < p.rows(); ++i) out.emplace_back((p.row(i).transpose() - q).norm(), i);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KdTree, AgreesWithBruteForce) {
  const Points points = random_points(2000, 1);
  const Points queries = random_points(50, 2);
  const KdTree tree(points);
  EXPECT_EQ(tree.size(), 2000);
  const std::vector<Neighbor> batch = tree.nearest_batch(queries);
  for (Index qi = 0; qi < queries.rows(); ++qi) {
    const Vec3 q = queries.row(qi).transpose();
    const auto truth = ranked(points, q);
    const Neighbor n = tree.nearest(q);
    EXPECT_EQ(n.index, truth[0].second);
    EXPECT_DOUBLE_EQ(n.distance, truth[0].first);
    EXPECT_EQ(batch[qi].index, n.index);
    const auto knn = tree.k_nearest(q, 7);
    ASSERT_EQ(knn.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(knn[i].index, truth[i].second);
    // Halfway between the 21st and 22nd distances, so ranks 0 to 20 fall inside and rounding in
    // the squared radius cannot change the count.
    const double r = 0.5 * (truth[20].first + truth[21].first);
    const auto ball = tree.within_radius(q, r);
    ASSERT_EQ(ball.size(), 21u);
    for (std::size_t i = 0; i < ball.size(); ++i) EXPECT_EQ(ball[i].index, truth[i].second);
  }
}

TEST(KdTree, BreaksTiesByLowerIndex) {
  // Many copies of the same points: every query has tied neighbours.
  Points points(400, 3);
  // Row i sits at x = i % 4, so x = 1 is shared by rows 1, 5, 9 and so on up to 397.
  for (Index i = 0; i < 400; ++i) points.row(i) << (i % 4), 0, 0;
  const KdTree tree(points);
  EXPECT_EQ(tree.nearest(Vec3(2.1, 0, 0)).index, 2);
  EXPECT_EQ(tree.nearest(Vec3(3.4, 0, 0)).index, 3);
  const auto knn = tree.k_nearest(Vec3(1, 0, 0), 3);
  ASSERT_EQ(knn.size(), 3u);
  EXPECT_EQ(knn[0].index, 1);
  EXPECT_EQ(knn[1].index, 5);
  EXPECT_EQ(knn[2].index, 9);
  // A point halfway between two others: the lower index wins.
  EXPECT_EQ(tree.nearest(Vec3(1.5, 0, 0)).index, 1);
}

TEST(KdTree, HandlesEmptyAndSmallInputs) {
  const Points none(0, 3);
  const KdTree empty(none);
  EXPECT_EQ(empty.size(), 0);
  EXPECT_EQ(empty.nearest(Vec3::Zero()).index, -1);
  EXPECT_TRUE(empty.k_nearest(Vec3::Zero(), 3).empty());
  EXPECT_TRUE(empty.within_radius(Vec3::Zero(), 1.0).empty());

  Points two(2, 3);
  two << 0, 0, 0, 1, 0, 0;
  KdTree tree(two);
  EXPECT_EQ(tree.k_nearest(Vec3::Zero(), 5).size(), 2u);
  // Zero must return before the search: a result set of capacity zero would count as full and read
  // the last of no hits.
  EXPECT_TRUE(tree.k_nearest(Vec3::Zero(), 0).empty());
  EXPECT_EQ(tree.within_radius(Vec3::Zero(), 1.0).size(), 2u);  // bound included
  // Rejected before squaring, since -1 squared would become a radius of 1 and match both points.
  EXPECT_TRUE(tree.within_radius(Vec3::Zero(), -1.0).empty());
  KdTree moved = std::move(tree);
  EXPECT_EQ(moved.nearest(Vec3(0.9, 0, 0)).index, 1);
}

}  // namespace
}  // namespace vantorel::mesh
