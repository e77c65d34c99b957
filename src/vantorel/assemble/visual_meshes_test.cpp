/*
 * Checks how visual meshes are named, thinned and written as STL files. The naming tests work on
 * plain strings, while the writing tests build a small part, write it into a temporary directory
 * and compare the returned records with the files on disk. Face counts read back from a file show
 * which geometry went into it. The decimation test replaces one function in a copy of the default
 * services, so it can count calls and force a failure.
 */
#include "vantorel/assemble/visual_meshes.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/fixtures_test.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::assemble {
namespace {

namespace fs = std::filesystem;
using testing::box_part;

TEST(SafeStem, KeepsUnicodeLettersAndNumbersOnly) {
  // Replacement is one underscore per rejected character, without merging: the space and bracket
  // in "8 (ISO" give two, and "../.." gives five. The literals are split after \x98 because a hex
  // escape swallows the hex digits that follow it, so the "12" would join the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"M3 x 8 (ISO 4762)", "M3_x_8__ISO_4762_"},
      {"\xC3\x98"
       "12 bush",
       "\xC3\x98"
       "12_bush"},  // Ø12 bush
      {"", "part"},
      {"a.b/c\\d", "a_b_c_d"},
      {"x\xC2\xB2-y_\xC2\xBD", "x\xC2\xB2-y_\xC2\xBD"},  // superscript two, vulgar half
      {"../..", "_____"},
      {"bad\xFFname", "bad_name"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(safe_stem(in), want);
  }
}

TEST(Rel, KeepsTheFileNameOnly) {
  EXPECT_EQ(rel("/tmp/x/y/base_collision_003.stl"), "meshes/base_collision_003.stl");
  EXPECT_EQ(rel("base_collision_003.stl"), "meshes/base_collision_003.stl");
}

TEST(MeshFile, NamesFromInputStayInsideTheMeshDirectory) {
  const fs::path dir = "/out/meshes";
  // Separators and newlines become underscores while dots and spaces stay. A stem of ".." passes
  // here because the suffix turns it into an ordinary file name.
  const std::pair<std::string, std::string> cases[] = {
      {"arm", "arm_visual.stl"},   {"../../etc/passwd", ".._.._etc_passwd_visual.stl"},
      {"/abs", "_abs_visual.stl"}, {"..", ".._visual.stl"},
      {"a\nb", "a_b_visual.stl"},  {"base link.1", "base link.1_visual.stl"},
  };
  for (const auto& [stem, file] : cases) {
    SCOPED_TRACE(stem);
    const fs::path p = mesh_file(dir, stem, "_visual.stl");
    EXPECT_EQ(p.parent_path(), dir);
    EXPECT_EQ(p.filename().string(), file);
  }
  // Without a suffix to follow it a name can still be "." or "..": refused,
  // in every build, rather than naming the directory or its parent.
  for (const std::string stem : {"..", ".", ""}) {
    SCOPED_TRACE(stem);
    EXPECT_THROW(mesh_file(dir, stem, ""), std::invalid_argument);
  }
}

// A solid of exactly `faces` triangles: a 16-division box (3072) cut down.
models::VisualComponent component(const std::string& name, int faces, std::optional<models::Rgba> color = {}) {
  // Six sides of 16 x 16 squares with two triangles each make 3072, the most a caller may ask for:
  // growing past that would leave the added rows unset. The vertices are not cut, so some may go
  // unreferenced.
  mesh::TriMesh m = test_support::subdivided_box_mesh({0.1, 0.1, 0.1}, 16);
  m.faces.conservativeResize(faces, 3);
  return {.name = name, .vertices = m.vertices, .faces = m.faces, .color = color};
}

TEST(WriteVisualMeshes, MergedLinkWritesOneNamedFilePerSolid) {
  test_support::TempDir tmp;
  models::AssemblyPart arm = box_part("arm");
  arm.mesh.color = models::Rgba{1, 0, 0, 1};
  arm.mesh.visual_components = {component("Bolt", 12), component("Plate", 12, models::Rgba{0, 0, 1, 1})};
  const auto files = write_visual_meshes(arm.mesh, "arm", tmp.path(), true, default_services());
  // The bolt has no colour of its own and takes the link's red; the plate keeps its blue. v0 and
  // v1 follow component order.
  const std::vector<VisualFile> want = {{"meshes/arm_v0_Bolt_visual.stl", "Bolt", models::Rgba{1, 0, 0, 1}},
                                        {"meshes/arm_v1_Plate_visual.stl", "Plate", models::Rgba{0, 0, 1, 1}}};
  EXPECT_EQ(files, want);
  EXPECT_TRUE(fs::exists(tmp.path() / "arm_v0_Bolt_visual.stl"));
  EXPECT_EQ(mesh::load_mesh(tmp.path() / "arm_v1_Plate_visual.stl").num_faces(), 12);
  EXPECT_FALSE(arm.mesh.visual_path.has_value());
}

TEST(WriteVisualMeshes, UnmergedPartWritesItsDisplayMeshWhenBothArraysArePresent) {
  test_support::TempDir tmp;
  const mesh::TriMesh tetra = test_support::tetra_mesh();
  struct Case {
    bool vertices, faces;
    int want_faces;
  };
  // The tetrahedron has 4 faces and the box 12, so the count tells which mesh was written: with
  // one display array missing, the part's own mesh is used. The cases share one path, each
  // replacing the file before it.
  for (const Case c : {Case{true, true, 4}, Case{true, false, 12}, Case{false, true, 12}}) {
    models::AssemblyPart part = box_part("base");
    if (c.vertices) part.mesh.visual_vertices = tetra.vertices;
    if (c.faces) part.mesh.visual_faces = tetra.faces;
    const auto files = write_visual_meshes(part.mesh, "base", tmp.path(), true, default_services());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], (VisualFile{"meshes/base_visual.stl", std::nullopt, std::nullopt}));
    EXPECT_EQ(part.mesh.visual_path, tmp.path() / "base_visual.stl");
    EXPECT_EQ(mesh::load_mesh(tmp.path() / "base_visual.stl").num_faces(), c.want_faces);
  }
}

TEST(WriteVisualMeshes, APartWithoutTrianglesStillGetsAFile) {
  test_support::TempDir tmp;
  models::AssemblyPart part = box_part("empty");
  part.mesh.faces.reset();
  const auto files = write_visual_meshes(part.mesh, "empty", tmp.path(), true, default_services());
  ASSERT_EQ(files.size(), 1u);
  // A binary STL without triangles is an 80-byte header plus a 4-byte count.
  EXPECT_EQ(fs::file_size(tmp.path() / "empty_visual.stl"), 84u);
}

TEST(DisplayGeometry, OnlyComponentsOverTheBudgetAreDecimated) {
  int calls = 0;
  Services s = default_services();
  s.decimate_display = [&](const models::Vertices& v, const models::Faces& f,
                           int target) -> std::optional<DisplayMesh> {
    ++calls;
    EXPECT_EQ(target, 3000);
    return DisplayMesh{v, f.topRows(target)};
  };
  // 3000 is exactly the budget and passes untouched; 3001 is the smallest count that gets
  // decimated. The call counter must stay 0 while decimation is switched off, too.
  const auto at_budget = component("a", 3000);
  const auto over = component("b", 3001);
  EXPECT_FALSE(display_geometry(at_budget.vertices, at_budget.faces, true, s).has_value());
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(display_geometry(over.vertices, over.faces, false, s).has_value());
  EXPECT_EQ(calls, 0);
  const auto lighter = display_geometry(over.vertices, over.faces, true, s);
  ASSERT_TRUE(lighter.has_value());
  EXPECT_EQ(lighter->second.rows(), 3000);
  // The writer writes the lighter copy.
  test_support::TempDir tmp;
  models::AssemblyPart link = box_part("l");
  link.mesh.visual_components = {over};
  write_visual_meshes(link.mesh, "l", tmp.path(), true, s);
  EXPECT_EQ(mesh::load_mesh(tmp.path() / "l_v0_b_visual.stl").num_faces(), 3000);

  // No result, a failure, or no decimation at all: written as authored.
  s.decimate_display = [](const models::Vertices&, const models::Faces&, int) -> std::optional<DisplayMesh> {
    return std::nullopt;
  };
  EXPECT_FALSE(display_geometry(over.vertices, over.faces, true, s).has_value());
  // An exception from the decimator has to end up like nullopt, not reach the caller.
  s.decimate_display = [](const models::Vertices&, const models::Faces&, int) -> std::optional<DisplayMesh> {
    throw std::runtime_error("quadric failure");
  };
  EXPECT_FALSE(display_geometry(over.vertices, over.faces, true, s).has_value());
  // The wired default is the collision stage's display decimation.
  const auto wired = display_geometry(over.vertices, over.faces, true, default_services());
  ASSERT_TRUE(wired.has_value());
  EXPECT_LT(wired->second.rows(), over.faces.rows());
}

TEST(WriteVisualMesh, WritesTheMergedMeshUnderTheLinkName) {
  test_support::TempDir tmp;
  models::AssemblyPart arm = box_part("arm");
  // The component would give a file of its own in write_visual_meshes; here it must not.
  arm.mesh.visual_components = {component("Bolt", 12)};
  EXPECT_EQ(write_visual_mesh(arm.mesh, "arm", tmp.path()), "meshes/arm_visual.stl");
  EXPECT_EQ(arm.mesh.visual_path, tmp.path() / "arm_visual.stl");
  EXPECT_FALSE(fs::exists(tmp.path() / "arm_v0_Bolt_visual.stl"));
}

}  // namespace
}  // namespace vantorel::assemble
