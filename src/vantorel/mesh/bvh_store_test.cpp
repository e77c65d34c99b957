/*
 * Runs one store of two boxes through concurrent first requests, drops and a rebuild, comparing
 * pointers, byte counts and query answers.
 */
#include "vantorel/mesh/bvh_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support/meshes.h"
#include "vantorel/util/parallel.h"

namespace vantorel::mesh {
namespace {

using models::Vec3;

// Built once however many threads ask, kept until dropped, and after a drop
// built again with the same answers while an earlier holder keeps its own.
TEST(BvhStore, BuildsOnceKeepsUntilDroppedAndRebuildsTheSame) {
  const std::vector<TriMesh> meshes = {test_support::box_mesh(Vec3(1, 1, 1), Vec3(0, 0, 0)),
                                       test_support::box_mesh(Vec3(1, 1, 1), Vec3(3, 0, 0))};
  BvhStore store(meshes);
  ASSERT_EQ(store.size(), 2u);
  std::vector<std::shared_ptr<const MeshBvh>> seen(64);
  util::parallel_for(seen.size(), [&](std::size_t k) { seen[k] = store.get(k % 2); });
  // Even requests ask for mesh 0 and odd ones for mesh 1; equal pointers mean one build each.
  for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], seen[k % 2]) << k;
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(store.held_bytes(), seen[0]->bytes() + seen[1]->bytes());

  const std::shared_ptr<const MeshBvh> held = store.get(1);
  store.drop(1);
  const std::shared_ptr<const MeshBvh> again = store.get(1);
  // `held` keeps the old tree alive, so the new one cannot reuse its address.
  EXPECT_NE(again, held);
  EXPECT_EQ(store.get(0), seen[0]);
  store.drop(0);
  // The second drop finds an empty slot and must not subtract the bytes again.
  store.drop(0);
  EXPECT_EQ(store.held_bytes(), again->bytes());
  struct Query {
    Vec3 point;
    bool inside;
  };
  // The second box spans 2.5 to 3.5 in x, so 3.4 is inside and 3.6 outside.
  for (const Query& q : {Query{Vec3(3, 0, 0), true}, Query{Vec3(3.4, 0.4, 0.2), true}, Query{Vec3(0, 0, 0), false},
                         Query{Vec3(3.6, 0, 0), false}}) {
    SCOPED_TRACE(q.point.transpose());
    EXPECT_EQ(held->contains(q.point), q.inside);
    EXPECT_EQ(again->contains(q.point), q.inside);
    EXPECT_EQ(again->closest_point(q.point).distance, held->closest_point(q.point).distance);
  }
}

}  // namespace
}  // namespace vantorel::mesh
