// Junk told apart from parts at loading: loose triangles and scattered
// debris never become a part, and a mesh cut into several parts says so.

#include <gtest/gtest.h>

#include <functional>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using mesh::TriMesh;
using mesh::Vec3;
using test_support::TempDir;

// `count` triangles that share no edge, scattered over a 0.3 m cube.
TriMesh loose_triangles(int count, const Vec3& at = Vec3::Zero()) {
  std::vector<TriMesh> triangles;
  for (int i = 0; i < count; ++i) {
    TriMesh t = test_support::lone_triangle();
    t.vertices *= 0.01;
    t.vertices.rowwise() += (at + Vec3(0.03 * (i % 10), 0.03 * ((i / 10) % 10), 0.03 * (i / 100))).transpose();
    triangles.push_back(std::move(t));
  }
  return mesh::concatenate(triangles);
}

std::vector<std::string> names_of(const std::vector<models::AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

TEST(LoadAssembly, LooseTrianglesAloneAreRefusedSayingWhy) {
  TempDir dir;
  const fs::path soup = dir.path() / "soup.stl";
  mesh::export_stl(loose_triangles(500), soup);
  try {
    load_assembly(soup);
    ADD_FAILURE() << "loaded";
  } catch (const IngestError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No usable parts in 'soup.stl': 500 faces in 500 loose piece(s) of at most 3 faces: no closed volume and "
              "no connected surface, so no solid to weigh. Export the parts as closed solids or connected surfaces");
  }
  // A soup whose corners coincide welds into a closed box: a part.
  const fs::path welded = dir.path() / "box.stl";
  mesh::export_stl(test_support::triangle_soup(test_support::box_mesh()), welded);
  EXPECT_EQ(names_of(load_assembly(welded)), (std::vector<std::string>{"box"}));
}

TEST(LoadAssembly, DebrisBesidePartsIsLeftOutAndNamed) {
  TempDir dir;
  const TriMesh plate = test_support::box_mesh(Vec3(0.3, 0.3, 0.02), Vec3(0, 0, 0.01));
  const TriMesh column = test_support::box_mesh(Vec3(0.05, 0.05, 0.2), Vec3(0, 0, 0.12));
  const TriMesh debris = loose_triangles(300, Vec3(-0.1, -0.1, 0.1));
  // An open but connected surface is a part: only loose pieces are junk.
  TriMesh shell = test_support::box_mesh(Vec3(0.1, 0.1, 0.1), Vec3(0.5, 0, 0.05));
  shell.faces.conservativeResize(10, 3);
  const fs::path glb = dir.path() / "scene.glb";
  mesh::export_glb({{"plate", &plate, std::nullopt},
                    {"column", &column, std::nullopt},
                    {"debris", &debris, std::nullopt},
                    {"shell", &shell, std::nullopt}},
                   glb);
  std::vector<Json> dropped;
  const auto parts = load_assembly(glb, true, &dropped);
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"plate", "column", "shell"}));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].dump(),
            R"x({"name":"debris","reason":"300 faces in 300 loose piece(s) of at most 3 faces: no closed volume and )x"
            R"x(no connected surface, so no solid to weigh","cause":"debris"})x");
}

TEST(LoadAssembly, OneMeshSplitIntoPiecesSaysSoAndWhatItLeftOut) {
  TempDir dir;
  const fs::path path = dir.path() / "pair.stl";
  mesh::export_stl(mesh::concatenate({test_support::box_mesh(Vec3::Ones()),
                                      test_support::box_mesh(Vec3::Constant(2.0), Vec3(10, 0, 0)),
                                      loose_triangles(5, Vec3(0, 5, 0))}),
                   path);
  std::vector<Json> dropped;
  std::vector<std::string> notes;
  const auto parts = load_assembly(path, true, &dropped, ceilings::DEFAULT_MAX_PARTS, &notes);
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"pair_part_0", "pair_part_1"}));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].dump(),
            R"x({"name":"pair_debris","reason":"the split into connected pieces left out 5 loose piece(s) of at most )x"
            R"x(3 faces (5 faces)","cause":"debris"})x");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "'pair' is one mesh: split into 2 connected pieces; one link each. To give the parts yourself, export one "
            "mesh per part into a scene (GLB, glTF, 3MF, or OBJ with one object per part) or declare them in an "
            "assembly.json contract (orvanel-urdf ingest)");
  // A scene's parts were given as parts: nothing to say.
  const TriMesh a = test_support::box_mesh();
  const TriMesh b = test_support::box_mesh(Vec3::Ones(), Vec3(5, 0, 0));
  const fs::path glb = dir.path() / "given.glb";
  mesh::export_glb({{"a", &a, std::nullopt}, {"b", &b, std::nullopt}}, glb);
  notes.clear();
  load_assembly(glb, true, nullptr, ceilings::DEFAULT_MAX_PARTS, &notes);
  EXPECT_TRUE(notes.empty());
}

// Debris inside the mesh of a real body is stripped from the body, not
// weighed as part of its solid: loose triangles and tiny shells beside it,
// in a one-mesh file and in a scene's part.
TEST(LoadAssembly, DebrisInsideABodysMeshIsStrippedAndNamed) {
  TempDir dir;
  const TriMesh body = test_support::box_mesh(Vec3(0.3, 0.2, 0.1), Vec3(0, 0, 0.05));
  const TriMesh speck = test_support::box_mesh(Vec3::Constant(0.001), Vec3(0.5, 0, 0));
  const std::string tail =
      ": debris apart from its body, neither closed volume nor connected to it, so not weighed as part of its solid";
  const TriMesh clean = test_support::box_mesh(Vec3(0.05, 0.05, 0.2), Vec3(1, 0, 0.1));
  const struct {
    const char* what;
    std::function<fs::path()> write;
    std::vector<std::string> names;
    std::string reason;
  } cases[] = {
      {"one mesh, loose triangles",
       [&] {
         const fs::path p = dir.path() / "body.stl";
         mesh::export_stl(mesh::concatenate({body, loose_triangles(50, Vec3(0.4, 0.3, 0))}), p);
         return p;
       },
       {"body"}, "50 faces in 50 loose piece(s) of at most 3 faces stripped from 'body'" + tail},
      {"one mesh, loose triangles and a tiny shell",
       [&] {
         const fs::path p = dir.path() / "body.stl";
         mesh::export_stl(mesh::concatenate({body, speck, loose_triangles(7, Vec3(0.4, 0.3, 0))}), p);
         return p;
       },
       {"body"},
       "7 faces in 7 loose piece(s) of at most 3 faces and 12 faces in 1 piece(s) under 0.01% of the largest "
       "piece's box volume stripped from 'body'" + tail},
      {"a scene part",
       [&] {
         const fs::path p = dir.path() / "scene.glb";
         const TriMesh plate = mesh::concatenate({body, loose_triangles(300, Vec3(-0.1, -0.1, 0.2))});
         mesh::export_glb({{"plate", &plate, std::nullopt}, {"column", &clean, std::nullopt}}, p);
         return p;
       },
       {"plate", "column"}, "300 faces in 300 loose piece(s) of at most 3 faces stripped from 'plate'" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Json> dropped;
    const auto parts = load_assembly(c.write(), true, &dropped);
    ASSERT_EQ(names_of(parts), c.names);
    // The body alone is left: closed, so weighed by its own volume.
    EXPECT_EQ(parts[0].mesh.num_triangles(), 12);
    EXPECT_EQ(parts[0].mesh.vertices.rows(), 8);
    EXPECT_TRUE(parts[0].mesh.is_watertight.value_or(false));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].value("name", ""), c.names[0] + "_debris");
    EXPECT_EQ(dropped[0].value("reason", ""), c.reason);
    EXPECT_EQ(dropped[0].value("cause", ""), "debris");
    if (parts.size() > 1) {
      EXPECT_EQ(parts[1].mesh.num_triangles(), 12);
    }
  }
}

}  // namespace
}  // namespace vantorel::ingest
