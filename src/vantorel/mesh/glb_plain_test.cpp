// Our own reader of plain binary glTF against the importer's path: the same
// reply, byte for byte, on the bundled files and on small built ones; the
// files it leaves to the importer; the refusals of lengths that lie; the
// bounds every glTF file passes before either reader allocates by it.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/reply_sink.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;
using test_support::StringSink;
using test_support::TempDir;

Json request_for(const fs::path& path) { return scene_request(path, ReaderLimits{}); }

std::optional<std::string> plain_reply(const fs::path& path) {
  StringSink sink;
  const std::optional<std::size_t> size = read_plain_glb_reply(request_for(path), sink);
  if (!size) return std::nullopt;
  return sink.bytes.substr(0, *size);
}

std::string assimp_reply(const fs::path& path) {
  StringSink sink;
  const std::size_t size = read_assimp_scene_reply(request_for(path), sink);
  return sink.bytes.substr(0, size);
}

Json head_of(const std::string& reply) { return ReplyReader(reply).head(); }

// A binary glTF put together piece by piece: arrays go into the one buffer,
// each behind its own view and accessor.
class GlbBuilder {
 public:
  GlbBuilder() {
    json_ = Json{{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", Json::array({Json{{"nodes", Json::array()}}})},
                 {"nodes", Json::array()},        {"meshes", Json::array()},
                 {"accessors", Json::array()},    {"bufferViews", Json::array()}};
  }

  // Rows of `width` floats, `stride` bytes apart (0: packed); returns the
  // accessor.
  std::size_t floats(const std::vector<float>& values, std::size_t width, std::size_t stride = 0) {
    std::string bytes;
    const std::size_t row_bytes = 4 * width;
    for (std::size_t v = 0; v < values.size() / width; ++v) {
      std::string row(stride == 0 ? row_bytes : stride, '\x7f');
      std::memcpy(row.data(), &values[width * v], row_bytes);
      bytes += row;
    }
    Json view{{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes.size()}};
    if (stride != 0) view["byteStride"] = stride;
    return accessor(bytes, view, 5126, values.size() / width, width == 3 ? "VEC3" : "VEC4");
  }
  std::size_t positions(const std::vector<float>& xyz, std::size_t stride = 0) { return floats(xyz, 3, stride); }

  template <typename Index>
  std::size_t indices(const std::vector<Index>& values) {
    std::string bytes(values.size() * sizeof(Index), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    const int type = sizeof(Index) == 1 ? 5121 : sizeof(Index) == 2 ? 5123 : 5125;
    return accessor(bytes, Json{{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes.size()}}, type,
                    values.size(), "SCALAR");
  }

  // A mesh of `primitives` ([{"attributes": ..., ...}, ...]); returns its index.
  std::size_t mesh(Json primitives, std::optional<std::string> name = std::nullopt) {
    Json mesh{{"primitives", std::move(primitives)}};
    if (name) mesh["name"] = *name;
    json_["meshes"].push_back(std::move(mesh));
    return json_["meshes"].size() - 1;
  }

  std::size_t node(Json node) {
    json_["nodes"].push_back(std::move(node));
    return json_["nodes"].size() - 1;
  }
  void root(std::size_t node) { json_["scenes"][0]["nodes"].push_back(node); }
  Json& json() { return json_; }

  fs::path write(const TempDir& dir, const std::string& name,
                 const std::function<void(std::string& bin)>& edit_bin = nullptr) {
    std::string bin = bin_;
    if (edit_bin) edit_bin(bin);
    Json document = json_;
    if (!document.contains("buffers")) document["buffers"] = Json::array({Json{{"byteLength", bin.size()}}});
    std::string text = document.dump();
    text.append((4 - text.size() % 4) % 4, ' ');
    bin.append((4 - bin.size() % 4) % 4, '\0');
    std::string out;
    const auto u32 = [&out](std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); };
    u32(0x46546C67), u32(2), u32(static_cast<std::uint32_t>(28 + text.size() + bin.size()));
    u32(static_cast<std::uint32_t>(text.size())), u32(0x4E4F534A), out += text;
    u32(static_cast<std::uint32_t>(bin.size())), u32(0x004E4942), out += bin;
    return dir.write(name, out);
  }

 private:
  std::size_t accessor(const std::string& bytes, Json view, int component, std::size_t count, const char* type) {
    bin_ += bytes;
    bin_.append((4 - bin_.size() % 4) % 4, '\0');
    json_["bufferViews"].push_back(std::move(view));
    json_["accessors"].push_back(Json{{"bufferView", json_["bufferViews"].size() - 1},
                                      {"componentType", component},
                                      {"count", count},
                                      {"type", type}});
    return json_["accessors"].size() - 1;
  }

  Json json_;
  std::string bin_;
};

const std::vector<float> kQuad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 1};
const std::vector<float> kTetra = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, -1, -1, -1, 1.25f, -0.5f, 7};

Json primitive(std::size_t positions, std::optional<std::size_t> indices = std::nullopt,
               std::optional<std::size_t> material = std::nullopt) {
  Json p{{"attributes", {{"POSITION", positions}}}, {"mode", 4}};
  if (indices) p["indices"] = *indices;
  if (material) p["material"] = *material;
  return p;
}

// Nodes of every transform form, children met before their parent's mesh,
// several primitives, every index width, strided and unindexed positions,
// materials and none, unnamed nodes and meshes, a mesh on two nodes.
GlbBuilder hierarchy() {
  GlbBuilder b;
  b.json()["materials"] = Json::array(
      {Json{{"name", "clear"}, {"alphaMode", "BLEND"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.3, 0.6, 0.9, 0.5}}}}},
       Json{{"pbrMetallicRoughness", {{"baseColorFactor", {0.1, 0.2, 0.7, 0.25}}}}}});
  const std::size_t quad = b.positions(kQuad);
  const std::size_t strided = b.positions(kTetra, 20);
  const std::size_t wide = b.mesh(Json::array({primitive(quad, b.indices<std::uint8_t>({0, 1, 2, 0, 2, 3, 0, 1, 4}), 0),
                                               primitive(strided, b.indices<std::uint16_t>({0, 1, 2, 3, 4, 5, 1, 2, 3}), 1)}),
                                  "plate");
  const std::size_t loose = b.mesh(Json::array({primitive(b.positions(kTetra))}));
  const std::size_t thin = b.mesh(Json::array({primitive(quad, b.indices<std::uint32_t>({4, 3, 2, 2, 1, 0, 9}))}), "thin");
  const std::size_t leaf = b.node({{"name", "leaf"}, {"mesh", wide}, {"scale", {2.0, 0.5, -1.0}}});
  const std::size_t twin = b.node({{"mesh", wide}, {"translation", {-0.0, 1e-3, 3.25}}});
  const std::size_t middle = b.node({{"name", "middle"},
                                     {"mesh", thin},
                                     {"children", {leaf, twin}},
                                     {"matrix", {0.0, 1.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.1, 0.2, 0.3, 1.0}}});
  const std::size_t top = b.node({{"name", "top"},
                                  {"mesh", loose},
                                  {"children", {middle}},
                                  {"translation", {0.125, -2.5, 10.0}},
                                  {"rotation", {0.18257419, 0.36514837, 0.54772256, 0.73029674}},
                                  {"scale", {1.5, 1.5, 1.5}}});
  b.root(top);
  return b;
}

// Several roots under the importer's own, one of them without a mesh.
GlbBuilder several_roots() {
  GlbBuilder b;
  const std::size_t tetra = b.mesh(Json::array({primitive(b.positions(kTetra), b.indices<std::uint16_t>({0, 1, 2, 3, 4, 5}))}), "tetra");
  b.root(b.node({{"name", "a"}, {"mesh", tetra}, {"rotation", {0.0, 0.0, 0.70710678, 0.70710678}}}));
  b.root(b.node({{"name", "empty"}, {"translation", {1.0, 2.0, 3.0}}}));
  b.root(b.node({{"name", "b"}, {"mesh", tetra}, {"translation", {-1.0, 0.0, 0.5}}}));
  return b;
}

TEST(PlainGlb, GivesTheImportersReplyByteForByte) {
  TempDir dir;
  std::vector<fs::path> files = {test_support::source_dir() / "examples/arm/arm.glb",
                                 test_support::source_dir() / "tests/fixtures/arm_assembly.glb",
                                 hierarchy().write(dir, "hierarchy.glb"), several_roots().write(dir, "roots.glb")};
  {
    // The export's own layout, the form the big scenes come in.
    const TriMesh cube = test_support::subdivided_box_mesh(Vec3(0.1, 0.2, 0.3), 3);
    const TriMesh ring = test_support::torus_mesh(0.2, 0.05, 12, 8);
    files.push_back(dir.path() / "export.glb");
    export_glb({{"one", &cube, models::Rgba{0.2, 0.4, 0.6, 1.0}}, {"two", &ring, std::nullopt}}, files.back());
    // Some megabytes of arrays: decoded on the pool, not on the reading
    // thread as the small scenes are.
    const TriMesh fine = test_support::torus_mesh(0.2, 0.05, 200, 150);
    files.push_back(dir.path() / "big.glb");
    export_glb({{"a", &fine, std::nullopt}, {"b", &fine, std::nullopt}, {"c", &fine, std::nullopt},
                {"d", &fine, std::nullopt}, {"e", &fine, models::Rgba{0.5, 0.5, 0.5, 1.0}}},
               files.back());
    ASSERT_GT(plain_reply(files.back()).value_or("").size(), std::size_t{4} << 20) << "not read on the pool";
  }
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::optional<std::string> plain = plain_reply(file);
    ASSERT_TRUE(plain.has_value()) << "left to the importer";
    const std::string assimp = assimp_reply(file);
    ASSERT_TRUE(head_of(assimp).at("error").is_null()) << head_of(assimp).at("error");
    EXPECT_EQ(head_of(*plain), head_of(assimp));
    EXPECT_TRUE(*plain == assimp) << "the arrays differ";
    // One thread or every core: the same bytes.
    const util::ConcurrencyLimit one(1);
    EXPECT_TRUE(plain_reply(file) == plain);
  }
}

// The importer's own sample files, plain or not: through the front of the
// worker's read they give what the importer alone gives.
TEST(PlainGlb, ImporterSamplesReadAsTheImporterReadsThem) {
  const fs::path models = "/usr/share/assimp/models/glTF2";
  if (!fs::is_directory(models)) GTEST_SKIP() << "assimp-testmodels is not installed";
  int plain = 0;
  for (const char* name : {"2CylinderEngine-glTF-Binary/2CylinderEngine.glb", "BoxTextured-glTF-Binary/BoxTextured.glb",
                           "BoxBadNormals-glTF-Binary/BoxBadNormals.glb",
                           "BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb"}) {
    SCOPED_TRACE(name);
    const fs::path file = models / name;
    plain += plain_reply(file).has_value();
    StringSink sink;
    const std::size_t size = read_scene_reply(request_for(file), sink);
    EXPECT_TRUE(sink.bytes.substr(0, size) == assimp_reply(file));
  }
  // All but the textured box are plain.
  EXPECT_EQ(plain, 3);
}

TEST(PlainGlb, LeavesWhatIsNotPlainToTheImporter) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(GlbBuilder&)> edit;
    std::function<void(std::string&)> edit_bin;
  };
  // Accessors of hierarchy(): 0 the quad, 1 the strided tetrahedron, 2 the
  // 8-bit indices (at byte 180 of the buffer), 3 the 16-bit ones, 4 the
  // packed tetrahedron, 5 the 32-bit indices.
  const Case cases[] = {
      {"vertex colours",
       [](GlbBuilder& b) {
         b.json()["meshes"][1]["primitives"][0]["attributes"]["COLOR_0"] = b.floats(std::vector<float>(24, 0.5f), 4);
       },
       nullptr},
      {"an extension", [](GlbBuilder& b) { b.json()["extensionsUsed"] = {"KHR_materials_unlit"}; }, nullptr},
      {"a texture",
       [](GlbBuilder& b) { b.json()["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}}; },
       nullptr},
      {"lines", [](GlbBuilder& b) { b.json()["meshes"][0]["primitives"][0]["mode"] = 1; }, nullptr},
      {"a morph target", [](GlbBuilder& b) { b.json()["meshes"][1]["primitives"][0]["targets"] = {{{"POSITION", 4}}}; },
       nullptr},
      {"a sparse accessor",
       [](GlbBuilder& b) {
         b.json()["accessors"][4]["sparse"] = {{"count", 1},
                                               {"indices", {{"bufferView", 2}, {"componentType", 5121}}},
                                               {"values", {{"bufferView", 0}}}};
       },
       nullptr},
      {"a skin", [](GlbBuilder& b) { b.json()["skins"] = Json::array({Json{{"joints", {0}}}}); }, nullptr},
      {"a node in a cycle", [](GlbBuilder& b) { b.json()["nodes"][0]["children"] = {3}; }, nullptr},
      {"a node on two parents", [](GlbBuilder& b) { b.json()["nodes"][3]["children"] = {2, 0}; }, nullptr},
      {"an index past the vertices", nullptr, [](std::string& bin) { bin[180] = 9; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlbBuilder b = hierarchy();
    if (c.edit) c.edit(b);
    const fs::path file = b.write(dir, "case.glb", c.edit_bin);
    EXPECT_FALSE(plain_reply(file).has_value());
    StringSink sink;
    const std::size_t size = read_scene_reply(request_for(file), sink);
    EXPECT_TRUE(sink.bytes.substr(0, size) == assimp_reply(file));
  }
}

// A node tree past the depth cap: the same refusal as the importer's path,
// and one level less reads.
TEST(PlainGlb, RefusesANodeTreeDeeperThanTheCapAsTheImportersPathDoes) {
  TempDir dir;
  const std::uint32_t cap = ReaderLimits{}.max_node_depth;
  for (const std::uint32_t depth : {cap, cap + 1}) {
    SCOPED_TRACE(depth);
    GlbBuilder b;
    std::size_t below = b.node({{"mesh", b.mesh(Json::array({primitive(b.positions(kTetra))}))}});
    for (std::uint32_t d = 0; d < depth; ++d) below = b.node({{"children", {below}}});
    b.root(below);
    const fs::path file = b.write(dir, "deep.glb");
    const std::optional<std::string> plain = plain_reply(file);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(head_of(*plain).at("error").is_null(), depth <= cap);
    EXPECT_TRUE(*plain == assimp_reply(file)) << head_of(*plain).at("error");
  }
}

// The names above each node are sent once per tree, not once per node below
// them: a deep tree under long names with many nodes at its foot would pass
// what a reply's head may carry, and the table then carries no names at
// all, as the importer's path does, while the file still reads.
TEST(PlainGlb, SendsTheNamesAboveEachNodeWithinTheirBudgetAsTheImportersPathDoes) {
  TempDir dir;
  constexpr int kDepth = 900;
  const std::string long_name(990, 'x');
  for (const int leaves : {2, 100}) {
    SCOPED_TRACE(leaves);
    GlbBuilder b;
    const std::size_t tetra = b.mesh(Json::array({primitive(b.positions(kTetra))}));
    Json foot = Json::array();
    for (int k = 0; k < leaves; ++k) foot.push_back(b.node({{"name", "leaf" + std::to_string(k)}, {"mesh", tetra}}));
    std::size_t below = b.node({{"name", "n0" + long_name}, {"children", foot}});
    for (int d = 1; d < kDepth; ++d) below = b.node({{"name", "n" + std::to_string(d) + long_name}, {"children", {below}}});
    b.root(below);
    const fs::path file = b.write(dir, "deep.glb");
    const std::optional<std::string> plain = plain_reply(file);
    ASSERT_TRUE(plain.has_value());
    const Json head = head_of(*plain);
    ASSERT_TRUE(head.at("error").is_null()) << head.at("error");
    EXPECT_TRUE(*plain == assimp_reply(file));
    ASSERT_EQ(head.at("nodes").size(), static_cast<std::size_t>(leaves));
    for (const Json& row : head.at("nodes")) {
      if (leaves == 2) {
        ASSERT_EQ(row.size(), 4u);
        ASSERT_EQ(row.at(3).size(), static_cast<std::size_t>(kDepth));
        EXPECT_EQ(row.at(3).front(), "n" + std::to_string(kDepth - 1) + long_name);
        EXPECT_EQ(row.at(3).back(), "n0" + long_name);
      } else {
        EXPECT_EQ(row.size(), 3u);
      }
    }
    // Well under the megabytes the names would take written out per node.
    EXPECT_LT(plain->size(), std::size_t{8} << 20);
  }
}

// Sibling assemblies of one name (two instances of a module) are told apart
// in the names above their nodes, the same way on both paths; bodies of one
// name, whose children hang from them, keep their names, and no assembly
// takes a body's.
TEST(PlainGlb, TellsSameNamedSiblingAssembliesApartAsTheImportersPathDoes) {
  TempDir dir;
  GlbBuilder b;
  const std::size_t tetra = b.mesh(Json::array({primitive(b.positions(kTetra))}));
  const auto leaf = [&](const std::string& name) { return b.node({{"name", name}, {"mesh", tetra}}); };
  const std::size_t first = b.node({{"name", "module"}, {"children", {leaf("a")}}});
  const std::size_t second = b.node({{"name", "module"}, {"children", {leaf("b")}}});
  const std::size_t written = b.node({{"name", "module #2"}, {"children", {leaf("e")}}});
  const std::size_t body_one = b.node({{"name", "link"}, {"mesh", tetra}, {"children", {leaf("c")}}});
  const std::size_t body_two = b.node({{"name", "link"}, {"mesh", tetra}, {"children", {leaf("d")}}});
  const std::size_t like_a_body = b.node({{"name", "link"}, {"children", {leaf("f")}}});
  b.root(b.node({{"name", "robot"}, {"children", {first, second, written, like_a_body, body_one, body_two}}}));
  const fs::path file = b.write(dir, "modules.glb");
  const std::optional<std::string> plain = plain_reply(file);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(*plain == assimp_reply(file));
  const Json head = head_of(*plain);
  ASSERT_TRUE(head.at("error").is_null()) << head.at("error");
  std::map<std::string, Json> above;
  for (const Json& row : head.at("nodes")) {
    ASSERT_EQ(row.size(), 4u) << row.dump();
    above[row.at(0).get<std::string>()] = row.at(3);
  }
  ASSERT_EQ(above.size(), 7u);
  EXPECT_EQ(above["a"], Json::array({"robot", "module"}));
  EXPECT_EQ(above["b"], Json::array({"robot", "module #2"}));
  // Named by the file like the second: another assembly still.
  EXPECT_EQ(above["e"], Json::array({"robot", "module #2 #2"}));
  EXPECT_EQ(above["c"], Json::array({"robot", "link"}));
  EXPECT_EQ(above["d"], Json::array({"robot", "link"}));
  // An assembly named like a body beside it, even one met before the body.
  EXPECT_EQ(above["f"], Json::array({"robot", "link #2"}));
}

TEST(PlainGlb, RefusesLengthsThatReachPastTheirBuffers) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"view past the buffer", [](Json& j) { j["bufferViews"][0]["byteLength"] = 1 << 30; },
       "buffer view 0 (0 + 1073741824 bytes) reaches past its buffer of"},
      {"view offset past the buffer", [](Json& j) { j["bufferViews"][2]["byteOffset"] = 2147483000; },
       "buffer view 2 (2147483000 + "},
      {"count past the view", [](Json& j) { j["accessors"][0]["count"] = 6; },
       "accessor 0 (6 elements from byte 0) reaches past its buffer view of 60 bytes"},
      {"offset past the view", [](Json& j) { j["accessors"][2]["byteOffset"] = 8; },
       "accessor 2 (9 elements from byte 8) reaches past its buffer view of 9 bytes"},
      {"a huge count", [](Json& j) { j["accessors"][1]["count"] = 2147483647; },
       "accessor 1 (2147483647 elements from byte 0) reaches past its buffer view of 120 bytes"},
      {"buffer past the chunk", [](Json& j) { j["buffers"] = Json::array({Json{{"byteLength", 1 << 20}}}); },
       "buffer 0 declares 1048576 bytes, the binary chunk holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlbBuilder b = hierarchy();
    c.edit(b.json());
    const fs::path file = b.write(dir, "hostile.glb");
    const std::optional<std::string> reply = plain_reply(file);
    ASSERT_TRUE(reply.has_value());
    const Json head = head_of(*reply);
    ASSERT_TRUE(head.at("error").is_string());
    const std::string error = head.at("error").get<std::string>();
    EXPECT_EQ(error.rfind("cannot read mesh file 'hostile.glb': ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vantorel::mesh

namespace vantorel::mesh {
namespace {

// The refusal the worker's front gives for `file`, or "" when it reads.
std::string front_error(const fs::path& file, const ReaderLimits& limits = {}) {
  StringSink sink;
  const std::size_t size = read_scene_reply(scene_request(file, limits), sink);
  const Json error = head_of(sink.bytes.substr(0, size)).at("error");
  return error.is_null() ? "" : error.get<std::string>();
}

// Primitives that all name one position array each get their own copy of
// it: what they expand to is counted before anything is allocated, our read
// and the importer's (a file with an extension) alike, and a file within the
// budget still reads.
TEST(GltfBounds, CountsWhatPrimitivesExpandToBeforeAllocating) {
  TempDir dir;
  ReaderLimits limits;
  limits.max_placed = 100'000;
  std::vector<float> ring;
  for (int i = 0; i < 1000; ++i) ring.insert(ring.end(), {std::cos(i * 1.0f), std::sin(i * 1.0f), i * 1e-3f});
  for (const int copies : {100, 101}) {
    for (const bool plain : {true, false}) {
      SCOPED_TRACE(std::to_string(copies) + (plain ? " plain" : " with an extension"));
      GlbBuilder b;
      const std::size_t positions = b.positions(ring);
      const std::size_t corners = b.indices<std::uint16_t>({0, 1, 2});
      b.root(b.node({{"mesh", b.mesh(Json(std::vector<Json>(static_cast<std::size_t>(copies), primitive(positions, corners))))}}));
      if (!plain) b.json()["extensionsUsed"] = {"KHR_materials_unlit"};
      const std::string error = front_error(b.write(dir, "shared.glb"), limits);
      if (copies == 100) {
        EXPECT_EQ(error, "");
        continue;
      }
      EXPECT_EQ(error, "cannot read mesh file 'shared.glb': its primitives expand to 101000 vertices and 101 triangles, "
                       "above the reader's budget of 100000 of each for a file of " +
                           std::to_string(fs::file_size(dir.path() / "shared.glb")) + " bytes");
    }
  }
  // A budget scaled by the file: four of each per byte, never below 2^22.
  EXPECT_EQ(placed_budget(0), std::uint64_t{1} << 22);
  EXPECT_EQ(placed_budget(std::uint64_t{1} << 21), std::uint64_t{1} << 23);
  EXPECT_EQ(reader_limits(dir.path() / "shared.glb").max_placed, std::uint64_t{1} << 22);
}

// A node named by two parents is placed under each: a chain of such nodes
// doubles its placements at every level, counted without walking them.
TEST(GltfBounds, CountsEveryPlacingOfANode) {
  TempDir dir;
  for (const int levels : {4, 40}) {
    SCOPED_TRACE(levels);
    GlbBuilder b;
    std::size_t below = b.node({{"mesh", b.mesh(Json::array({primitive(b.positions(kTetra))}))}});
    for (int level = 0; level < levels; ++level) below = b.node({{"children", {below, below}}});
    b.root(below);
    const std::string error = front_error(b.write(dir, "doubling.glb"));
    if (levels == 4) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("its nodes place 6597069766656 vertices and 2199023255552 triangles, above the reader's "
                           "budget of 4194304"),
                std::string::npos)
          << error;
    }
  }
}

// Lengths the header and chunks state are held to the file before any
// reader reserves them; a JSON chunk that states 4 GB is refused at once.
TEST(GltfBounds, RefusesLengthsPastTheFile) {
  TempDir dir;
  const fs::path good = hierarchy().write(dir, "good.glb");
  const std::string bytes = util::read_text_file(good);
  const auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string copy = bytes;
    std::memcpy(copy.data() + at, &value, sizeof value);
    return dir.write("patched_" + std::to_string(at) + ".glb", copy);
  };
  std::uint32_t json_bytes;
  std::memcpy(&json_bytes, bytes.data() + 12, sizeof json_bytes);
  const std::string size = std::to_string(bytes.size());
  struct Case {
    const char* what;
    fs::path file;
    std::string message;
  };
  const Case cases[] = {
      {"a JSON chunk of 0xFFFFFFFC bytes", patched(12, 0xFFFFFFFC),
       "chunk 0 states 4294967292 bytes at byte 12, past the " + size + " bytes of the file"},
      {"a binary chunk past the file", patched(20 + json_bytes, 1 << 30),
       "chunk 1 states 1073741824 bytes at byte " + std::to_string(20 + json_bytes) + ", past the " + size +
           " bytes of the file"},
      {"a header past the file", patched(8, 1 << 30),
       "its header gives a length of 1073741824 bytes, the file holds " + size},
      {"a binary glTF of another name", dir.write("renamed.stl", util::read_text_file(patched(12, 0xFFFFFFFC))),
       "chunk 0 states 4294967292 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = front_error(c.file);
    EXPECT_EQ(error.rfind("cannot read mesh file '" + c.file.filename().string() + "': ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The importer parses the JSON recursively: nesting past the cap is refused
// before either reader parses it, in a binary file or a text one, and
// nesting within it still reads.
TEST(GltfBounds, RefusesJsonNestedPastTheCap) {
  TempDir dir;
  const std::uint32_t cap = ReaderLimits{}.max_json_depth;
  for (const std::size_t depth : {std::size_t{200}, std::size_t{100'000}}) {
    SCOPED_TRACE(depth);
    GlbBuilder b = hierarchy();
    b.json()["nodes"][0]["extras"] = "@";
    const fs::path file = b.write(dir, "deep.glb");
    std::string text = util::read_text_file(file);
    const std::size_t at = text.find("\"@\"");
    std::uint32_t json_bytes;
    std::memcpy(&json_bytes, text.data() + 12, sizeof json_bytes);
    // Nested arrays in place of the string, the chunk and file lengths mended.
    const std::string nest = std::string(depth, '[') + std::string(depth, ']');
    std::string json = text.substr(20, json_bytes);
    json.replace(at - 20, 3, nest);
    json.append((4 - json.size() % 4) % 4, ' ');
    const std::string tail = text.substr(20 + json_bytes);
    std::string out = text.substr(0, 20) + json + tail;
    const auto u32 = [&out](std::size_t at_byte, std::size_t value) {
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(out.data() + at_byte, &v, sizeof v);
    };
    u32(8, out.size());
    u32(12, json.size());
    const std::string error = front_error(dir.write("deep.glb", out));
    const std::string text_error = front_error(dir.write("deep.gltf", "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + nest + "}"));
    if (depth < cap) {
      EXPECT_EQ(error, "");
      continue;
    }
    const std::string message = "its JSON nests deeper than the cap of " + std::to_string(cap) + " levels";
    EXPECT_EQ(error, "cannot read mesh file 'deep.glb': " + message);
    EXPECT_EQ(text_error, "cannot read mesh file 'deep.gltf': " + message);
  }
}

}  // namespace
}  // namespace vantorel::mesh
