/*
 * Checks segmentation_fragments mostly through replacements for its two injected steps, so the
 * budget, the failure paths and the filter are tested without a real convex decomposition.
 * FakeDecomposer notes the face count and settings it was handed and returns preset parts, while
 * the decimators wrap the real one or fail on purpose. The last test leaves both steps at their
 * defaults.
 */
#include "vantorel/collision/segmentation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::collision {
namespace {

using mesh::TriMesh;
using mesh::Vec3;

// A decomposer that records what it was given and returns `parts`.
struct FakeDecomposer {
  std::vector<TriMesh> parts;
  int calls = 0;
  mesh::Index faces_seen = -1;
  DecompositionSettings settings_seen{};
  // The returned function captures `this`, so the fake has to stay alive and in place while it is
  // in use. Copies of the function still write to the same fake, which is how a test reads the
  // records afterwards.
  Decomposer decomposer() {
    return [this](const TriMesh& m, const DecompositionSettings& s) {
      ++calls;
      faces_seen = m.num_faces();
      settings_seen = s;
      return parts;
    };
  }
};

TEST(SegmentationFragments, BudgetDecidesDecimationAndSettingsAreTheSharedSet) {
  // A budget exactly at the face count, then one below it.
  const TriMesh box = test_support::subdivided_box_mesh(Vec3(1, 1, 1), 12);
  for (const mesh::Index budget : {box.num_faces(), box.num_faces() - 1}) {
    SCOPED_TRACE(budget);
    // Stays -1 when the decimator is not called, as expected for the budget that equals the face
    // count.
    mesh::Index asked = -1;
    const Decimator spy = [&](const TriMesh& m, mesh::Index target) {
      asked = target;
      return quadric_decimation(m, target);
    };
    FakeDecomposer fake{{test_support::tetra_mesh()}};
    const auto fragments = segmentation_fragments(box, budget, spy, fake.decomposer());
    EXPECT_EQ(fragments.size(), 1u);
    EXPECT_EQ(asked, budget == box.num_faces() ? -1 : budget);
    EXPECT_LE(fake.faces_seen, budget);
    const DecompositionSettings& s = fake.settings_seen;
    EXPECT_EQ(s.threshold, 0.08);
    EXPECT_EQ(s.max_convex_hull, 24);
    EXPECT_EQ(s.preprocess_resolution, 30);
    EXPECT_EQ(s.mcts_iterations, 60);
    EXPECT_EQ(s.mcts_max_depth, 2);
    EXPECT_EQ(s.mcts_nodes, 12);
  }
  EXPECT_EQ(kSegmentationMaxFaces, 1500);
}

TEST(SegmentationFragments, FailedDecimationKeepsTheInput) {
  const TriMesh box = test_support::subdivided_box_mesh(Vec3(1, 1, 1), 2);  // 48 faces
  const std::vector<Decimator> failing = {
      [](const TriMesh&, mesh::Index) { return std::optional<TriMesh>{}; },
      [](const TriMesh&, mesh::Index) { return std::optional<TriMesh>{TriMesh{}}; },
      [](const TriMesh&, mesh::Index) -> std::optional<TriMesh> { throw std::runtime_error("no"); }};
  for (const Decimator& d : failing) {
    FakeDecomposer fake{{test_support::tetra_mesh()}};
    // 48 faces exceed the budget of 10, so the decimator is asked each time and its failure is
    // what sends the original on.
    segmentation_fragments(box, 10, d, fake.decomposer());
    EXPECT_EQ(fake.faces_seen, 48);
  }
}

TEST(SegmentationFragments, EmptyWhenTooSmallOrTheDecompositionFails) {
  FakeDecomposer fake{{test_support::tetra_mesh()}};
  TriMesh three_faces = test_support::tetra_mesh();
  // Keeps all four vertices, so only the face half of the size check can refuse this mesh.
  three_faces.faces.conservativeResize(3, 3);
  EXPECT_TRUE(segmentation_fragments(three_faces, 1500, quadric_decimation, fake.decomposer()).empty());
  EXPECT_TRUE(segmentation_fragments(test_support::lone_triangle(), 1500, quadric_decimation, fake.decomposer()).empty());
  // The fake would have returned a tetrahedron, so both empty results come from the size check
  // that runs before it.
  EXPECT_EQ(fake.calls, 0);
  const Decomposer failing = [](const TriMesh&, const DecompositionSettings&) -> std::vector<TriMesh> {
    throw mesh::MeshError("flat");
  };
  EXPECT_TRUE(segmentation_fragments(test_support::box_mesh(), 1500, quadric_decimation, failing).empty());
}

TEST(SegmentationFragments, PartsWithoutVerticesOrFacesAreLeftOut) {
  TriMesh no_faces = test_support::tetra_mesh();
  no_faces.faces.resize(0, 3);
  const TriMesh first = test_support::tetra_mesh(1.0);
  const TriMesh last = test_support::tetra_mesh(2.0);
  // `no_faces` still has vertices, so it is dropped for its faces alone. The outer two differ in
  // size, which shows that order is kept.
  FakeDecomposer fake{{first, TriMesh{}, no_faces, last}};
  const auto fragments = segmentation_fragments(test_support::box_mesh(), 1500, quadric_decimation, fake.decomposer());
  ASSERT_EQ(fragments.size(), 2u);
  EXPECT_TRUE(models::same_array(fragments[0].vertices, first.vertices));
  EXPECT_TRUE(models::same_array(fragments[1].vertices, last.vertices));
}

TEST(SegmentationFragments, RealDecompositionOfAFusedBracket) {
  const TriMesh bracket = test_support::l_bracket_mesh(0.1, 0.02, 0.03);
  const auto fragments = segmentation_fragments(bracket);
  EXPECT_GE(fragments.size(), 2u);
  EXPECT_LE(fragments.size(), 24u);
}

}  // namespace
}  // namespace vantorel::collision
