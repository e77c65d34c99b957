#include "vantorel/mesh/stl_binary.h"

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/reply_sink.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/scene_read.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

using test_support::StringSink;

// What Assimp makes of the file, read in this process through the worker's
// own reading code: the node and mesh names and each mesh's arrays.
struct AssimpRead {
  std::string error;
  std::vector<std::string> node_names;
  std::vector<std::string> geometry_names;
  std::vector<TriMesh> meshes;
};

AssimpRead assimp_read(const fs::path& path) {
  const ReaderLimits limits;
  StringSink sink;
  const std::size_t size = read_scene_reply(scene_request(path, limits), sink);
  ReplyReader reply(std::string_view(sink.bytes.data(), size));
  AssimpRead out;
  if (!reply.head().at("error").is_null()) {
    out.error = reply.head().at("error").get<std::string>();
    return out;
  }
  for (const Json& entry : reply.head().at("geometries")) {
    TriMesh m;
    m.vertices = reply.rows<Vertices, float>(entry.at(1));
    m.faces = reply.index_rows(entry.at(2), m.num_vertices());
    out.geometry_names.push_back(entry.at(0).get<std::string>());
    out.meshes.push_back(std::move(m));
  }
  for (const Json& entry : reply.head().at("nodes")) out.node_names.push_back(entry.at(0).get<std::string>());
  return out;
}

// Equal bit for bit, NaN payloads included.
bool same_bits(const TriMesh& a, const TriMesh& b) {
  return a.vertices.rows() == b.vertices.rows() && a.faces.rows() == b.faces.rows() &&
         std::memcmp(a.vertices.data(), b.vertices.data(), sizeof(double) * a.vertices.size()) == 0 &&
         std::memcmp(a.faces.data(), b.faces.data(), sizeof(Index) * a.faces.size()) == 0;
}

std::string u32(std::uint32_t x) { return std::string(reinterpret_cast<const char*>(&x), 4); }
std::string f32(float x) { return std::string(reinterpret_cast<const char*>(&x), 4); }

// A binary STL: `header` padded to 80 bytes, `count` as the facet count, then
// the facets' corners (nine floats each) with a zero normal and attribute.
std::string stl_bytes(const std::string& header, std::uint32_t count, const std::vector<float>& corners) {
  std::string out = header;
  out.resize(80, '\0');
  out += u32(count);
  for (std::size_t i = 0; i + 9 <= corners.size(); i += 9) {
    out += f32(0) + f32(0) + f32(1);
    for (std::size_t k = 0; k < 9; ++k) out += f32(corners[i + k]);
    out += std::string(2, '\x07');
  }
  return out;
}

std::vector<float> two_facets() { return {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0}; }

std::uint64_t no_cap() { return std::numeric_limits<std::uint64_t>::max(); }

// Files the direct reader takes: it must give what Assimp gives, bit for bit,
// names included, through load_scene and load_mesh as well.
TEST(ReadBinaryStl, MatchesAssimpOnTheSameFiles) {
  TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min();
  std::vector<float> many;
  for (int i = 0; i < 9 * 40000; ++i) many.push_back(static_cast<float>(std::sin(i * 0.37) * 1e3));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"plain.stl", stl_bytes("plain", 2, two_facets())},
      {"odd_values.stl", stl_bytes("odd", 2, {nan, -0.0f, inf, -inf, tiny, 1e38f, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"solid_header.stl", stl_bytes("solid looks like text", 2, two_facets())},
      {"coloured.stl", stl_bytes("COLOR=\x10\x20\x30\xff MATERIAL=", 2, two_facets())},
      {"several_blocks.stl", stl_bytes("", 40000, many)},
  };
  std::vector<fs::path> files;
  for (const Case& c : cases) files.push_back(dir.write(c.name, c.bytes));
  const fs::path spider = "/usr/share/assimp/models/STL/Spider_binary.stl";
  if (fs::exists(spider)) files.push_back(spider);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const AssimpRead assimp = assimp_read(file);
    ASSERT_EQ(assimp.error, "");
    ASSERT_EQ(assimp.meshes.size(), 1u);
    const std::optional<TriMesh> direct = read_binary_stl(file, no_cap());
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(same_bits(*direct, assimp.meshes[0]));
    const LoadedScene scene = load_scene(file);
    ASSERT_EQ(scene.nodes.size(), 1u);
    ASSERT_EQ(scene.geometries.size(), 1u);
    EXPECT_FALSE(scene.is_scene_format);
    EXPECT_EQ(scene.nodes[0].node_name, assimp.node_names.at(0));
    EXPECT_EQ(scene.nodes[0].geometry_name, assimp.geometry_names.at(0));
    EXPECT_EQ(scene.geometries[0].name, assimp.geometry_names.at(0));
    EXPECT_TRUE(scene.nodes[0].world_transform.isIdentity(0.0));
    EXPECT_TRUE(same_bits(*scene.nodes[0].geometry, assimp.meshes[0]));
    EXPECT_TRUE(same_bits(load_mesh(file), assimp.meshes[0]));
  }
}

// Welding while reading gives exactly what welding the read soup gives, and
// the reach the loader checks; a file with no finite facet is left to the
// soup reading, whose weld keeps vertices no facet uses.
TEST(ReadBinaryStlWelded, EqualsTheWeldOfTheSoup) {
  TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> grid;
  // Facets of a 60 x 60 grid of squares: most corners repeat, some only
  // within the weld's grid (a 1e-9 offset), -0.0 beside 0.0.
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 60; ++j) {
      const float x = static_cast<float>(i);
      const float y = static_cast<float>(j);
      const float z = (i + j) % 7 == 0 ? -0.0f : 0.0f;
      for (const float value : {x, y, z, x + 1, y, 1e-9f, x + 1, y + 1, z}) grid.push_back(value);
      for (const float value : {x, y, z, x + 1, y + 1, z, x, y + 1, 0.0f}) grid.push_back(value);
    }
  }
  // Separate triangles share no corner: the welded vertices grow to the
  // soup's count, and no further.
  std::vector<float> separate;
  for (int i = 0; i < 300; ++i) {
    const float x = 3.0f * static_cast<float>(i);
    for (const float value : {x, 0.0f, 0.0f, x + 1, 0.0f, 0.0f, x, 1.0f, 0.0f}) separate.push_back(value);
  }
  struct Case {
    const char* name;
    std::string bytes;
    bool taken;
    double reach;
  };
  const std::vector<Case> cases = {
      {"grid.stl", stl_bytes("", 7200, grid), true, 60.0},
      {"separate.stl", stl_bytes("", 300, separate), true, 898.0},
      {"with_bad_facets.stl", stl_bytes("", 3, {nan, 0, 0, 1, 0, 0, 0, 1, 0,  //
                                                 0, 0, 0, 1, 0, 0, 0, 1, 0,    //
                                                 0, 0, 0, 250, 0, 0, 0, inf, 0}),
       true, 250.0},
      {"nothing_finite.stl", stl_bytes("", 1, {nan, 0, 0, 1, 0, 0, 0, 1, 0}), false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.write(c.name, c.bytes);
    const std::optional<WeldedStl> welded = read_binary_stl_welded(file, no_cap());
    ASSERT_EQ(welded.has_value(), c.taken);
    if (!c.taken) continue;
    TriMesh soup = *read_binary_stl(file, no_cap());
    process(soup);
    EXPECT_TRUE(same_bits(welded->mesh, soup));
    EXPECT_EQ(welded->reach, c.reach);
  }
  // What the soup reading refuses, the welding one refuses too.
  EXPECT_FALSE(read_binary_stl_welded(dir.write("text.stl", "solid a\nendsolid a\n"), no_cap()).has_value());
}

// Files it must not vouch for: they go to the reader worker, which refuses
// them (or fails on them) with a MeshError, never with a crash here.
TEST(ReadBinaryStl, LeavesAnythingItCannotVouchForToTheWorker) {
  TempDir dir;
  const std::string good = stl_bytes("x", 2, two_facets());
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"truncated.stl", good.substr(0, good.size() - 10)},
      {"count_too_high.stl", stl_bytes("x", 3, two_facets())},
      {"count_too_low.stl", stl_bytes("x", 1, two_facets())},
      {"no_facets.stl", stl_bytes("x", 0, {})},
      // 84 + 50 n wraps to the file's 134 bytes in 32-bit arithmetic.
      {"count_wraps.stl", stl_bytes("x", 2147483649u, {0, 0, 0, 1, 0, 0, 0, 1, 0})},
      {"short.stl", std::string(50, 'x')},
      {"empty.stl", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.write(c.name, c.bytes);
    EXPECT_FALSE(read_binary_stl(file, no_cap()).has_value());
    EXPECT_THROW(load_scene(file), MeshError);
  }
  // Not regular files, and a missing one.
  fs::create_directory(dir.path() / "folder.stl");
  EXPECT_FALSE(read_binary_stl(dir.path() / "folder.stl", no_cap()).has_value());
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.stl").c_str(), 0600), 0);
  EXPECT_FALSE(read_binary_stl(dir.path() / "pipe.stl", no_cap()).has_value());
  EXPECT_FALSE(read_binary_stl(dir.path() / "missing.stl", no_cap()).has_value());
  // Arrays above the memory cap are not allocated here.
  const fs::path file = dir.write("good.stl", good);
  const std::uint64_t needed = 6 * 3 * sizeof(double) + 2 * 3 * sizeof(Index);
  EXPECT_FALSE(read_binary_stl(file, needed - 1).has_value());
  EXPECT_TRUE(read_binary_stl(file, needed).has_value());
}

}  // namespace
}  // namespace vantorel::mesh
