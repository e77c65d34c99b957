#include "vantorel/features/contact_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "vantorel/features/contact.h"

namespace vantorel::features {
namespace {

using models::Vec3;

TEST(ContactReading, FromSharedVolumeAndGap) {
  const double tol = 0.02;
  struct Case {
    int inside;
    double distance;
    ContactReading expected;
  };
  const std::vector<Case> cases = {
      {kJointMinInside, 0.0, ContactReading::kJoint},
      {kJointMinInside, tol, ContactReading::kJoint},  // shared volume wins over a coarse gap
      {kJointMinInside - 1, 0.0, ContactReading::kSeat},
      {0, kSeatMaxGapFraction * tol, ContactReading::kSeat},
      {0, 1.01 * kSeatMaxGapFraction * tol, ContactReading::kTouch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inside) + " inside, " + std::to_string(c.distance) + " m");
    EXPECT_EQ(reading_from(c.inside, c.distance, tol), c.expected);
  }
}

// A block with a pin sunk into it, a lid resting on it, and a cap held
// a few millimetres off its side: joint, seat, touch.
TEST(ContactReading, ThreeWaysOfMeetingReadFromTheMeshes) {
  const std::vector<mesh::TriMesh> meshes = {
      test_support::box_mesh(Vec3(0.4, 0.4, 0.4), Vec3(0, 0, 0)),         // block
      test_support::box_mesh(Vec3(0.05, 0.05, 0.3), Vec3(0, 0, -0.25)),   // pin, half inside the block
      test_support::box_mesh(Vec3(0.4, 0.4, 0.05), Vec3(0, 0, 0.2255)),   // lid 0.5 mm over the top face
      test_support::box_mesh(Vec3(0.05, 0.2, 0.2), Vec3(0.232, 0, 0)),    // cap 7 mm off the side
  };
  const double tol = kDefaultRelTol * bbox_diagonal(meshes);
  Graph graph = contact_graph(meshes, tol);
  ASSERT_TRUE(graph.has_edge(0, 1));
  ASSERT_TRUE(graph.has_edge(0, 2));
  ASSERT_TRUE(graph.has_edge(0, 3));
  // Read with BVHs of the call's own, then from a store a later stage keeps.
  mesh::BvhStore store(meshes);
  for (mesh::BvhStore* bvhs : {static_cast<mesh::BvhStore*>(nullptr), &store}) {
    SCOPED_TRACE(bvhs == nullptr ? "own BVHs" : "a store's BVHs");
    for (const auto& [key, data] : graph.edges()) graph.edge(key.first, key.second).reading = ContactReading::kTouch;
    read_contacts_by_shape(graph, meshes, tol, bvhs);
    EXPECT_EQ(graph.edge(0, 1).reading, ContactReading::kJoint);
    EXPECT_EQ(graph.edge(0, 2).reading, ContactReading::kSeat);
    EXPECT_EQ(graph.edge(0, 3).reading, ContactReading::kTouch);
  }
  // What the store keeps for later takes no more than the meshes themselves.
  std::size_t mesh_bytes = 0;
  for (const auto& m : meshes) mesh_bytes += sizeof(double) * m.vertices.size() + sizeof(mesh::Index) * m.faces.size();
  EXPECT_LE(store.held_bytes(), mesh_bytes);
}

}  // namespace
}  // namespace vantorel::features
