#include "vantorel/ros2/model_from_urdf/geometry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::ros2::model_from_urdf {
namespace {

namespace fs = std::filesystem;
using models::Vec3;

std::optional<models::Vertices> corners(const std::string& geometry, const MeshSearch& search = {}) {
  return geometry_local_corners(xml::parse("<geometry>" + geometry + "</geometry>"), search);
}

TEST(ResolveMeshPath, RootsInOrderFullPathThenName) {
  test_support::TempDir tmp;
  const fs::path a = tmp.path() / "A", b = tmp.path() / "B";
  tmp.write("A/base.stl", "");
  tmp.write("B/meshes/base.stl", "");
  tmp.write("B/meshes/arm.stl", "");
  tmp.write("B/only_b.stl", "");
  tmp.write("A/file:/x.stl", "");
  tmp.write("A/x.stl", "");
  const MeshSearch ab{{a, b}};
  struct Case {
    std::string ref;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      // A's name hit wins over B's full path.
      {"package://pkg/meshes/base.stl", a / "base.stl"},
      {"package://pkg/meshes/arm.stl", b / "meshes/arm.stl"},
      {"meshes/base.stl", a / "base.stl"},
      {"package://only_b.stl", b / "only_b.stl"},
      {"file:///somewhere/x.stl", a / "x.stl"},  // not stripped: found by its name only
      {"package://pkg/meshes/none.stl", std::nullopt},
      {(b / "meshes/arm.stl").string(), b / "meshes/arm.stl"},  // absolute: where it stands
      {"", a / ""},  // the empty reference names the first root itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(resolve_mesh_path(c.ref, ab), c.expected);
  }
  EXPECT_EQ(resolve_mesh_path((b / "meshes/arm.stl").string(), {}), std::nullopt);  // no roots, nothing
}

TEST(ResolveMeshPath, ContainedSearchStaysInsideTheRoots) {
  test_support::TempDir tmp;
  tmp.write("repo/meshes/base.stl", "");
  tmp.write("outside/secret.stl", "");
  const fs::path urdf_dir = tmp.path() / "repo" / "urdf";
  fs::create_directories(urdf_dir);
  fs::create_symlink(tmp.path() / "outside" / "secret.stl", urdf_dir / "link.stl");
  const MeshSearch contained{{urdf_dir, tmp.path() / "repo"}, true};
  // "../meshes" climbs out of the first root but stays inside the second.
  EXPECT_EQ(resolve_mesh_path("../meshes/base.stl", contained), urdf_dir / "../meshes/base.stl");
  for (const std::string& ref : {(tmp.path() / "outside/secret.stl").string(), std::string("../../outside/secret.stl"),
                                std::string("link.stl")}) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(resolve_mesh_path(ref, contained), std::nullopt);
    EXPECT_NE(resolve_mesh_path(ref, MeshSearch{contained.roots, false}), std::nullopt);
  }
}

TEST(GeometryLocalCorners, PrimitiveBoxes) {
  struct Case {
    std::string geometry;
    Vec3 half;
  };
  const std::vector<Case> cases = {
      {"<box size=\"0.2 0.4 0.6\"/>", Vec3(0.1, 0.2, 0.3)},
      {"<box size=\"0.2 0.1\"/>", Vec3(0.1, 0.05, 0.0)},
      {"<box/>", Vec3::Zero()},
      {"<cylinder radius=\"0.05\" length=\"0.3\"/>", Vec3(0.05, 0.05, 0.15)},
      {"<cylinder length=\"0.3\"/>", Vec3(0, 0, 0.15)},
      {"<sphere radius=\"0.5\"/>", Vec3(0.5, 0.5, 0.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometry);
    const auto points = corners(c.geometry);
    ASSERT_TRUE(points);
    ASSERT_EQ(points->rows(), 8);
    // x slowest, then y, then z, the negative value first.
    for (int i = 0; i < 8; ++i) {
      const Vec3 sign((i & 4) ? 1 : -1, (i & 2) ? 1 : -1, (i & 1) ? 1 : -1);
      EXPECT_EQ(Vec3(points->row(i)), Vec3(sign.cwiseProduct(c.half))) << i;
    }
  }
  EXPECT_EQ(corners("<capsule radius=\"1\" length=\"2\"/>"), std::nullopt);
  EXPECT_THROW(corners("<box size=\"1 x 1\"/>"), std::invalid_argument);
  EXPECT_THROW(corners("<sphere radius=\"big\"/>"), std::invalid_argument);
}

TEST(GeometryLocalCorners, MeshVerticesTimesScale) {
  test_support::TempDir tmp;
  // A 20 x 40 x 60 mm box, as CAD exports it in millimetres.
  const mesh::TriMesh box = test_support::subdivided_box_mesh(Vec3(20, 40, 60), 1);
  mesh::export_stl(box, tmp.path() / "box_mm.stl");
  const MeshSearch search{{tmp.path()}};
  const auto extent = [](const models::Vertices& p) { return Vec3(p.colwise().maxCoeff() - p.colwise().minCoeff()); };

  const auto metres = corners("<mesh filename=\"package://pkg/box_mm.stl\" scale=\"0.001 0.001 0.001\"/>", search);
  ASSERT_TRUE(metres);
  EXPECT_EQ(metres->rows(), 3 * box.num_faces());  // flattened as stored: three per STL face
  EXPECT_TRUE(extent(*metres).isApprox(Vec3(0.02, 0.04, 0.06), 1e-9));
  EXPECT_TRUE(extent(*corners("<mesh filename=\"box_mm.stl\"/>", search)).isApprox(Vec3(20, 40, 60), 1e-9));
  // One factor scales x alone: missing places are 1.
  EXPECT_TRUE(extent(*corners("<mesh filename=\"box_mm.stl\" scale=\"2\"/>", search)).isApprox(Vec3(40, 40, 60), 1e-9));

  tmp.write("broken.stl", "not a mesh at all");
  // A mesh that fails is no value, even beside a box.
  EXPECT_EQ(corners("<mesh filename=\"missing.stl\"/><box size=\"1 1 1\"/>", search), std::nullopt);
  EXPECT_EQ(corners("<mesh filename=\"broken.stl\" scale=\"x\"/>", search), std::nullopt);  // scale read after the load
  EXPECT_EQ(corners("<mesh/>", search), std::nullopt);  // the first root, a folder, does not load
  EXPECT_THROW(corners("<mesh filename=\"box_mm.stl\" scale=\"1 y 1\"/>", search), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::ros2::model_from_urdf
