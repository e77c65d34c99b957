/*
 * Checks that the face fingerprint reacts to edits of its input, and that mesh references alias
 * stored arrays instead of copying them. The first test applies a table of edits, each to a fresh
 * copy of a box, and compares against the unedited value. The second compares data pointers, for a
 * list of meshes and for a part with and without faces.
 */
#include "vantorel/mesh/trimesh.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"

namespace vantorel::mesh {
namespace {

TEST(FacesFingerprint, EqualArraysAgreeAndAnyEditDiffers) {
  const TriMesh box = test_support::box_mesh();
  const std::uint64_t base = faces_fingerprint(box.faces, box.num_vertices());
  const Faces copy = box.faces;
  EXPECT_EQ(faces_fingerprint(copy, box.num_vertices()), base);

  struct Edit {
    const char* what;
    std::function<void(Faces&, Index&)> apply;
  };
  // The edited arrays need not be valid meshes: the fingerprint only hashes the words, so an index
  // may end up past the last vertex.
  const Edit edits[] = {
      {"one index changed", [](Faces& f, Index&) { f(5, 1) = f(5, 0); }},
      {"last index changed", [](Faces& f, Index&) { f(f.rows() - 1, 2) += 1; }},
      {"winding reversed", [](Faces& f, Index&) { f.row(0) = f.row(0).reverse().eval(); }},
      {"two faces swapped", [](Faces& f, Index&) { f.row(0).swap(f.row(1)); }},
      {"face dropped", [](Faces& f, Index&) { f.conservativeResize(f.rows() - 1, 3); }},
      {"vertex count", [](Faces&, Index& n) { n += 1; }},
      {"no faces", [](Faces& f, Index&) { f.resize(0, 3); }},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    // Starting again from the box keeps edits from adding up or cancelling each other.
    Faces f = box.faces;
    Index n = box.num_vertices();
    e.apply(f, n);
    EXPECT_NE(faces_fingerprint(f, n), base);
  }
}

// The references read the stored arrays themselves: no copy is made, and
// a part without faces reads as a mesh of none.
TEST(MeshRef, ReadsTheArraysWhereTheyAreStored) {
  const TriMesh box = test_support::box_mesh();
  const std::vector<TriMesh> owned = {box, box};
  // `list` holds references into `owned`, which therefore has to outlive it.
  const MeshRefs list(owned);
  ASSERT_EQ(list.size(), 2u);
  for (std::size_t i = 0; i < owned.size(); ++i) {
    EXPECT_EQ(list[i].vertices.data(), owned[i].vertices.data());
    EXPECT_EQ(list[i].faces.data(), owned[i].faces.data());
  }

  models::PartMesh part;
  part.vertices = box.vertices;
  part.faces = box.faces;
  const MeshRef with_faces = part_mesh_ref(part);
  EXPECT_EQ(with_faces.vertices.data(), part.vertices.data());
  EXPECT_EQ(with_faces.faces.data(), part.faces->data());
  EXPECT_EQ(with_faces.num_faces(), box.num_faces());
  EXPECT_TRUE(models::same_array(with_faces.copy().faces, box.faces));

  // This destroys the array that with_faces.faces refers to, so with_faces must not be read from
  // here on.
  part.faces.reset();
  const MeshRef without_faces = part_mesh_ref(part);
  EXPECT_EQ(without_faces.vertices.data(), part.vertices.data());
  EXPECT_EQ(without_faces.num_faces(), 0);
  EXPECT_EQ(without_faces.faces.cols(), 3);
  EXPECT_TRUE(without_faces.empty());
}

}  // namespace
}  // namespace vantorel::mesh
