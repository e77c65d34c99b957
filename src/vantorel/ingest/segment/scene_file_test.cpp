#include "vantorel/ingest/segment/scene_file.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest::segment {
namespace {

namespace fs = std::filesystem;
using mesh::TriMesh;
using mesh::Vec3;
using test_support::make_part;

TEST(WriteParts, NamesAndTrianglesComeBackAsThePartsUnsplit) {
  test_support::TempDir dir;
  // The arm is two disjoint shells: the file keeps it one part.
  const TriMesh two_shells =
      mesh::concatenate(std::vector<TriMesh>{test_support::box_mesh(), test_support::box_mesh(Vec3::Ones(), Vec3(3, 0, 0))});
  const std::vector<models::AssemblyPart> parts = {
      make_part("base", test_support::box_mesh(Vec3(0.1234567, 2, 3), Vec3(0.3, 0.7, 0.11))),
      make_part("arm", two_shells), make_part("gripper", test_support::cylinder_mesh(0.2, 1.0, 16))};
  const fs::path path = dir.path() / "deep" / "er" / "robot.confirmed.glb";
  EXPECT_EQ(write_parts_as_scene(parts, path), path);
  // Written twice, replaced.
  write_parts_as_scene(parts, path);

  const auto loaded = load_assembly(path);
  ASSERT_EQ(loaded.size(), 3u);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].mesh.name);
    EXPECT_EQ(loaded[i].mesh.name, parts[i].mesh.name);
    ASSERT_EQ(loaded[i].mesh.faces->rows(), parts[i].mesh.faces->rows());
    // Positions travel at glTF's 32-bit precision, triangle by triangle.
    for (mesh::Index f = 0; f < parts[i].mesh.faces->rows(); ++f) {
      for (int k = 0; k < 3; ++k) {
        const Vec3 a = parts[i].mesh.vertices.row((*parts[i].mesh.faces)(f, k));
        const Vec3 b = loaded[i].mesh.vertices.row((*loaded[i].mesh.faces)(f, k));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(b[c], static_cast<double>(static_cast<float>(a[c])));
      }
    }
  }
  EXPECT_EQ(mesh::body_count(mesh::part_trimesh(loaded[1].mesh)), 2);
}

}  // namespace
}  // namespace vantorel::ingest::segment
