// Reading mesh files (declared in scene_io.h). Assimp runs in the reader
// worker; this side asks for the file and checks the reply as it arrives.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::mesh {

namespace {

// The reply as it arrived: geometries owned here, nodes by index.
struct RawScene {
  bool is_scene_format = false;
  std::vector<std::string> geometry_names;
  std::vector<TriMesh> geometries;
  struct Node {
    std::string name;
    std::size_t geometry;
    Eigen::Matrix4d world;
  };
  std::vector<Node> nodes;
};

Eigen::Matrix4d transform_from(const Json& values) {
  if (!values.is_array() || values.size() != 16) {
    throw ReaderWorkerFailure("sent a malformed reply: a transform is not 16 numbers");
  }
  Eigen::Matrix4d out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out(r, c) = values.at(4 * r + c).get<double>();
  }
  return out;
}

void decode_scene(ReplyReader& reply, RawScene& out, std::optional<std::string>& refusal) {
  const Json& head = reply.head();
  if (!head.at("error").is_null()) {
    refusal = head.at("error").get<std::string>();
    return;
  }
  out.is_scene_format = head.at("scene").get<bool>();
  for (const Json& entry : head.at("geometries")) {
    TriMesh geometry;
    geometry.vertices = reply.rows<Vertices, float>(entry.at(1));
    geometry.faces = reply.index_rows(entry.at(2), geometry.num_vertices());
    out.geometry_names.push_back(entry.at(0).get<std::string>());
    out.geometries.push_back(std::move(geometry));
  }
  for (const Json& entry : head.at("nodes")) {
    const std::size_t index = entry.at(1).get<std::size_t>();
    if (index >= out.geometries.size()) throw ReaderWorkerFailure("sent a malformed reply: no such geometry");
    out.nodes.push_back({entry.at(0).get<std::string>(), index, transform_from(entry.at(2))});
  }
}

RawScene read_raw(const std::filesystem::path& path) {
  const ReaderLimits limits = reader_limits();
  const Json request{{"op", "scene"},
                     {"path", std::filesystem::absolute(path).string()},
                     {"max_zip_entry_mb", limits.max_zip_entry_mb},
                     {"max_polygon_corners", limits.max_polygon_corners},
                     {"max_node_depth", limits.max_node_depth}};
  const std::string name = path.filename().string();
  RawScene scene;
  std::optional<std::string> refusal;
  try {
    run_in_reader_worker(request, limits, [&](ReplyReader& reply) { decode_scene(reply, scene, refusal); });
  } catch (const ReaderWorkerFailure& failure) {
    throw MeshError("cannot read mesh file '" + name + "' (status " + failure.what() + ")");
  } catch (const nlohmann::json::exception& error) {
    throw MeshError("cannot read mesh file '" + name + "' (status sent a malformed reply: " + error.what() + ")");
  }
  if (refusal) throw MeshError(*refusal);
  return scene;
}

}  // namespace

TriMesh SceneNode::world_mesh() const { return geometry ? transformed(*geometry, world_transform) : TriMesh{}; }

LoadedScene load_scene(const std::filesystem::path& path) {
  RawScene raw = read_raw(path);
  LoadedScene out;
  out.is_scene_format = raw.is_scene_format;
  for (std::size_t g = 0; g < raw.geometries.size(); ++g) {
    out.geometries.push_back({std::move(raw.geometry_names[g]), std::make_shared<TriMesh>(std::move(raw.geometries[g]))});
  }
  for (RawScene::Node& node : raw.nodes) {
    SceneNode n;
    n.node_name = std::move(node.name);
    n.geometry_name = out.geometries[node.geometry].name;
    n.geometry_index = static_cast<Index>(node.geometry);
    n.geometry = out.geometries[node.geometry].mesh;
    n.world_transform = node.world;
    n.world_from_node = Eigen::Isometry3d(node.world);
    out.nodes.push_back(std::move(n));
  }
  return out;
}

TriMesh load_mesh(const std::filesystem::path& path) {
  RawScene scene = read_raw(path);
  // One node placing its geometry as stored: the geometry is the result.
  if (scene.nodes.size() == 1 && scene.geometries.size() == 1 && scene.nodes[0].world.isIdentity(0.0)) {
    return std::move(scene.geometries[0]);
  }
  std::vector<TriMesh> moved;
  moved.reserve(scene.nodes.size());
  std::vector<const TriMesh*> pieces;
  for (const RawScene::Node& node : scene.nodes) {
    const TriMesh& geometry = scene.geometries[node.geometry];
    if (node.world.isIdentity(0.0)) {
      pieces.push_back(&geometry);
    } else {
      pieces.push_back(&moved.emplace_back(transformed(geometry, node.world)));
    }
  }
  return concatenate(pieces);
}

}  // namespace vantorel::mesh
