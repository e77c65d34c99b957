// Reading mesh files (declared in scene_io.h). Assimp runs in the reader
// worker; this side asks for the file and checks the reply.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::mesh {

namespace {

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

LoadedScene decode_scene(std::string_view bytes) {
  ReplyReader reply(bytes);
  const Json& head = reply.head();
  if (!head.at("error").is_null()) throw MeshError(head.at("error").get<std::string>());
  LoadedScene out;
  out.is_scene_format = head.at("scene").get<bool>();
  for (const Json& entry : head.at("geometries")) {
    auto geometry = std::make_shared<TriMesh>();
    geometry->vertices = reply.rows<Vertices>(entry.at(1));
    geometry->faces = reply.rows<Faces>(entry.at(2));
    check_face_indices(geometry->faces, geometry->num_vertices());
    out.geometries.push_back({entry.at(0).get<std::string>(), std::move(geometry)});
  }
  reply.finish();
  for (const Json& entry : head.at("nodes")) {
    const std::size_t index = entry.at(1).get<std::size_t>();
    if (index >= out.geometries.size()) throw ReaderWorkerFailure("sent a malformed reply: no such geometry");
    SceneNode n;
    n.node_name = entry.at(0).get<std::string>();
    n.geometry_name = out.geometries[index].name;
    n.geometry_index = static_cast<Index>(index);
    n.geometry = out.geometries[index].mesh;
    n.world_transform = transform_from(entry.at(2));
    n.world_from_node = Eigen::Isometry3d(n.world_transform);
    out.nodes.push_back(std::move(n));
  }
  return out;
}

}  // namespace

TriMesh SceneNode::world_mesh() const { return geometry ? transformed(*geometry, world_transform) : TriMesh{}; }

LoadedScene load_scene(const std::filesystem::path& path) {
  const ReaderLimits limits = reader_limits();
  const Json request{{"op", "scene"},
                     {"path", std::filesystem::absolute(path).string()},
                     {"max_zip_entry_mb", limits.max_zip_entry_mb},
                     {"max_polygon_corners", limits.max_polygon_corners},
                     {"max_node_depth", limits.max_node_depth}};
  const std::string name = path.filename().string();
  try {
    return decode_scene(run_in_reader_worker(request, limits));
  } catch (const ReaderWorkerFailure& failure) {
    throw MeshError("cannot read mesh file '" + name + "' (status " + failure.what() + ")");
  } catch (const nlohmann::json::exception& error) {
    throw MeshError("cannot read mesh file '" + name + "' (status sent a malformed reply: " + error.what() + ")");
  }
}

TriMesh load_mesh(const std::filesystem::path& path) {
  const LoadedScene scene = load_scene(path);
  std::vector<TriMesh> moved;
  moved.reserve(scene.nodes.size());
  std::vector<const TriMesh*> pieces;
  for (const SceneNode& node : scene.nodes) {
    if (node.world_transform.isIdentity(0.0)) {
      pieces.push_back(node.geometry.get());
    } else {
      pieces.push_back(&moved.emplace_back(node.world_mesh()));
    }
  }
  return concatenate(pieces);
}

}  // namespace vantorel::mesh
