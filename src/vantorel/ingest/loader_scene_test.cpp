// Scenes: one part per geometry node with its world transform, and the
// sample files of every format the loader reads.

#include <cstring>
#include <map>
#include <optional>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/parallel.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::AssemblyPart;
using mesh::TriMesh;
using mesh::Vec3;
using mesh::Vertices;
using test_support::TempDir;

std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

struct GltfNode {
  std::string name;
  std::optional<int> mesh;  // index into the geometry list
  Vec3 translation = Vec3::Zero();
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  std::vector<int> children = {};
};

// A glTF 2.0 document and its buffer; every root node is in the one scene.
// Each mesh is one geometry, or, with `primitives`, mesh k holds the
// geometries primitives[k] lists, one primitive each. `embedded`: the buffer
// as a data URI of the document, else left for a GLB's binary chunk.
std::pair<Json, std::string> gltf_document(const std::vector<TriMesh>& geometry, const std::vector<GltfNode>& nodes,
                                           const std::vector<int>& roots, bool embedded,
                                           const std::vector<std::vector<int>>& primitives = {}) {
  std::string buffer;
  Json views = Json::array();
  Json accessors = Json::array();
  Json meshes = Json::array();
  for (std::size_t g = 0; g < geometry.size(); ++g) {
    const TriMesh& m = geometry[g];
    const std::size_t pos_offset = buffer.size();
    for (Eigen::Index r = 0; r < m.vertices.rows(); ++r) {
      for (int c = 0; c < 3; ++c) {
        const auto f = static_cast<float>(m.vertices(r, c));
        buffer.append(reinterpret_cast<const char*>(&f), 4);
      }
    }
    const std::size_t idx_offset = buffer.size();
    for (Eigen::Index r = 0; r < m.faces.rows(); ++r) {
      for (int c = 0; c < 3; ++c) {
        const auto i = static_cast<std::uint32_t>(m.faces(r, c));
        buffer.append(reinterpret_cast<const char*>(&i), 4);
      }
    }
    const Eigen::RowVector3d lo = m.vertices.colwise().minCoeff();
    const Eigen::RowVector3d hi = m.vertices.colwise().maxCoeff();
    views.push_back({{"buffer", 0}, {"byteOffset", pos_offset}, {"byteLength", idx_offset - pos_offset}});
    views.push_back({{"buffer", 0}, {"byteOffset", idx_offset}, {"byteLength", buffer.size() - idx_offset}});
    accessors.push_back({{"bufferView", 2 * g}, {"componentType", 5126}, {"count", m.vertices.rows()},
                         {"type", "VEC3"}, {"min", {lo(0), lo(1), lo(2)}}, {"max", {hi(0), hi(1), hi(2)}}});
    accessors.push_back(
        {{"bufferView", 2 * g + 1}, {"componentType", 5125}, {"count", 3 * m.faces.rows()}, {"type", "SCALAR"}});
    meshes.push_back({{"name", "geometry" + std::to_string(g)},
                      {"primitives", {{{"attributes", {{"POSITION", 2 * g}}}, {"indices", 2 * g + 1}}}}});
  }
  if (!primitives.empty()) {
    Json grouped = Json::array();
    for (std::size_t k = 0; k < primitives.size(); ++k) {
      Json list = Json::array();
      for (const int g : primitives[k]) list.push_back(meshes[static_cast<std::size_t>(g)].at("primitives")[0]);
      grouped.push_back({{"name", "mesh" + std::to_string(k)}, {"primitives", list}});
    }
    meshes = std::move(grouped);
  }
  Json json_nodes = Json::array();
  for (const auto& n : nodes) {
    Json node = {{"name", n.name},
                 {"translation", {n.translation.x(), n.translation.y(), n.translation.z()}},
                 {"rotation", {n.rotation.x(), n.rotation.y(), n.rotation.z(), n.rotation.w()}}};
    if (n.mesh) node["mesh"] = *n.mesh;
    if (!n.children.empty()) node["children"] = n.children;
    json_nodes.push_back(node);
  }
  Json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", {{{"nodes", roots}}}}, {"nodes", json_nodes}};
  if (!geometry.empty()) {
    doc["meshes"] = meshes;
    doc["accessors"] = accessors;
    doc["bufferViews"] = views;
    doc["buffers"] = {{{"byteLength", buffer.size()}}};
    if (embedded) doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(buffer);
  }
  return {doc, buffer};
}

std::string gltf_text(const std::vector<TriMesh>& geometry, const std::vector<GltfNode>& nodes,
                      const std::vector<int>& roots, const std::vector<std::vector<int>>& primitives = {}) {
  return gltf_document(geometry, nodes, roots, true, primitives).first.dump();
}

// The same document as a binary glTF: its JSON chunk, then its buffer.
std::string glb_bytes(const std::vector<TriMesh>& geometry, const std::vector<GltfNode>& nodes,
                      const std::vector<int>& roots, const std::vector<std::vector<int>>& primitives = {}) {
  auto [doc, buffer] = gltf_document(geometry, nodes, roots, false, primitives);
  std::string json = doc.dump();
  json.resize((json.size() + 3) / 4 * 4, ' ');
  buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
  const auto word = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  return word(0x46546C67) + word(2) + word(static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + buffer.size())) +
         word(static_cast<std::uint32_t>(json.size())) + word(0x4E4F534A) + json +
         word(static_cast<std::uint32_t>(buffer.size())) + word(0x004E4942) + buffer;
}

Eigen::Matrix4d pose(const Vec3& t, const Eigen::Quaterniond& q) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = q.toRotationMatrix();
  m.topRightCorner<3, 1>() = t;
  return m;
}

void expect_placed(const AssemblyPart& part, const TriMesh& geometry, const Eigen::Matrix4d& world_from_node) {
  ASSERT_EQ(part.mesh.vertices.rows(), geometry.vertices.rows());
  for (Eigen::Index r = 0; r < geometry.vertices.rows(); ++r) {
    const Vec3 expected = (world_from_node * geometry.vertices.row(r).transpose().homogeneous()).head<3>();
    EXPECT_LT((part.mesh.vertices.row(r).transpose() - expected).norm(), 1e-5) << "vertex " << r;
  }
}

TEST(LoadAssemblyScene, NodesSharingOneGeometryGiveOnePartEach) {
  TempDir dir;
  const TriMesh box = test_support::box_mesh(Vec3(1, 2, 3));
  const Eigen::Quaterniond quarter(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitZ()));
  const std::vector<GltfNode> nodes = {
      {"left", 0, Vec3(-1, 0, 0)},
      {"right", 0, Vec3(1, 0, 0)},
      {"frame", std::nullopt, Vec3(0, 5, 0), quarter, {3}},
      {"turned", 0, Vec3(2, 0, 0)},
  };
  const fs::path path = dir.write("three.gltf", gltf_text({box}, nodes, {0, 1, 2}));
  const auto parts = load_assembly(path);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].mesh.name, "left");
  EXPECT_EQ(parts[1].mesh.name, "right");
  EXPECT_EQ(parts[2].mesh.name, "turned");
  // Each copy moved by its own node only (the parent's frame included).
  expect_placed(parts[0], box, pose(Vec3(-1, 0, 0), Eigen::Quaterniond::Identity()));
  expect_placed(parts[1], box, pose(Vec3(1, 0, 0), Eigen::Quaterniond::Identity()));
  expect_placed(parts[2], box, pose(Vec3(0, 5, 0), quarter) * pose(Vec3(2, 0, 0), Eigen::Quaterniond::Identity()));
  for (const auto& p : parts) {
    EXPECT_EQ(p.mesh.is_watertight, true);
    EXPECT_EQ(p.parent_index, -1);
  }
  // The nodes above each part, the importer's root over the file's several
  // roots first: the assemblies a CAD export nests its parts in.
  EXPECT_EQ(parts[0].mesh.assembly_path, (std::vector<std::string>{"ROOT"}));
  EXPECT_EQ(parts[1].mesh.assembly_path, (std::vector<std::string>{"ROOT"}));
  EXPECT_EQ(parts[2].mesh.assembly_path, (std::vector<std::string>{"ROOT", "frame"}));
}

// A CAD export nests the bodies of each link in an assembly node of its own:
// each part keeps the assemblies above it, as a STEP product structure gives
// them, for the sub-assembly gate to read. A file of one level (every body
// under the root, as a mesh split per body comes) nests nothing.
TEST(LoadAssemblyScene, NestedNodesAreTheAssembliesAboveEachPart) {
  TempDir dir;
  const TriMesh box = test_support::box_mesh(Vec3(0.1, 0.1, 0.1));
  const std::vector<GltfNode> nested = {
      {"robot", std::nullopt, Vec3::Zero(), Eigen::Quaterniond::Identity(), {1, 4}},
      {"base_asm", std::nullopt, Vec3::Zero(), Eigen::Quaterniond::Identity(), {2, 3}},
      {"plate", 0, Vec3(0, 0, 0)},
      {"housing", 0, Vec3(0, 0, 0.1)},
      {"arm_asm", std::nullopt, Vec3::Zero(), Eigen::Quaterniond::Identity(), {5, 6}},
      {"tube", 0, Vec3(0, 0, 0.2)},
      {"cap", 0, Vec3(0, 0, 0.3)},
  };
  const auto parts = load_assembly(dir.write("nested.gltf", gltf_text({box}, nested, {0})));
  ASSERT_EQ(parts.size(), 4u);
  const std::vector<std::string> base = {"robot", "base_asm"};
  const std::vector<std::string> arm = {"robot", "arm_asm"};
  EXPECT_EQ(parts[0].mesh.assembly_path, base);
  EXPECT_EQ(parts[1].mesh.assembly_path, base);
  EXPECT_EQ(parts[2].mesh.assembly_path, arm);
  EXPECT_EQ(parts[3].mesh.assembly_path, arm);

  const std::vector<GltfNode> flat = {{"plate", 0, Vec3(0, 0, 0)}, {"housing", 0, Vec3(0, 0, 0.1)}};
  for (const auto& p : load_assembly(dir.write("flat.gltf", gltf_text({box}, flat, {0, 1})))) {
    EXPECT_EQ(p.mesh.assembly_path, (std::vector<std::string>{"ROOT"})) << p.mesh.name;
  }
}

// Two instances of one module (a snake's segments, a finger's phalanges) are
// sibling assemblies of one name: each keeps an assembly of its own, or the
// joint between two touching instances would be read inside one assembly.
// A sibling the file itself names like a numbered one ("module #2") is
// another assembly still.
TEST(LoadAssemblyScene, SameNamedSiblingAssembliesStayApart) {
  TempDir dir;
  const TriMesh box = test_support::box_mesh(Vec3(0.1, 0.1, 0.1));
  const std::vector<GltfNode> chain = {
      {"snake", std::nullopt, Vec3::Zero(), Eigen::Quaterniond::Identity(), {1, 4, 7, 9}},
      {"module", std::nullopt, Vec3::Zero(), Eigen::Quaterniond::Identity(), {2, 3}},
      {"shell_a", 0, Vec3(0, 0, 0)},
      {"motor_a", 0, Vec3(0.1, 0, 0)},
      {"module", std::nullopt, Vec3(0.2, 0, 0), Eigen::Quaterniond::Identity(), {5, 6}},
      {"shell_b", 0, Vec3(0, 0, 0)},
      {"motor_b", 0, Vec3(0.1, 0, 0)},
      {"module", std::nullopt, Vec3(0.4, 0, 0), Eigen::Quaterniond::Identity(), {8}},
      {"shell_c", 0, Vec3(0, 0, 0)},
      {"module #2", std::nullopt, Vec3(0.6, 0, 0), Eigen::Quaterniond::Identity(), {10}},
      {"shell_d", 0, Vec3(0, 0, 0)},
  };
  const auto parts = load_assembly(dir.write("chain.gltf", gltf_text({box}, chain, {0})));
  const std::map<std::string, std::vector<std::string>> expected = {
      {"shell_a", {"snake", "module"}},    {"motor_a", {"snake", "module"}},
      {"shell_b", {"snake", "module #2"}}, {"motor_b", {"snake", "module #2"}},
      {"shell_c", {"snake", "module #3"}}, {"shell_d", {"snake", "module #2 #2"}},
  };
  ASSERT_EQ(parts.size(), expected.size());
  for (const auto& p : parts) {
    SCOPED_TRACE(p.mesh.name);
    ASSERT_TRUE(expected.count(p.mesh.name));
    EXPECT_EQ(p.mesh.assembly_path, expected.at(p.mesh.name));
  }
}

// A robot's node tree hangs each child link from its parent link's node: the
// bodies under a node with a mesh of its own (a base's wheels, a hand's
// fingers) hang from that body and are no assembly of one link, while a node
// without a mesh under a body still groups its own, even one named like a
// body beside it.
TEST(LoadAssemblyScene, BodiesUnderABodyFormNoAssembly) {
  TempDir dir;
  const TriMesh box = test_support::box_mesh(Vec3(0.1, 0.1, 0.1));
  const std::vector<GltfNode> tree = {
      {"robot", std::nullopt, Vec3::Zero(), Eigen::Quaterniond::Identity(), {1}},
      {"base", 0, Vec3::Zero(), Eigen::Quaterniond::Identity(), {2, 3, 4, 7, 10}},
      {"wheel_l", 0, Vec3(0, 0.2, 0)},
      {"wheel_r", 0, Vec3(0, -0.2, 0)},
      {"mast", 0, Vec3(0, 0, 0.2), Eigen::Quaterniond::Identity(), {5, 6}},
      {"finger_a", 0, Vec3(0, 0.05, 0.2)},
      {"finger_b", 0, Vec3(0, -0.05, 0.2)},
      {"caster_asm", std::nullopt, Vec3(-0.2, 0, 0), Eigen::Quaterniond::Identity(), {8, 9}},
      {"fork", 0, Vec3(0, 0, 0)},
      {"roller", 0, Vec3(0, 0, -0.1)},
      {"mast", std::nullopt, Vec3(0.2, 0, 0), Eigen::Quaterniond::Identity(), {11, 12}},
      {"clamp", 0, Vec3(0, 0, 0)},
      {"screw", 0, Vec3(0, 0, 0.1)},
  };
  const auto parts = load_assembly(dir.write("tree.gltf", gltf_text({box}, tree, {0})));
  const std::map<std::string, std::vector<std::string>> expected = {
      {"base", {"robot"}},
      {"wheel_l", {}},
      {"wheel_r", {}},
      {"mast", {}},
      {"finger_a", {}},
      {"finger_b", {}},
      {"fork", {"robot", "base", "caster_asm"}},
      {"roller", {"robot", "base", "caster_asm"}},
      {"clamp", {"robot", "base", "mast #2"}},
      {"screw", {"robot", "base", "mast #2"}},
  };
  ASSERT_EQ(parts.size(), expected.size());
  for (const auto& p : parts) {
    SCOPED_TRACE(p.mesh.name);
    ASSERT_TRUE(expected.count(p.mesh.name));
    EXPECT_EQ(p.mesh.assembly_path, expected.at(p.mesh.name));
  }
}

// A node whose mesh the file split by material (a glTF mesh of several
// primitives, a Collada node of several geometries) is one body: its meshes
// are an assembly of their own where no assembly node holds them, as they
// would be had the file nested them under a node of their own, and the
// other nodes beside it are assemblies of one. Two nodes of one name stay
// two assemblies; a file of one mesh per node keeps its assemblies.
TEST(LoadAssemblyScene, MeshesOfOneNodeAreAnAssemblyOfTheirOwn) {
  TempDir dir;
  const TriMesh box = test_support::box_mesh(Vec3(0.1, 0.1, 0.1));
  std::vector<TriMesh> geometry;
  for (int k = 0; k < 6; ++k) {
    TriMesh moved = box;
    moved.vertices.col(2).array() += 0.1 * k;
    geometry.push_back(moved);
  }
  // base: one primitive; arm: two; two nodes "hand" of two each; under the
  // arm, a finger of one.
  const std::vector<std::vector<int>> primitives = {{0}, {1, 2}, {3, 4}, {5}, {0, 5}};
  const std::vector<GltfNode> nodes = {
      {"base", 0},
      {"arm", 1, Vec3::Zero(), Eigen::Quaterniond::Identity(), {4}},
      {"hand", 2},
      {"hand", 4, Vec3(1, 0, 0)},
      {"finger", 3},
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"split.gltf", gltf_text(geometry, nodes, {0, 1, 2, 3}, primitives)},
      {"split.glb", glb_bytes(geometry, nodes, {0, 1, 2, 3}, primitives)},
  };
  using Path = std::vector<std::string>;
  const std::vector<std::pair<std::string, Path>> expected = {
      {"base", {"ROOT", "base"}},      {"arm", {"ROOT", "arm"}},           {"arm", {"ROOT", "arm"}},
      {"finger", {"ROOT", "arm", "finger"}}, {"hand", {"ROOT", "hand"}},   {"hand", {"ROOT", "hand"}},
      {"hand", {"ROOT", "hand #2"}},   {"hand", {"ROOT", "hand #2"}},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const auto parts = load_assembly(dir.write(name, bytes));
    ASSERT_EQ(parts.size(), expected.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(parts[k].mesh.name.substr(0, expected[k].first.size()), expected[k].first);
      EXPECT_EQ(parts[k].mesh.assembly_path, expected[k].second);
    }
  }
}

// Nodes are placed in parallel: any number of threads gives the same parts,
// the weld stamp marks exactly the parts an identity transform left as the
// weld made them, and of several bad nodes the first in node order is named.
TEST(LoadAssemblyScene, ParallelPlacementIsDeterministic) {
  TempDir dir;
  std::vector<TriMesh> geometry;
  std::vector<GltfNode> nodes;
  std::vector<int> roots;
  const Eigen::Quaterniond tilt(Eigen::AngleAxisd(0.3, Vec3::UnitX()));
  for (int i = 0; i < 40; ++i) {
    geometry.push_back(test_support::triangle_soup(test_support::box_mesh(Vec3(1, 1, 1), Vec3(3.0 * i, 0, 0))));
    nodes.push_back({"n" + std::to_string(i), i, i % 2 == 0 ? Vec3::Zero() : Vec3(0, 1, 0),
                     i % 4 == 1 ? tilt : Eigen::Quaterniond::Identity()});
    roots.push_back(i);
  }
  const fs::path path = dir.write("many.gltf", gltf_text(geometry, nodes, roots));
  std::vector<AssemblyPart> one_thread;
  {
    const util::ConcurrencyLimit limit(1);
    one_thread = load_assembly(path);
  }
  const std::vector<AssemblyPart> all_threads = load_assembly(path);
  ASSERT_EQ(one_thread.size(), 40u);
  EXPECT_EQ(one_thread, all_threads);
  for (std::size_t i = 0; i < all_threads.size(); ++i) {
    const models::PartMesh& m = all_threads[i].mesh;
    EXPECT_EQ(m.weld_stamp.has_value(), i % 2 == 0) << m.name;
    if (m.weld_stamp) {
      EXPECT_EQ(*m.weld_stamp, mesh::mesh_fingerprint(m.vertices, *m.faces));
    }
  }

  nodes[7].translation = Vec3(2e8, 0, 0);
  nodes[30].translation = Vec3(3e8, 0, 0);
  const fs::path bad = dir.write("bad.gltf", gltf_text(geometry, nodes, roots));
  for (int run = 0; run < 5; ++run) {
    try {
      load_assembly(bad);
      FAIL() << "expected IngestError";
    } catch (const IngestError& e) {
      EXPECT_NE(std::string(e.what()).find("node 'n7'"), std::string::npos) << e.what();
    }
  }
}

TEST(LoadAssemblyScene, SceneWithoutGeometryIsRefused) {
  TempDir dir;
  const fs::path path = dir.write("empty.gltf", gltf_text({}, {{"lonely", std::nullopt}}, {0}));
  try {
    load_assembly(path);
    ADD_FAILURE() << "no error";
  } catch (const IngestError& e) {
    EXPECT_STREQ(e.what(), "No geometry found in scene 'empty.gltf'");
  } catch (const mesh::MeshError& e) {
    ADD_FAILURE() << "mesh core refused the file itself: " << e.what();
  }
}

TEST(PartsFromScene, GeometryTableWhenNoNodeCarriesTriangles) {
  mesh::LoadedScene scene;
  auto box = std::make_shared<const TriMesh>(test_support::box_mesh(Vec3(1, 1, 1), Vec3(5, 0, 0)));
  auto soup = std::make_shared<const TriMesh>(test_support::triangle_soup(test_support::box_mesh()));
  auto points = std::make_shared<TriMesh>();
  points->vertices = Vertices::Ones(3, 3);
  scene.geometries = {{"box", box, {}}, {"soup", soup, {}}, {"points", points, {}}};
  scene.nodes.push_back({"cloud", "points", 2, points, Eigen::Isometry3d::Identity(), Eigen::Matrix4d::Identity(), {}});
  const auto parts = scene_parts(scene, "f.dae", "f");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].mesh.name, "box");
  EXPECT_EQ(parts[1].mesh.name, "soup");
  EXPECT_NEAR(parts[0].mesh.vertices.col(0).mean(), 5.0, 1e-12);  // untransformed
  EXPECT_EQ(parts[1].mesh.vertices.rows(), 8);                     // processed: welded
  EXPECT_EQ(soup->vertices.rows(), 36);                            // the scene's own copy untouched
}

TEST(PartsFromScene, NamesFallBackToGeometryThenStem) {
  mesh::LoadedScene scene;
  auto box = std::make_shared<const TriMesh>(test_support::box_mesh());
  scene.geometries = {{"", box, {}}};
  Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
  shift(0, 3) = 2.0;
  scene.nodes.push_back({"", "geo", 0, box, Eigen::Isometry3d::Identity(), shift, {}});
  scene.nodes.push_back({"", "", 0, box, Eigen::Isometry3d::Identity(), Eigen::Matrix4d::Identity(), {}});
  const auto parts = scene_parts(scene, "f.glb", "f");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].mesh.name, "geo");
  EXPECT_EQ(parts[1].mesh.name, "f");
  EXPECT_NEAR(parts[0].mesh.vertices.col(0).mean(), 2.0, 1e-12);
  EXPECT_NEAR(parts[1].mesh.vertices.col(0).mean(), 0.0, 1e-12);
}

TEST(PartsFromScene, EmptyGeometryTableIsRefused) {
  try {
    scene_parts(mesh::LoadedScene{}, "empty.glb", "empty");
    ADD_FAILURE() << "no error";
  } catch (const IngestError& e) {
    EXPECT_STREQ(e.what(), "No geometry found in scene 'empty.glb'");
  }
}

// The library holds an assembly to the same part ceiling as a conversion,
// and says which setting raises it.
TEST(LoadAssemblyScene, MorePartsThanTheCeilingAreRefused) {
  TempDir dir;
  std::vector<TriMesh> tetras;
  for (int i = 0; i < 2001; ++i) tetras.push_back(test_support::tetra_mesh(0.1, Vec3(i, 0, 0)));
  std::vector<mesh::NamedMesh> named;
  for (int i = 0; i < 2001; ++i) named.push_back({"t" + std::to_string(i), &tetras[static_cast<std::size_t>(i)], {}});
  const fs::path scene = dir.path() / "many.glb";
  mesh::export_glb(named, scene);
  try {
    load_assembly(scene);
    FAIL() << "2001 parts were loaded";
  } catch (const errors::InputTooLargeError& e) {
    EXPECT_EQ(e.message(),
              "Assembly has 2001 parts, over the 2000-part ceiling (per-part collision/inertia would not finish in "
              "reasonable time). Simplify the assembly or raise the max_parts argument of load_assembly.");
  }
  EXPECT_EQ(load_assembly(scene, true, nullptr, 2001).size(), 2001u);
  // A single mesh split into its bodies is counted after the split.
  const TriMesh two = mesh::concatenate(std::vector<TriMesh>{tetras[0], tetras[1]});
  const fs::path stl = dir.path() / "two.stl";
  mesh::export_stl(two, stl);
  EXPECT_EQ(load_assembly(stl, true, nullptr, 2).size(), 2u);
  EXPECT_THROW(load_assembly(stl, true, nullptr, 1), errors::InputTooLargeError);
}

TEST(LoadAssemblyScene, MissingFileIsTheMeshCoresError) {
  EXPECT_THROW(load_assembly("/nonexistent/arm.glb"), mesh::MeshError);
}

// Every format through real files: parts with triangles and names.
TEST(LoadAssemblyFiles, AssimpSampleModels) {
  const fs::path root = "/usr/share/assimp/models";
  if (!fs::exists(root)) GTEST_SKIP() << "assimp-testmodels is not installed";
  const char* files[] = {
      "STL/Spider_binary.stl",      "STL/Spider_ascii.stl",   "OBJ/spider.obj",
      "PLY/cube.ply",               "PLY/cube_binary.ply",    "OFF/Cube.off",
      "glTF2/BoxTextured-glTF/BoxTextured.gltf",
      "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
      "Collada/duck.dae",           "Collada/teapot_instancenodes.DAE",
      "3MF/box.3mf",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const auto parts = load_assembly(root / file);
    ASSERT_FALSE(parts.empty());
    for (const auto& p : parts) {
      EXPECT_FALSE(p.mesh.name.empty());
      EXPECT_GT(p.mesh.num_triangles(), 0);
      EXPECT_EQ(p.mesh.faces->maxCoeff(), p.mesh.vertices.rows() - 1);  // welded: every vertex used
    }
  }
}

// Every robot mesh of the shared sample data loads into named parts that
// normalise to metre scale.
TEST(LoadAssemblyFiles, SharedRobotMeshes) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data / "robots")) {
    const std::string suffix = file_suffix(entry.path());
    if (!entry.is_regular_file() || (suffix != ".dae" && suffix != ".stl" && suffix != ".obj")) continue;
    SCOPED_TRACE(entry.path().string());
    ++files;
    auto parts = load_assembly(entry.path());
    ASSERT_FALSE(parts.empty());
    const NormalizationReport report = normalize_assembly(parts);
    EXPECT_GT(report.normalized_diagonal, 0.0);
    EXPECT_LE(report.normalized_diagonal, PLAUSIBLE_SIZE_M.second);
    for (const auto& p : parts) {
      EXPECT_FALSE(p.mesh.name.empty());
      EXPECT_GT(p.mesh.num_triangles(), 0);
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace vantorel::ingest
