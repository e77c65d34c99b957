/*
 * Checks the helpers that read a built package against small trees written to temporary folders.
 * Path choices, joint limits and mesh references go through tables of cases, so one loop states
 * the rule and each row adds an edge of it. Mesh loading is judged by volume, which shows a wrong
 * scale factor cubed. Refusals are checked along with their reason text, because the helpers
 * report them in two ways: resolve_urdf_path throws, while the mesh functions return nullopt and
 * fill `why`.
 */
#include "vantorel/ingest/sw_package_files.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "test_support/threedxml_fixtures.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using test_support::TempDir;

// Each layout has its own top folder, so one tree serves the whole table and a row cannot pick up
// another row's URDF. The files may be empty because the choice rests on names and places, not on
// content.
TEST(SwPackageFiles, ResolveUrdfPathTable) {
  TempDir dir;
  const fs::path root = dir.path();
  dir.write("pkg/urdf/robot.urdf", "<robot/>");
  dir.write("upper/robot.URDF", "<robot/>");
  dir.write("sorted/urdf/b.urdf", "");
  dir.write("sorted/urdf/a.urdf", "");
  dir.write("capital/urdf/a.urdf", "");
  dir.write("capital/urdf/B.urdf", "");
  dir.write("only_beside/urdf/readme.txt", "");
  dir.write("only_beside/robot.urdf", "");
  dir.write("flat/robot.urdf", "");
  dir.write("deep/sub/robot.urdf", "");
  dir.write("hidden/.robot.urdf", "");
  dir.write("pkg/graph.json", "{}");
  const struct {
    const char* name;
    fs::path argument;
    std::optional<fs::path> expected;  // nullopt: the no-URDF error
  } cases[] = {
      {"the urdf subfolder", root / "pkg", root / "pkg/urdf/robot.urdf"},
      {"the file itself", root / "pkg/urdf/robot.urdf", root / "pkg/urdf/robot.urdf"},
      {"a capital suffix given directly", root / "upper/robot.URDF", root / "upper/robot.URDF"},
      {"a capital suffix in a folder", root / "upper", std::nullopt},
      {"code-point order", root / "sorted", root / "sorted/urdf/a.urdf"},
      {"capitals first", root / "capital", root / "capital/urdf/B.urdf"},
      {"no fallback beside the subfolder", root / "only_beside", std::nullopt},
      {"the folder itself", root / "flat", root / "flat/robot.urdf"},
      {"not recursive", root / "deep", std::nullopt},
      {"no hidden names", root / "hidden", std::nullopt},
      {"another file", root / "pkg/graph.json", std::nullopt},
      {"nothing there", root / "nope", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected) {
      EXPECT_EQ(resolve_urdf_path(c.argument), *c.expected);
      continue;
    }
    // Finding a path where none is expected is recorded as a failure; an exception of another type
    // is not caught here and fails the test as well.
    try {
      resolve_urdf_path(c.argument);
      ADD_FAILURE() << "found";
    } catch (const SwGraphIngestError& e) {
      // The message names the argument as it was passed, not the place searched: for only_beside
      // it shows that folder, not its urdf subfolder.
      EXPECT_EQ(std::string(e.what()), "no built URDF found under '" + c.argument.string() +
                                           "' \u2014 run swexport's build() (or `export`) first");
    }
  }
}

// The tolerance is 0.001 at each end. Pi differs from 3.141592 by about 0.00000065 and matches;
// 3.14 differs by 0.001592 and does not. The travel -0.0505 to 0.0495 is off by 0.0005 at both
// ends and still matches. One matching end is not enough, and the prismatic numbers mean nothing
// on a revolute joint.
TEST(SwPackageFiles, PlaceholderTable) {
  const struct {
    JointKind kind;
    double lower, upper;
    bool placeholder;
  } cases[] = {
      {JointKind::REVOLUTE, -3.14159, 3.14159, true},      {JointKind::CONTINUOUS, -std::numbers::pi, std::numbers::pi, true},
      {JointKind::REVOLUTE, -3.14, 3.14, false},           {JointKind::REVOLUTE, -3.14159, 1.0, false},
      {JointKind::PRISMATIC, -0.05, 0.05, true},           {JointKind::PRISMATIC, -0.0505, 0.0495, true},
      {JointKind::PRISMATIC, 0.0, 0.05, false},            {JointKind::REVOLUTE, -0.05, 0.05, false},
      {JointKind::FIXED, -3.141592, 3.141592, false},      {JointKind::PRISMATIC, 0.05, -0.05, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(models::to_string(c.kind)) + " " + std::to_string(c.lower) + " " + std::to_string(c.upper));
    EXPECT_EQ(is_placeholder_limits(c.kind, c.lower, c.upper), c.placeholder);
  }
  EXPECT_EQ(sw_joint_kind("continuous"), JointKind::CONTINUOUS);
  EXPECT_EQ(sw_joint_kind("floating"), std::nullopt);
  EXPECT_EQ(sw_joint_kind("Revolute"), std::nullopt);  // letter case counts
}

// The capital suffix of LINK.3DXML also checks that the millimetre rule ignores letter case.
// Scaling lengths by 0.001 scales volume by 1e-9, so the cube of edge 1000 must come out as 1.0.
// The STL box of edge 2 must keep its volume of 8.
TEST(SwPackageFiles, LinkMeshesInMetres) {
  TempDir dir;
  test_support::write_3dxml(dir.path() / "LINK.3DXML", {{"Product.3dxml", test_support::product_document({{"P", ""}})},
                                                          {"P.3DRep", test_support::cube_rep_strips_and_fans(1000.0)}});
  mesh::export_stl(test_support::box_mesh(mesh::Vec3(2, 2, 2)), dir.path() / "box.stl");
  std::string why;
  const auto cube = load_link_mesh(dir.path() / "LINK.3DXML", why);
  ASSERT_TRUE(cube.has_value()) << why;
  EXPECT_NEAR(mesh::signed_volume(*cube), 1.0, 1e-12);  // millimetres read as metres
  EXPECT_EQ(cube->vertices.rows(), 8);                   // welded
  const auto box = load_link_mesh(dir.path() / "box.stl", why);
  ASSERT_TRUE(box.has_value());
  EXPECT_NEAR(mesh::signed_volume(*box), 8.0, 1e-9);  // the file's own units

  // The copy is cut short by 30 bytes, which leaves the good file whole.
  const fs::path cut = dir.path() / "cut.3dxml";
  fs::copy_file(dir.path() / "LINK.3DXML", cut);
  fs::resize_file(cut, fs::file_size(cut) - 30);
  dir.write("bad_index.3dxml", "");
  // The three vertices have indices 0 to 2, so the triangle's index 3 is one past the end.
  test_support::write_3dxml(dir.path() / "bad_index.3dxml",
                            {{"Product.3dxml", test_support::product_document({{"P", ""}})},
                             {"P.3DRep", test_support::rep_document(test_support::polygonal_rep("0 0 0,1 0 0,0 1 0", "triangles=\"0 1 3\""))}});
  // Vertices without faces, and faces collapsed onto a line: no link.
  dir.write("points.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\n");
  dir.write("line.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n");
  for (const char* name : {"cut.3dxml", "bad_index.3dxml", "missing.stl", "points.obj", "line.obj"}) {
    SCOPED_TRACE(name);
    // Cleared on each pass, so that a reason left by the previous file cannot satisfy the check
    // below.
    why.clear();
    EXPECT_EQ(load_link_mesh(dir.path() / name, why), std::nullopt);
    EXPECT_NE(why.find(name), std::string::npos) << why;
  }
}

TEST(SwPackageFiles, MeshReferencesStayInThePackage) {
  TempDir dir;
  const fs::path pkg = dir.path() / "pkg";
  dir.write("pkg/meshes/a.stl", "x");
  dir.write("outside/b.stl", "x");
  // By its text this path lies inside the package; it is refused because the link leads outside,
  // which a comparison of path text alone would miss.
  fs::create_symlink(dir.path() / "outside/b.stl", pkg / "meshes/escape.stl");
  // This folder is not created on disk: relative references are still resolved from it by their
  // text.
  const fs::path urdf_dir = pkg / "urdf";
  const struct {
    std::string reference;
    std::optional<fs::path> expected;
  } cases[] = {
      {"package://my_robot/meshes/a.stl", pkg / "meshes/a.stl"},
      {"../meshes/a.stl", pkg / "meshes/a.stl"},  // resolved, lexically normal
      {(pkg / "meshes/a.stl").string(), pkg / "meshes/a.stl"},
      {"file://" + (pkg / "meshes/a.stl").string(), pkg / "meshes/a.stl"},
      {"package://my_robot/../outside/b.stl", std::nullopt},
      {"../../outside/b.stl", std::nullopt},
      {(dir.path() / "outside/b.stl").string(), std::nullopt},
      {"package://my_robot/meshes/escape.stl", std::nullopt},
      {"package://my_robot", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    std::string why;
    const auto found = resolve_mesh_reference(c.reference, urdf_dir, pkg, why);
    EXPECT_EQ(found, c.expected);
    // `why` must be filled exactly when no path is returned, so a caller can show it for each
    // refusal.
    EXPECT_EQ(why.empty(), c.expected.has_value()) << why;
  }
  // Neither URDF exists here; the answer follows from the folder name alone.
  EXPECT_EQ(package_root(pkg / "urdf/r.urdf"), pkg);
  EXPECT_EQ(package_root(pkg / "r.urdf"), pkg);
}

}  // namespace
}  // namespace vantorel::ingest
