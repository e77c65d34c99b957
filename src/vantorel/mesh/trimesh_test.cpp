#include "vantorel/mesh/trimesh.h"

#include <functional>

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
    Faces f = box.faces;
    Index n = box.num_vertices();
    e.apply(f, n);
    EXPECT_NE(faces_fingerprint(f, n), base);
  }
}

}  // namespace
}  // namespace vantorel::mesh
