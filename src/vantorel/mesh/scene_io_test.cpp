/*
 * Writes small mesh files into a temporary folder, or takes sample models from disk, and checks
 * what the readers and writers make of them. Reader tests compare node order, names, transforms,
 * sharing and error messages with values worked out by hand. Writer tests inspect the raw bytes
 * and, for most formats, load the file again. Importers and STL files split shared corners, so
 * tests that count corners or ask for a closed surface run process() first. Comparisons are exact
 * where the data already fits 32-bit floats, and use a tolerance where a double was rounded on the
 * way.
 */
#include "vantorel/mesh/scene_io.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/random.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;
using test_support::box_mesh;
using test_support::TempDir;

// A system-wide folder that may be absent; the test that reads it skips itself then.
const fs::path kModels = "/usr/share/assimp/models";

// Binary mode keeps the platform from translating line ends, which would shift the byte offsets
// the tests index by. A file that cannot be opened gives an empty string, not an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The row counts are compared first because Eigen needs equal sizes for the subtraction. Both
// arrays need at least one row, as maxCoeff() has no value for an empty one.
bool close_to(const Vertices& a, const Vertices& b, double tol) {
  return a.rows() == b.rows() && (a - b).cwiseAbs().maxCoeff() <= tol;
}

// A glTF file with one tetrahedron mesh used by three nodes: a parent moved
// by (1, 0, 0), its child moved by (0, 2, 0), and a mirrored root; a second
// mesh that no node uses.
fs::path write_shared_gltf(const TempDir& dir) {
  // The buffer holds 4 corners of 3 floats, 48 bytes, and then 4 faces of 3 indices, another 48.
  // The byteOffset, byteLength and count values in the JSON below repeat these sizes, so a change
  // to the tetrahedron has to be made there too.
  const TriMesh tet = test_support::tetra_mesh();
  std::string bin;
  for (Index v = 0; v < 4; ++v) {
    for (int k = 0; k < 3; ++k) {
      const auto x = static_cast<float>(tet.vertices(v, k));
      bin.append(reinterpret_cast<const char*>(&x), 4);
    }
  }
  // Walking data() gives the corners face by face because Faces stores its rows one after another;
  // the tests' exact face comparisons depend on that order.
  for (Index i = 0; i < tet.faces.size(); ++i) {
    const auto x = static_cast<std::uint32_t>(tet.faces.data()[i]);
    bin.append(reinterpret_cast<const char*>(&x), 4);
  }
  // The JSON names this file by a relative uri, so it must sit beside the glTF. Tests that edit
  // the JSON and write it under a second name in the same folder still find it.
  dir.write("tet.bin", bin);
  // Only nodes 0 and 2 are roots; node 1 is reached through its parent. Depth-first order is
  // therefore 0, 1, 2, the same as the order in the file, which lets tests use one index for both.
  const Json gltf = Json::parse(R"({
    "asset": {"version": "2.0"},
    "scene": 0,
    "scenes": [{"nodes": [0, 2]}],
    "nodes": [
      {"name": "parent", "translation": [1, 0, 0], "children": [1], "mesh": 0},
      {"name": "child", "translation": [0, 2, 0], "mesh": 0},
      {"name": "mirror", "scale": [-1, 1, 1], "mesh": 0}],
    "meshes": [
      {"name": "tet", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]},
      {"name": "unused", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
    "accessors": [
      {"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 1]},
      {"bufferView": 1, "componentType": 5125, "count": 12, "type": "SCALAR"}],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48}, {"buffer": 0, "byteOffset": 48, "byteLength": 48}],
    "buffers": [{"uri": "tet.bin", "byteLength": 96}]})");
  return dir.write("shared.gltf", gltf.dump());
}

// A NUL byte inside one node's name (glTF allows "\u0000" in a string)
// cleans that name; the file and its other names read as they stand.
TEST(LoadScene, ANulByteInANameCleansTheName) {
  const TempDir dir;
  Json gltf = Json::parse(util::read_text_file(write_shared_gltf(dir)));
  // The length 6 is passed because construction from a plain literal would stop at the NUL and
  // leave "ch".
  gltf["nodes"][1]["name"] = std::string("ch\0ild", 6);
  const LoadedScene scene = load_scene(dir.write("nul.gltf", gltf.dump()));
  ASSERT_EQ(scene.nodes.size(), 3u);
  EXPECT_EQ(scene.nodes[0].node_name, "parent");
  EXPECT_EQ(scene.nodes[1].node_name, "ch_ild");
  EXPECT_EQ(scene.nodes[2].node_name, "mirror");
}

TEST(LoadScene, KeepsNodeOrderTransformsAndSharedGeometry) {
  const TempDir dir;
  const LoadedScene scene = load_scene(write_shared_gltf(dir));
  EXPECT_TRUE(scene.is_scene_format);
  ASSERT_EQ(scene.nodes.size(), 3u);
  EXPECT_EQ(scene.geometries.size(), 1u);  // the importer skips meshes no node uses
  EXPECT_EQ(scene.nodes[0].node_name, "parent");
  EXPECT_EQ(scene.nodes[1].node_name, "child");
  EXPECT_EQ(scene.nodes[2].node_name, "mirror");
  // No node in the file is called ROOT: the scene has two root nodes, and the importer puts one
  // node of its own above them.
  EXPECT_EQ(scene.nodes[0].ancestors, (std::vector<std::string>{"ROOT"}));
  EXPECT_EQ(scene.nodes[1].ancestors, (std::vector<std::string>{"ROOT", "parent"}));
  EXPECT_EQ(scene.nodes[2].ancestors, (std::vector<std::string>{"ROOT"}));
  for (const SceneNode& n : scene.nodes) {
    EXPECT_EQ(n.geometry_name, "tet");
    EXPECT_EQ(n.geometry_index, 0);
    EXPECT_EQ(n.geometry.get(), scene.nodes[0].geometry.get());  // shared, not copied
  }
  const TriMesh tet = test_support::tetra_mesh();
  EXPECT_TRUE(scene.nodes[0].geometry->vertices == tet.vertices);
  EXPECT_TRUE(scene.nodes[0].geometry->faces == tet.faces);
  // The parent's (1, 0, 0) and the child's (0, 2, 0) add up to (1, 2, 0). The same sum must show
  // in the full matrix and in the isometry, as both steps are rigid.
  EXPECT_TRUE(scene.nodes[1].world_transform.col(3).isApprox(Eigen::Vector4d(1, 2, 0, 1)));
  EXPECT_TRUE(scene.nodes[1].world_from_node.translation().isApprox(Vec3(1, 2, 0)));
  const TriMesh child = scene.nodes[1].world_mesh();
  EXPECT_TRUE(child.vertices.row(0).isApprox(Eigen::RowVector3d(1, 2, 0)));
  // The mirrored instance keeps facing outward; the shared geometry is untouched.
  const TriMesh mirrored = scene.nodes[2].world_mesh();
  // Scaling x by -1 turns the winding round, so without the reversed faces the volume would come
  // out as -1/6.
  EXPECT_NEAR(signed_volume(mirrored), 1.0 / 6, 1e-9);
  EXPECT_TRUE(scene.nodes[2].geometry->faces == tet.faces);

  // Three nodes of 4 vertices and 4 faces give 12 of each. The volume is 3/6 only if the mirrored
  // copy counts as positive; otherwise it would cancel one of the others and leave 1/6. Row 4 is
  // the second node's first corner, which shows that the nodes are joined in order.
  const TriMesh all = load_mesh(dir.path() / "shared.gltf");
  EXPECT_EQ(all.num_vertices(), 12);
  EXPECT_EQ(all.num_faces(), 12);
  EXPECT_NEAR(signed_volume(all), 3.0 / 6, 1e-9);
  EXPECT_TRUE(all.vertices.row(4).isApprox(Eigen::RowVector3d(1, 2, 0)));
}

TEST(LoadScene, LeavesColladaUnitsAndUpAxisRaw) {
  const TempDir dir;
  // The XML declaration has to be the very first thing in the document, so the raw string starts
  // with it and has no line break before it.
  const fs::path dae = dir.write("tri.dae", R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit meter="0.01" name="centimeter"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries><geometry id="tri" name="tri"><mesh>
    <source id="pos"><float_array id="pos-array" count="9">0 0 0 10 0 0 0 20 5</float_array>
      <technique_common><accessor source="#pos-array" count="3" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="vtx"><input semantic="POSITION" source="#pos"/></vertices>
    <triangles count="1"><input semantic="VERTEX" source="#vtx" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="scene">
    <node id="n" name="n"><translate>1 2 3</translate><instance_geometry url="#tri"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>)");
  const TriMesh m = load_mesh(dae);
  Vertices expected(3, 3);
  // Each corner is the stored one plus the node's (1, 2, 3): (0, 20, 5) becomes (1, 22, 8).
  // Applying the 0.01 unit would shrink these values a hundredfold, and applying the up axis would
  // exchange y and z.
  expected << 1, 2, 3, 11, 2, 3, 1, 22, 8;
  EXPECT_TRUE(close_to(m.vertices, expected, 1e-6));
}

// A small file that places one geometry at many nodes would make its
// reader's caller hold every copy: the placements are counted against the
// budget before anything is placed, whichever side of the worker counts
// them (a glTF file's own front, the caller for a Collada one).
TEST(LoadScene, RefusesAFileThatPlacesMoreThanItsBudget) {
  const TempDir dir;
  // 1,500 triangles over three corners, placed at 1,000 nodes.
  TriMesh corners;
  // The triangles all share three corners, which keeps the file small, yet the reader counts three
  // vertices per triangle: 1,500 x 3 x 1,000 nodes is 4,500,000. That is above the budget of
  // 4,194,304, while the 1,500,000 triangles alone would not be.
  corners.vertices = Vertices(3, 3);
  corners.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  corners.faces = Faces(1500, 3);
  for (Index t = 0; t < 1500; ++t) corners.faces.row(t) << 0, 1, 2;
  std::string nodes;
  for (int n = 0; n < 1000; ++n) {
    nodes += "<node id='n" + std::to_string(n) + "'><translate>" + std::to_string(n) +
             " 0 0</translate><instance_geometry url='#g'/></node>";
  }
  const fs::path dae = dir.write("many.dae", test_support::collada_text(corners, "", nodes));
  // The mirrored tetrahedron named twice at each of 30 levels.
  Json gltf = Json::parse(util::read_text_file(write_shared_gltf(dir)));
  // Starts at the mirrored node, index 2. Each round appends a node that lists the previous one
  // twice, so the placements double while the file grows by one short entry.
  std::size_t below = 2;
  for (int level = 0; level < 30; ++level) {
    gltf["nodes"].push_back(Json{{"children", {below, below}}});
    below = gltf["nodes"].size() - 1;
  }
  // The top of the chain takes the mirrored node's place as a root; the parent stays. That places
  // 2^30 + 2 tetrahedra of 4 vertices each, 4,294,967,304 in all. A 32-bit count would wrap round
  // to 8 and let the file pass.
  gltf["scenes"][0]["nodes"] = {0, below};
  const fs::path doubling = dir.write("doubling.gltf", gltf.dump());
  for (const auto& [file, placed] : {std::pair{dae, std::string("4500000 vertices and 1500000 triangles")},
                                     std::pair{doubling, std::string("4294967304 vertices and 4294967304 triangles")}}) {
    SCOPED_TRACE(file.filename().string());
    // The limit has to hold for both entry points, the one that joins the nodes and the one that
    // returns them apart.
    for (const bool whole : {true, false}) {
      try {
        if (whole) {
          static_cast<void>(load_mesh(file));
        } else {
          static_cast<void>(load_scene(file));
        }
        // ADD_FAILURE records the failure and carries on, so the remaining files and entry points
        // are still tried; FAIL would leave the test here.
        ADD_FAILURE() << "read";
      } catch (const MeshError& e) {
        // The quote directly before the bare file name also shows that no folder comes with it.
        EXPECT_NE(std::string(e.what()).find("cannot read mesh file '" + file.filename().string() + "': its nodes place " +
                                             placed + ", above the reader's budget of 4194304"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

TEST(LoadScene, ReadsTheAssimpSampleFormats) {
  if (!fs::is_directory(kModels)) GTEST_SKIP() << "assimp-testmodels is not installed";
  struct Case {
    const char* file;
    bool scene_format;
    Index welded_vertices;  // -1: not a closed box
  };
  // A welded count of 8 marks models that are plain boxes, whose corners must merge to exactly
  // eight. The two spiders and the duck are checked for faces and finite coordinates only.
  const Case cases[] = {{"STL/Spider_ascii.stl", false, -1},     {"STL/Spider_binary.stl", false, -1},
                        {"OBJ/box.obj", false, 8},               {"PLY/cube.ply", false, 8},
                        {"PLY/cube_binary.ply", false, 8},       {"OFF/Cube.off", false, 8},
                        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", true, 8},
                        {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", true, 8},
                        {"Collada/duck.dae", true, -1},          {"3MF/box.3mf", true, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const LoadedScene scene = load_scene(kModels / c.file);
    EXPECT_EQ(scene.is_scene_format, c.scene_format);
    ASSERT_FALSE(scene.nodes.empty());
    TriMesh m = load_mesh(kModels / c.file);
    EXPECT_GT(m.num_faces(), 0);
    EXPECT_TRUE(m.vertices.allFinite());
    if (c.welded_vertices > 0) {
      // Faces that do not share vertices have no common edges, so the surface can count as closed
      // only after welding.
      process(m);
      EXPECT_EQ(m.num_vertices(), c.welded_vertices);
      EXPECT_TRUE(is_watertight(m));
    }
  }
  // An STL stores every triangle with its own three corners.
  const LoadedScene stl = load_scene(kModels / "STL/Spider_binary.stl");
  EXPECT_EQ(stl.nodes[0].geometry->num_vertices(), 3 * stl.nodes[0].geometry->num_faces());
  // Two solids in one ASCII STL are two nodes.
  EXPECT_EQ(load_scene(kModels / "STL/triangle_with_two_solids.stl").nodes.size(), 2u);
}

TEST(LoadScene, FailsWithTheImportersMessage) {
  const TempDir dir;
  EXPECT_THROW(load_scene(dir.path() / "missing.stl"), MeshError);
  // Five bytes are too few for a binary STL, whose header and triangle count take 84, and the text
  // does not begin like an ASCII one.
  EXPECT_THROW(load_mesh(dir.write("junk.stl", "hello")), MeshError);
  try {
    // The text starts with the four letters that open a real GLB, so a look at the signature alone
    // would accept it; what follows them has to be refused.
    load_scene(dir.write("junk.glb", "glTF garbage"));
    FAIL() << "expected a MeshError";
  } catch (const MeshError& e) {
    EXPECT_NE(std::string(e.what()).find("junk.glb"), std::string::npos);
  }
}

TEST(ExportStl, WritesBinaryTrianglesThatReadBack) {
  const TempDir dir;
  const TriMesh cube = box_mesh(Vec3(1, 2, 3), Vec3(0.25, 0, 0));
  const fs::path path = dir.path() / "cube.stl";
  export_stl(cube, path);
  const std::string bytes = read_bytes(path);
  // An 80-byte header and a 4-byte count, then 50 bytes per triangle: twelve floats for the normal
  // and three corners, and a 2-byte attribute field. Twelve triangles make 684 bytes.
  ASSERT_EQ(bytes.size(), 84u + 50u * 12u);
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  EXPECT_EQ(count, 12u);
  // The first triangle's normal follows the count at byte 84. The box's first face lies on its
  // underside, so z is exactly -1.
  float normal[3];
  std::memcpy(normal, bytes.data() + 84, 12);
  EXPECT_EQ(normal[2], -1.0f);

  TriMesh back = load_mesh(path);
  // Twelve triangles with three corners of their own give 36 vertices; welding brings back the
  // box's 8. The volume is 1 x 2 x 3 and does not depend on the offset.
  EXPECT_EQ(back.num_vertices(), 36);
  process(back);
  EXPECT_EQ(back.num_vertices(), 8);
  EXPECT_TRUE(is_watertight(back));
  EXPECT_NEAR(signed_volume(back), 6.0, 1e-6);
  // The writer does not create missing folders; it reports the failure.
  EXPECT_THROW(export_stl(cube, dir.path() / "no" / "such" / "dir.stl"), MeshError);
}

// The bytes a caller read already weld as the file does; a file of
// another kind is left to load_scene either way.
TEST(LoadWeldedMesh, TheFilesBytesWeldAsTheFile) {
  const TempDir dir;
  const fs::path path = dir.path() / "cube.stl";
  export_stl(box_mesh(Vec3(1, 2, 3), Vec3(0.25, 0, 0)), path);
  const std::string bytes = read_bytes(path);
  const std::optional<WeldedStl> from_file = load_welded_mesh(path);
  const std::optional<WeldedStl> from_bytes = load_welded_mesh(path, bytes);
  ASSERT_TRUE(from_file.has_value());
  ASSERT_TRUE(from_bytes.has_value());
  EXPECT_EQ(from_bytes->mesh.num_vertices(), 8);
  EXPECT_TRUE(from_bytes->mesh.vertices == from_file->mesh.vertices);
  EXPECT_TRUE(from_bytes->mesh.faces == from_file->mesh.faces);
  EXPECT_EQ(from_bytes->reach, from_file->reach);
  // No cube.obj exists here: the name alone decides the kind, so good STL bytes are declined under
  // it. The next line is the reverse case, an STL name over ASCII text.
  EXPECT_FALSE(load_welded_mesh(dir.path() / "cube.obj", bytes).has_value());
  EXPECT_FALSE(load_welded_mesh(path, std::string_view("solid a\nendsolid a\n")).has_value());
}

TEST(LoadMesh, LargeFilesArriveUnchanged) {
  // Over 2^20 vertices, which the loader copies in parallel.
  const Index n = 360000;
  // The fixed seed gives the same coordinates on each run, so a failure can be repeated.
  util::Rng rng(11);
  TriMesh soup;
  soup.vertices.resize(3 * n, 3);
  // Rounded to float before export, because STL stores 32-bit floats; otherwise the exact
  // comparison at the end would fail on rounding alone.
  for (Index i = 0; i < soup.vertices.size(); ++i) soup.vertices.data()[i] = static_cast<float>(rng.uniform(-1, 1));
  soup.faces.resize(n, 3);
  // Triangle i takes corners 3i, 3i + 1 and 3i + 2, the numbering an STL comes back with, so the
  // faces can be compared exactly too. A block of vertices copied to the wrong place would show in
  // either comparison.
  for (Index i = 0; i < soup.faces.size(); ++i) soup.faces.data()[i] = i;
  const TempDir dir;
  export_stl(soup, dir.path() / "large.stl");
  const TriMesh back = load_mesh(dir.path() / "large.stl");
  EXPECT_TRUE(back.vertices == soup.vertices);
  EXPECT_TRUE(back.faces == soup.faces);
}

TEST(ExportObj, WritesExactDecimalsThatReadBack) {
  const TempDir dir;
  TriMesh m = box_mesh(Vec3::Constant(0.1), Vec3(1.0 / 3, 0, 0));
  const fs::path path = dir.path() / "cube.obj";
  export_obj(m, path);
  const std::string text = read_bytes(path);
  // The box is centred on its offset, so this corner's x is 1/3 - 0.05. Sixteen digits must
  // survive in the text; single precision would keep about seven.
  EXPECT_NE(text.find("v 0.2833333333333333 -0.05 -0.05\n"), std::string::npos);
  // OBJ counts vertices from 1, so this line is the face (0, 2, 1).
  EXPECT_NE(text.find("f 1 3 2\n"), std::string::npos);
  // The importer reads single precision and gives every face corner its own
  // vertex; the faces keep their order and corners.
  TriMesh back = load_mesh(path);
  process(back);
  EXPECT_EQ(back.num_vertices(), 8);
  ASSERT_EQ(back.num_faces(), 12);
  for (Index f = 0; f < 12; ++f) {
    for (int k = 0; k < 3; ++k) {
      // Welding may number the vertices differently from the original box, so corners are compared
      // by position, looked up through each mesh's own faces. The tolerance leaves room for
      // rounding to single precision.
      EXPECT_TRUE(back.vertices.row(back.faces(f, k)).isApprox(m.vertices.row(m.faces(f, k)), 1e-7));
    }
  }
}

TEST(ExportGlb, NamedNodesRoundTripThroughTheLoader) {
  const TempDir dir;
  TriMesh base = box_mesh(Vec3(2, 2, 1));
  TriMesh arm = test_support::tetra_mesh(0.5, Vec3(0.123456789, 0, 1));
  // Kept as they are: an unused vertex and a repeated face.
  arm.vertices.conservativeResize(5, 3);
  // conservativeResize keeps the old rows but leaves the new one unset, so it must be filled
  // before the export reads it.
  arm.vertices.row(4) << 9, 9, 9;
  arm.faces.conservativeResize(5, 3);
  arm.faces.row(4) = arm.faces.row(0);
  const TriMesh none;
  const fs::path path = dir.path() / "robot.original.glb";
  export_glb({{"base", &base, std::nullopt}, {"arm", &arm, models::Rgba{1, 0, 0, 1}}, {"empty", &none, std::nullopt}},
             path);

  const std::string bytes = read_bytes(path);
  // A GLB opens with 12 bytes: signature, version and total length. The JSON chunk's length is at
  // byte 12, its type at 16 and its text at 20, which is where the offsets below come from.
  std::uint32_t header[3];
  std::memcpy(header, bytes.data(), 12);
  EXPECT_EQ(header[0], 0x46546C67u);
  EXPECT_EQ(header[2], bytes.size());
  std::uint32_t json_length = 0;
  std::memcpy(&json_length, bytes.data() + 12, 4);
  const Json gltf = Json::parse(bytes.substr(20, json_length));
  EXPECT_EQ(gltf["nodes"].size(), 3u);
  // A mesh without faces or transform leaves just the name: no mesh entry and no matrix.
  EXPECT_EQ(gltf["nodes"][2].dump(), R"({"name":"empty"})");
  // The first material belongs to the second mesh, because the first has no colour and adds none.
  EXPECT_EQ(gltf["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"][0], 1.0);

  const LoadedScene scene = load_scene(path);
  // The file has three nodes, but the loader lists (node, mesh) pairs, so the empty one is not
  // among them.
  ASSERT_EQ(scene.nodes.size(), 2u);
  EXPECT_EQ(scene.nodes[0].node_name, "base");
  EXPECT_EQ(scene.nodes[1].node_name, "arm");
  EXPECT_EQ(scene.nodes[1].geometry_name, "arm");
  const TriMesh& back = *scene.nodes[1].geometry;
  // Equal indices show that the reader neither dropped the unused vertex and the repeated face nor
  // renumbered anything.
  EXPECT_TRUE(back.faces == arm.faces);
  EXPECT_TRUE(close_to(back.vertices, arm.vertices, 1e-6));
  EXPECT_TRUE(scene.nodes[1].world_transform.isIdentity(0.0));
  // Nodes placing their geometries as stored load straight into one mesh:
  // the same as putting the scene's nodes together.
  const TriMesh all = load_mesh(path);
  // The second mesh's indices are shifted by the first one's vertex count, so this also checks
  // that load_mesh joins the nodes in the same order.
  const TriMesh together = concatenate({scene.nodes[0].world_mesh(), scene.nodes[1].world_mesh()});
  EXPECT_TRUE(all.faces == together.faces);
  EXPECT_TRUE(all.vertices == together.vertices);

  export_glb({}, path);  // replaces the file
  EXPECT_TRUE(load_scene(path).nodes.empty());
}

// The glTF document as one tree would write it, every entry in list order:
// the file's JSON chunk must read the same to the byte, whatever way the
// writer makes it.
std::string expected_gltf(const std::vector<NamedMesh>& meshes) {
  Json nodes = Json::array(), gl_meshes = Json::array(), materials = Json::array(), roots = Json::array();
  Json accessors = Json::array(), views = Json::array();
  std::size_t bin = 0;
  // Adds a buffer view at the current end of the binary data and returns its index. The end then
  // moves on to a multiple of four (13 bytes would take 16), while byteLength keeps the unpadded
  // size. Each call advances `bin`, so the calls must come in the order the data is written:
  // positions, then indices, mesh by mesh.
  const auto view = [&](std::size_t bytes, int target) {
    views.push_back({{"buffer", 0}, {"byteOffset", bin}, {"byteLength", bytes}, {"target", target}});
    bin += (bytes + 3) / 4 * 4;
    return views.size() - 1;
  };
  for (const NamedMesh& named : meshes) {
    Json node = {{"name", named.name}};
    if (named.transform) {
      Json matrix = Json::array();
      // glTF stores matrices column by column, so the column is the outer loop and a translation
      // lands in entries 12 to 14.
      for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) matrix.push_back((*named.transform)(row, column));
      }
      node["matrix"] = matrix;
    }
    const TriMesh& m = *named.mesh;
    if (m.num_faces() > 0) {
      std::array<float, 3> lo{}, hi{};
      for (int k = 0; k < 3; ++k) {
        // The bounds are taken after rounding to float so that they match the stored positions
        // exactly; a bound taken from the doubles could lie just inside a rounded coordinate.
        // Vertices that no face uses count as well, since they are written too.
        lo[k] = static_cast<float>(m.vertices.col(k).cast<float>().minCoeff());
        hi[k] = static_cast<float>(m.vertices.col(k).cast<float>().maxCoeff());
      }
      accessors.push_back({{"bufferView", view(static_cast<std::size_t>(m.vertices.size()) * 4, 34962)},
                           {"componentType", 5126},
                           {"count", m.num_vertices()},
                           {"type", "VEC3"},
                           {"min", Json(lo)},
                           {"max", Json(hi)}});
      // The index accessor is pushed right after this one, so its number is positions + 1.
      const std::size_t positions = accessors.size() - 1;
      accessors.push_back({{"bufferView", view(static_cast<std::size_t>(m.faces.size()) * 4, 34963)},
                           {"componentType", 5125},
                           {"count", m.faces.size()},
                           {"type", "SCALAR"}});
      Json primitive = {{"attributes", {{"POSITION", positions}}}, {"indices", positions + 1}, {"mode", 4}};
      if (named.color) {
        const models::Rgba& c = *named.color;
        Json material = {{"pbrMetallicRoughness",
                          {{"baseColorFactor", {c[0], c[1], c[2], c[3]}}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}}};
        // An opacity of 0.5 gets the key; a fully opaque colour must leave it out, or the text
        // would differ.
        if (c[3] < 1.0) material["alphaMode"] = "BLEND";
        // The size before the push is the index the new entry will get; meshes and roots are
        // numbered the same way. Materials are not shared: two meshes of one colour give two
        // entries.
        primitive["material"] = materials.size();
        materials.push_back(material);
      }
      node["mesh"] = gl_meshes.size();
      gl_meshes.push_back({{"name", named.name}, {"primitives", Json::array({primitive})}});
    }
    roots.push_back(nodes.size());
    nodes.push_back(node);
  }
  Json gltf = {{"asset", {{"version", "2.0"}, {"generator", "vantorel"}}},
               {"scene", 0},
               {"scenes", Json::array({{{"nodes", roots}}})},
               {"nodes", nodes}};
  // Lists without entries are left out of the document altogether, while `nodes` is written even
  // when it is empty.
  if (!gl_meshes.empty()) gltf["meshes"] = gl_meshes;
  if (!materials.empty()) gltf["materials"] = materials;
  if (!accessors.empty()) {
    gltf["accessors"] = accessors;
    gltf["bufferViews"] = views;
    gltf["buffers"] = Json::array({{{"byteLength", bin}}});
  }
  // Compact output, with bytes that are not valid UTF-8 replaced. The default handler would throw
  // on the \xff in one of the test names.
  return gltf.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(ExportGlb, TheDocumentAndBuffersReadAsOneTreeAndOneChunkWouldWriteThem) {
  const TempDir dir;
  const TriMesh box = box_mesh(Vec3(2, 2, 1));
  TriMesh odd = test_support::tetra_mesh(0.1, Vec3(0.1, -0.3, 1e-7));
  odd.vertices.conservativeResize(5, 3);  // a vertex no face uses
  odd.vertices.row(4) << 0.7, 0.2, 0.3;
  const TriMesh none;
  Eigen::Matrix4d placed = Eigen::Matrix4d::Identity();
  placed.block<3, 1>(0, 3) = Vec3(0.1, 0.2, 1.0 / 3.0);
  // In the last scene the node, mesh and material numbers drift apart: "plain" is node 3 and mesh
  // 2 without a material, "red" is node 4, mesh 3 and material 2. A writer that used one counter
  // for all three would pass the simpler scenes and fail here.
  const std::vector<std::vector<NamedMesh>> scenes = {
      {},
      {{"only", &box, std::nullopt}},
      {{"empty", &none, std::nullopt}},
      {{"base", &box, models::Rgba{0.2, 0.4, 0.6, 1.0}},
       {"empty \"quoted\"", &none, std::nullopt, placed},
       {"glass \xff name", &odd, models::Rgba{1, 1, 1, 0.5}, placed},
       {"plain", &odd, std::nullopt},
       {"red", &box, models::Rgba{1, 0, 0, 1}}},
  };
  for (std::size_t c = 0; c < scenes.size(); ++c) {
    SCOPED_TRACE("scene " + std::to_string(c));
    const fs::path path = dir.path() / "scene.glb";
    export_glb(scenes[c], path);
    const std::string bytes = read_bytes(path);
    std::uint32_t json_length = 0;
    std::memcpy(&json_length, bytes.data() + 12, 4);
    std::string json = bytes.substr(20, json_length);
    EXPECT_EQ(json.size() % 4, 0u);
    // The chunk is padded with spaces to a multiple of four. The document ends in a brace, so
    // trimming removes padding and nothing else.
    json.erase(json.find_last_not_of(' ') + 1);
    EXPECT_EQ(json, expected_gltf(scenes[c]));
    // The binary chunk: each mesh's positions then indices, each padded to
    // four bytes with zeros.
    std::string bin;
    for (const NamedMesh& named : scenes[c]) {
      const TriMesh& m = *named.mesh;
      if (m.num_faces() == 0) continue;
      for (Index v = 0; v < m.num_vertices(); ++v) {
        for (int k = 0; k < 3; ++k) {
          const auto x = static_cast<float>(m.vertices(v, k));
          bin.append(reinterpret_cast<const char*>(&x), 4);
        }
      }
      bin.resize((bin.size() + 3) / 4 * 4, '\0');
      for (Index i = 0; i < m.faces.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(m.faces.data()[i]);
        bin.append(reinterpret_cast<const char*>(&index), 4);
      }
    }
    // The 20 bytes are the file's 12-byte header and the JSON chunk's own 8-byte head.
    const std::size_t bin_at = 20 + json_length;
    // Without faces there is no binary chunk at all, not one of length zero, so the file must end
    // with the JSON.
    if (bin.empty()) {
      EXPECT_EQ(bytes.size(), bin_at);
      continue;
    }
    std::uint32_t bin_head[2];
    std::memcpy(bin_head, bytes.data() + bin_at, 8);
    EXPECT_EQ(bin_head[0], bin.size());
    EXPECT_EQ(bin_head[1], 0x004E4942u);
    // Compares through to the end of the file, so stray bytes after the chunk would fail as well.
    EXPECT_EQ(bytes.substr(bin_at + 8), bin);
  }
}

TEST(LoadScene, ReadsTheSharedRobotMeshes) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data / "robots")) {
    std::string ext = entry.path().extension().string();
    // Lower-casing the extension lets files named .STL or .DAE take part too.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".stl" && ext != ".dae" && ext != ".obj") continue;
    SCOPED_TRACE(entry.path().string());
    const TriMesh m = load_mesh(entry.path());
    EXPECT_GT(m.num_faces(), 0);
    EXPECT_NO_THROW(check_face_indices(m));
    ++files;
  }
  // Without this check a folder with no matching files would pass with nothing read.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vantorel::mesh
