// Hostile and broken mesh files: every one ends in a clean error or in its
// correct parts, and the calling process lives on. The files are generated
// here, each the smallest that shows its fault.

#include <unistd.h>

#include <cmath>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// One triangle as raw float positions (a glTF buffer).
std::string triangle_bin() {
  // Nine floats of 4 bytes make the 36 bytes that gltf() declares as its buffer and view length. A
  // change to these corners must also be made in that length and in the accessor's count and
  // bounds.
  const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  return std::string(reinterpret_cast<const char*>(corners), sizeof corners);
}

// A glTF document whose one mesh is the triangle in the buffer at `uri`,
// with the given node list and scene roots.
std::string gltf(const std::string& uri, const Json& nodes, const Json& roots = Json::array({0})) {
  // Brace depth decides the JSON type: a list of string-keyed pairs becomes an object, and one
  // more pair of braces makes it an array of one. The uri goes in as given, since dump() does the
  // escaping.
  const Json doc = {
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", roots}}}},
      {"nodes", nodes},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}},
         {"max", {1, 1, 0}}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}}}},
      {"buffers", {{{"byteLength", 36}, {"uri", uri}}}}};
  return doc.dump();
}

Json one_node(const std::string& name = "tri") { return Json::array({{{"name", name}, {"mesh", 0}}}); }

// A chain of `depth` nested nodes, the triangle at the bottom.
Json node_chain(int depth) {
  // Nodes point to their children by index, so the JSON text stays flat however deep the tree
  // gets. A depth of 3 gives n0 -> n1 -> n2 with the mesh on n2, and gltf()'s default root 0
  // reaches the whole chain.
  Json nodes = Json::array();
  for (int i = 0; i < depth; ++i) {
    Json node = {{"name", "n" + std::to_string(i)}};
    if (i + 1 < depth) {
      node["children"] = {i + 1};
    } else {
      node["mesh"] = 0;
    }
    nodes.push_back(node);
  }
  return nodes;
}

std::string binary_stl(const std::vector<std::array<float, 9>>& triangles) {
  // Layout: 80 header bytes, a 4-byte count, then 50 bytes per triangle (12 normal, 36 corners, 2
  // attribute), so one triangle makes 134 bytes. The header is zeros, so it does not open with the
  // word "solid" that starts a text STL. Numbers are copied in host byte order, which must be
  // little-endian to match the format.
  std::string out(80, '\0');
  const auto count = static_cast<std::uint32_t>(triangles.size());
  out.append(reinterpret_cast<const char*>(&count), 4);
  for (const auto& t : triangles) {
    // The normal stays zero; the tests state a triangle by its corners alone.
    out.append(12, '\0');
    out.append(reinterpret_cast<const char*>(t.data()), 36);
    out.append(2, '\0');
  }
  return out;
}

// Writes every face with its own three corners, so shared vertices are repeated. Coordinates are
// narrowed to float on the way, which shows in the numbers the tests expect: 5e11 becomes
// 499999997952.
std::string stl_of(const mesh::TriMesh& m) {
  std::vector<std::array<float, 9>> triangles;
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f) {
    std::array<float, 9> t{};
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c) t[3 * k + c] = static_cast<float>(m.vertices(m.faces(f, k), c));
    }
    triangles.push_back(t);
  }
  return binary_stl(triangles);
}

// One OBJ polygon with `corners` corners on a circle.
std::string obj_polygon(int corners) {
  std::string text;
  for (int i = 0; i < corners; ++i) {
    const double a = 2 * M_PI * i / corners;
    text += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
  }
  text += "f";
  // OBJ indices start at 1, so the vertex written for i = 0 is corner 1 and the last index equals
  // `corners`.
  for (int i = 1; i <= corners; ++i) text += " " + std::to_string(i);
  return text + "\n";
}

// Appends the low byte first whatever the host's byte order: 0x1234 becomes 34 12. Bits above the
// sixteenth are dropped without notice, so a value must fit.
void put_u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, then the high half: 0x04034b50 comes out as the bytes 50 4b 03 04.
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

// A zip package of one stored entry whose directory declares it inflates to
// `declared` bytes.
std::string zip_declaring(const std::string& name, const std::string& data, std::uint32_t declared) {
  std::string zip;
  // Writes the record before the data and the one in the directory, which share most fields;
  // `central` adds those the directory alone has. It appends to `zip`, so the order of the calls
  // is the layout of the file.
  auto header = [&](std::uint32_t signature, bool central) {
    put_u32(zip, signature);
    if (central) put_u16(zip, 20);
    put_u16(zip, 20);
    put_u16(zip, 0);
    put_u16(zip, 0);  // stored
    put_u32(zip, 0);  // time, date
    put_u32(zip, 0);  // crc
    put_u32(zip, static_cast<std::uint32_t>(data.size()));
    // The declared size sits beside the true one written just before it. For a stored entry the
    // two would normally agree; here they may differ, as with 8 bytes of data declared as
    // 1073741824.
    put_u32(zip, declared);
    put_u16(zip, static_cast<std::uint32_t>(name.size()));
    put_u16(zip, 0);
    if (central) {
      put_u16(zip, 0);
      put_u32(zip, 0);
      put_u32(zip, 0);
      // Zero is right because the first header is written while `zip` is still empty.
      put_u32(zip, 0);  // local header offset
    }
    zip += name;
  };
  header(0x04034b50, false);
  zip += data;
  // The offset has to be taken before the directory entry is appended, and its size after. For the
  // 16-byte name and 8 data bytes used below, the directory starts at 30 + 16 + 8 = 54 and is 46 +
  // 16 = 62 bytes long.
  const auto directory = static_cast<std::uint32_t>(zip.size());
  header(0x02014b50, true);
  const auto directory_size = static_cast<std::uint32_t>(zip.size()) - directory;
  put_u32(zip, 0x06054b50);
  put_u32(zip, 0);
  // One entry on this disk and one in total; a second entry would need both counts raised.
  put_u16(zip, 1);
  put_u16(zip, 1);
  put_u32(zip, directory_size);
  put_u32(zip, directory);
  put_u16(zip, 0);
  return zip;
}

// A Collada document of one triangle whose index list is `indices`.
std::string collada_triangle(const std::string& indices) {
  // The indices are pasted in unescaped while the triangle count stays 1. "0 1 2" therefore makes
  // a sound triangle, and "0 1 x" the same document with its last index spoiled.
  return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>)" +
         indices + R"(</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n" name="n"><instance_geometry url="#g"/></node>
</visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
}

template <typename Error>
std::string error_of(const fs::path& path) {
  // Catches just the named type and those derived from it. Any other exception escapes and fails
  // the test, so callers check the kind of error along with its text. The text returned when
  // nothing is thrown matches none of the expected messages and shows up in the failure output.
  try {
    load_assembly(path);
  } catch (const Error& error) {
    return error.what();
  }
  return "(no error)";
}

// `message_part` is looked for anywhere in the message, so a case can pin the part that matters
// and leave the rest free.
struct Refusal {
  std::string file;
  std::string contents;
  std::string message_part;
};

TEST(HostileMeshFiles, ImporterRefusalsAreCleanAndNameOnlyTheFile) {
  TempDir dir;
  // The OFF header promises 8 vertices and 6 faces, but the text holds 6 vertices and breaks off
  // in its fourth face. The larger polygon is held to the general message alone, the smaller one
  // to the cap it exceeds. The package declares 0x40000000 bytes, which is 1 GiB, twice the cap.
  const std::vector<Refusal> cases = {
      {"truncated.off", "OFF\n8 6 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n4 0 1 2 3\n4 4 5 6 7\n4 0 1 5 4\n4 9",
       "cannot read mesh file 'truncated.off'"},
      {"huge_polygon.obj", obj_polygon(10'000), "a polygon of 10000 corners exceeds the cap of 4096"},
      {"huger_polygon.obj", obj_polygon(100'000), "cannot read mesh file 'huger_polygon.obj'"},
      {"deep.gltf", gltf("tri.bin", node_chain(20'000)), "its node tree is deeper than the cap of 1000"},
      {"bomb.3mf", zip_declaring("3D/3dmodel.model", "<model/>", 0x40000000u),
       "zip entry '3D/3dmodel.model' inflates to 1073741824 bytes, above the cap of 512 MiB"},
      {"missing.stl", "", "cannot read mesh file 'missing.stl'"},
      // The importer quotes everything after a bad number: the message is
      // clipped, not the size of the file.
      {"babbling.stl",
       "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex q " + std::string(100'000, 'y'),
       "more bytes)"},
  };
  // deep.gltf refers to this buffer. It has to exist, or the refusal could come from a missing
  // file instead of the depth of the tree.
  dir.write("tri.bin", triangle_bin());
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.file);
    // This file is left unwritten on purpose, so the case covers a path that does not exist.
    if (c.file != "missing.stl") dir.write(c.file, c.contents);
    const std::string message = error_of<mesh::MeshError>(dir.path() / c.file);
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    // The message may name the file but not the folder it lies in. This and the length bound are
    // checked for every case, not just for the one that babbles.
    EXPECT_EQ(message.find(dir.path().string()), std::string::npos) << message;
    EXPECT_LE(message.size(), mesh::kMaxReaderMessageBytes + 40) << message;
  }
}

TEST(HostileMeshFiles, ReferencesLeaveNoFolderButTheInputs) {
  TempDir outside;
  // A valid triangle, so a refused reference to it is refused for where it lies and not for what
  // it holds.
  outside.write("outside.bin", triangle_bin());
  const fs::path dir = outside.path() / "upload";
  fs::create_directories(dir / "sub");
  outside.write("upload/sub/tri.bin", triangle_bin());
  // The link's own path lies inside the folder and its target outside, so comparing path text
  // alone would let it through.
  fs::create_symlink(outside.path() / "outside.bin", dir / "link.bin");
  struct Case {
    std::string uri;
    bool loads;
  };
  // The third path starts in a real subfolder and then climbs out, the fourth is absolute, and the
  // last is a device whose reads have no end.
  const std::vector<Case> cases = {
      {"sub/tri.bin", true},
      {"../outside.bin", false},
      {"sub/../../outside.bin", false},
      {(outside.path() / "outside.bin").string(), false},
      {"link.bin", false},
      {"/dev/zero", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // The same file is overwritten for each case, so every relative uri is resolved from the
    // upload folder.
    outside.write("upload/scene.gltf", gltf(c.uri, one_node()));
    if (c.loads) {
      EXPECT_EQ(load_assembly(dir / "scene.gltf").size(), 1u);
    } else {
      EXPECT_THROW(load_assembly(dir / "scene.gltf"), mesh::MeshError);
    }
  }
}

// An OBJ's material library is opened only inside the OBJ's folder. The
// library here is a sparse file far larger than the reader may allocate, so
// opening it shows as the memory error rather than passing unseen.
TEST(HostileMeshFiles, MaterialLibrariesLeaveNoFolderButTheInputs) {
  const ScopedEnv memory("VANTOREL_READER_MEMORY_MB", "1024");
  TempDir outside;
  const fs::path dir = outside.path() / "upload";
  fs::create_directories(dir);
  for (const fs::path& big : {outside.path() / "big.mtl", dir / "inside.mtl"}) {
    // The temporary stream closes at the end of this statement, so the byte is on file before the
    // resize extends it to 4 GiB, four times the memory limit set above.
    std::ofstream(big).put('#');
    fs::resize_file(big, std::uintmax_t{4} << 30);
  }
  fs::create_symlink(outside.path() / "big.mtl", dir / "link.mtl");
  struct Case {
    std::string library;
    bool opened;
  };
  // The first case is the control: it proves that opening such a library does show as an error.
  // Without it, the three that must stay unopened would pass even if nothing could be detected.
  const std::vector<Case> cases = {
      {"inside.mtl", true},
      {"../big.mtl", false},
      {(outside.path() / "big.mtl").string(), false},
      {"link.mtl", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    outside.write("upload/part.obj", "mtllib " + c.library + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    if (c.opened) {
      EXPECT_EQ(error_of<mesh::MeshError>(dir / "part.obj"),
                "cannot read mesh file 'part.obj' (the reader worker exceeded the memory limit of 1024 MiB)");
    } else {
      // A library outside the folder is passed over and the part still loads, unlike a glTF
      // buffer, whose refusal fails the whole file.
      EXPECT_EQ(load_assembly(dir / "part.obj").size(), 1u);
    }
  }
}

TEST(HostileMeshFiles, NumericTrapsAreRefusedOrLeaveNoPart) {
  TempDir dir;
  dir.write("tri.bin", triangle_bin());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each shift is a finite double, but together they make 2e308, past the double's limit of about
  // 1.8e308. The message names 'inner' because that node carries the mesh.
  const Json far_nodes = Json::array({{{"name", "outer"}, {"translation", {1e308, 0, 0}}, {"children", {1}}},
                                      {{"name", "inner"}, {"translation", {1e308, 0, 0}}, {"mesh", 0}}});
  // The expected 999999995905.0 follows from float rounding: the nearest float to 1e12 is
  // 999999995904, and the triangle's corner at x = 1 adds one.
  const Json beyond_nodes = Json::array({{{"name", "beyond"}, {"translation", {1e12, 0, 0}}, {"mesh", 0}}});
  const mesh::TriMesh box = test_support::box_mesh(mesh::Vec3(1e12, 1e12, 1e12));
  // The last two files hold triangles without area: one has no finite corner, and in the other the
  // three corners of each triangle coincide. They end in the error for a file with no usable
  // parts.
  const std::vector<Refusal> cases = {
      {"far.gltf", gltf("tri.bin", far_nodes, {0}),
       "Non-finite coordinates in node 'inner' of 'far.gltf' after its node transform"},
      {"beyond.gltf", gltf("tri.bin", beyond_nodes),
       "Coordinates in node 'beyond' of 'beyond.gltf' reach 999999995905.0, beyond the 90071992.54740992"},
      {"huge.stl", stl_of(box), "Coordinates in 'huge.stl' reach 499999997952.0, beyond the 90071992.54740992"},
      {"nan.stl", binary_stl({{nan, nan, nan, nan, nan, nan, nan, nan, nan}}), "No usable parts in 'nan.stl'"},
      {"collapsed.stl", binary_stl({{1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2, 2}}),
       "No usable parts in 'collapsed.stl'"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.file);
    dir.write(c.file, c.contents);
    // These files are expected to fail with IngestError, where the importer refusals above are
    // held to MeshError.
    const std::string message = error_of<IngestError>(dir.path() / c.file);
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
  }
}

TEST(HostileMeshFiles, AnEmptySolidBesideARealOneIsNoRefusal) {
  TempDir dir;
  dir.write("two.stl",
            "solid empty\nendsolid empty\nsolid tri\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
            "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid tri\n");
  const auto parts = load_assembly(dir.path() / "two.stl");
  // The solid without facets yields no part at all, not an empty one.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].mesh.num_triangles(), 1);
}

// A node that makes no part beside real ones is named with why: squashed
// flat, scaled to nothing, or without a finite vertex.
TEST(HostileMeshFiles, ZeroAreaNodesMakeNoPartBesideRealOnesAndAreNamed) {
  TempDir dir;
  // The triangle, then the same triangle with every coordinate NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float corners[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, nan, nan, nan, nan, nan, nan, nan, nan, nan};
  dir.write("two.bin", std::string(reinterpret_cast<const char*>(corners), sizeof corners));
  const Json accessor = {{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"},
                         {"min", {0, 0, 0}}, {"max", {1, 1, 0}}};
  Json second = accessor;
  // Skips the first triangle's 9 floats of 4 bytes, so both accessors share one 72-byte view.
  second["byteOffset"] = 36;
  // Three nodes share the sound mesh, so what drops two of them is their scale alone. With scale
  // (1, 0, 1) the corner (0, 1, 0) falls onto (0, 0, 0) and the triangle has no area left.
  const Json doc = {
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0, 1, 2, 3}}}}},
      {"nodes",
       {{{"name", "kept"}, {"mesh", 0}},
        {{"name", "squashed"}, {"scale", {1, 0, 1}}, {"mesh", 0}},
        {{"name", "vanished"}, {"scale", {0, 0, 0}}, {"translation", {0, 0, 2}}, {"mesh", 0}},
        {{"name", "not a number"}, {"mesh", 1}}}},
      {"meshes",
       {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}, {{"primitives", {{{"attributes", {{"POSITION", 1}}}}}}}}},
      {"accessors", {accessor, second}},
      {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 72}}}},
      {"buffers", {{{"byteLength", 72}, {"uri", "two.bin"}}}}};
  dir.write("scene.gltf", doc.dump());
  std::vector<Json> dropped;
  const auto parts = load_assembly(dir.path() / "scene.gltf", true, &dropped);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].mesh.name, "kept");
  const auto entry = [](const char* name, const char* reason) {
    return Json{{"name", name}, {"reason", reason}, {"cause", "empty"}};
  };
  // The comparison covers order as well: dropped nodes are reported in the order the scene lists
  // them.
  EXPECT_EQ(dropped, (std::vector<Json>{entry("squashed", "its node's transform flattens it (a zero scale)"),
                                        entry("vanished", "its node's transform flattens it (a zero scale)"),
                                        entry("not a number", "no vertex of its mesh is a finite number")}));
}

// A part keeps its faces but those on a vertex that is not a number, and the
// faces it lost are named, as debris stripped from a part is: the hole they
// leave is then no mystery.
TEST(HostileMeshFiles, FacesOnAVertexThatIsNoNumberAreNamedWhenStripped) {
  TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> corners;
  for (int i = 0; i < 8; ++i) {
    // The bits of i are the corner's x, y and z: corner 5 is (1, 0, 1). The face table below
    // relies on this numbering.
    for (int axis = 0; axis < 3; ++axis) corners.push_back(static_cast<float>((i >> axis) & 1));
  }
  // 24 floats, so 96 bytes. Taken while the list holds one box, this is also the offset of the
  // second.
  const std::size_t clean_bytes = corners.size() * sizeof(float);
  corners.insert(corners.end(), corners.begin(), corners.end());
  corners[24 + 0] = nan;  // the second box's first corner
  // Two triangles for each side of the box, counted from 0. Both meshes use this one table, each
  // against its own eight positions.
  const std::uint32_t faces[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                   2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  // The buffer runs: first box at 0, second at 96, indices at 192, 336 bytes in all. The views
  // below state the same offsets through `clean_bytes`.
  std::string bytes(reinterpret_cast<const char*>(corners.data()), corners.size() * sizeof(float));
  bytes.append(reinterpret_cast<const char*>(faces), sizeof faces);
  dir.write("boxes.bin", bytes);
  const auto positions = [](std::size_t offset) {
    return Json{{"bufferView", 0}, {"byteOffset", offset}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
                {"min", {0, 0, 0}}, {"max", {1, 1, 1}}};
  };
  const auto primitive = [](int position) {
    return Json{{"primitives", {{{"attributes", {{"POSITION", position}}}, {"indices", 2}}}}};
  };
  const Json doc = {
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0, 1}}}}},
      {"nodes", {{{"name", "whole"}, {"mesh", 0}}, {{"name", "holed"}, {"mesh", 1}, {"translation", {0, 0, 1}}}}},
      {"meshes", {primitive(0), primitive(1)}},
      {"accessors",
       {positions(0), positions(clean_bytes),
        {{"bufferView", 1}, {"componentType", 5125}, {"count", 36}, {"type", "SCALAR"}}}},
      {"bufferViews",
       {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 2 * clean_bytes}},
        {{"buffer", 0}, {"byteOffset", 2 * clean_bytes}, {"byteLength", sizeof faces}}}},
      {"buffers", {{{"byteLength", bytes.size()}, {"uri", "boxes.bin"}}}}};
  dir.write("scene.gltf", doc.dump());
  // Counted from the table, so the expectations follow if the faces change. Here 6 of the 12 faces
  // touch corner 0, which leaves 6 on the holed box.
  int on_first_corner = 0;
  for (int f = 0; f < 12; ++f) on_first_corner += faces[3 * f] == 0 || faces[3 * f + 1] == 0 || faces[3 * f + 2] == 0;
  std::vector<Json> dropped;
  const auto parts = load_assembly(dir.path() / "scene.gltf", false, &dropped);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].mesh.num_triangles(), 12);
  EXPECT_EQ(parts[1].mesh.name, "holed");
  EXPECT_EQ(parts[1].mesh.num_triangles(), 12 - on_first_corner);
  // A single entry is expected, so the sound box must report nothing.
  EXPECT_EQ(dropped, (std::vector<Json>{{{"name", "holed_debris"},
                                         {"reason", std::to_string(on_first_corner) +
                                                        " faces on 1 vertex(es) whose coordinates are not all finite "
                                                        "numbers stripped from 'holed': the mesh has a hole there, so "
                                                        "its solid is weighed as an estimate"},
                                         {"cause", "debris"}}}));
}

// A file of one mesh (an OBJ of one object) loses those faces on its own
// path through the loader, and says so as a scene's node does.
TEST(HostileMeshFiles, FacesOnAVertexThatIsNoNumberAreNamedInAOneMeshFile) {
  TempDir dir;
  std::string obj;
  for (int i = 0; i < 8; ++i) {
    obj += "v ";
    for (int axis = 0; axis < 3; ++axis) obj += (i == 0 && axis == 0) ? "nan " : std::to_string((i >> axis) & 1) + " ";
    obj += "\n";
  }
  // The same twelve faces as in the scene test, with every index raised by one: 0 2 3 becomes 1 3
  // 4. Vertex 1 is the one with the bad x.
  obj += "f 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\n";
  dir.write("box.obj", obj);
  std::vector<Json> dropped;
  const auto parts = load_assembly(dir.path() / "box.obj", false, &dropped);
  ASSERT_EQ(parts.size(), 1u);
  // The number lost is worked out from what remains and then compared with the number the report
  // gives, so the two must agree.
  const int lost = 12 - static_cast<int>(parts[0].mesh.num_triangles());
  ASSERT_GT(lost, 0);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["name"], "box_debris");
  EXPECT_EQ(dropped[0]["cause"], "debris");
  // rfind from position 0 equals 0 just when the text begins with this count.
  EXPECT_EQ(dropped[0]["reason"].get<std::string>().rfind(std::to_string(lost) + " faces on ", 0), 0u) << dropped[0];
  EXPECT_NE(dropped[0]["reason"].get<std::string>().find("stripped from 'box'"), std::string::npos) << dropped[0];
}

TEST(HostileMeshFiles, HangsAndMemoryBlowUpsEndInTheirOwnErrors) {
  TempDir dir;
  // Holds for the whole test, while the timeout below ends with its block so that the second read
  // meets the default deadline.
  const ScopedEnv memory("VANTOREL_READER_MEMORY_MB", "1024");
  {
    const ScopedEnv timeout("VANTOREL_READER_TIMEOUT_S", "2");
    // A PLY header that never ends keeps the importer looking for its end.
    dir.write("endless.ply", "ply\nformat ascii 1.0\n");
    const auto start = std::chrono::steady_clock::now();
    const std::string message = error_of<mesh::MeshError>(dir.path() / "endless.ply");
    EXPECT_EQ(message, "cannot read mesh file 'endless.ply' (the reader worker timed out after 2 s)");
    // Far above the 2 s set, to allow for a slow machine, yet still under what the default
    // deadline of 20 s would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  {
    // Without a setting, a file of 21 bytes gets the short deadline of a
    // small file, not the ten minutes a large one may take.
    const auto start = std::chrono::steady_clock::now();
    // Reads the file left by the block above. With both deadlines run to their end, this test
    // takes at least 22 s.
    const std::string message = error_of<mesh::MeshError>(dir.path() / "endless.ply");
    EXPECT_EQ(message, "cannot read mesh file 'endless.ply' (the reader worker timed out after 20 s)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  }
  // A word where an index belongs makes the Collada importer grow its index
  // list without end.
  dir.write("grow.dae", collada_triangle("0 1 x"));
  EXPECT_EQ(error_of<mesh::MeshError>(dir.path() / "grow.dae"),
            "cannot read mesh file 'grow.dae' (the reader worker exceeded the memory limit of 1024 MiB)");
  // The loader still reads good files afterwards.
  dir.write("good.dae", collada_triangle("0 1 2"));
  // It differs from grow.dae in its last index alone, which pins the failure above on that word
  // and shows that a killed read does not spoil the next.
  EXPECT_EQ(load_assembly(dir.path() / "good.dae").size(), 1u);
  dir.write("tri.bin", triangle_bin());
  dir.write("scene.gltf", gltf("tri.bin", one_node()));
  EXPECT_EQ(load_assembly(dir.path() / "scene.gltf").size(), 1u);
}

}  // namespace
}  // namespace vantorel::ingest
