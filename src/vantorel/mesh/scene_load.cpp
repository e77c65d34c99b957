// Reading mesh files (declared in scene_io.h). Assimp runs in the reader
// worker; this side asks for the file and checks the reply as it arrives.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/stl_binary.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/utf8.h"

namespace vantorel::mesh {

namespace {

// The reply as it arrived: geometries owned here, nodes by index.
struct RawScene {
  bool is_scene_format = false;
  std::vector<std::string> geometry_names;
  std::vector<TriMesh> geometries;
  std::vector<std::optional<models::Rgba>> geometry_colors;
  struct Node {
    std::string name;
    std::size_t geometry;
    Eigen::Matrix4d world;
    std::vector<std::string> above = {};
    std::int64_t file_node = -1;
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

// A geometry's colour: absent, null, or four finite numbers, kept in 0..1.
std::optional<models::Rgba> color_from(const Json& entry) {
  if (entry.size() < 4 || entry.at(3).is_null()) return std::nullopt;
  const Json& values = entry.at(3);
  if (!values.is_array() || values.size() != 4) throw ReaderWorkerFailure("sent a malformed reply: a colour is not 4 numbers");
  models::Rgba color{};
  for (std::size_t c = 0; c < 4; ++c) {
    const double value = values.at(c).get<double>();
    if (!std::isfinite(value)) throw ReaderWorkerFailure("sent a malformed reply: a colour is not finite");
    color[c] = std::clamp(value, 0.0, 1.0);
  }
  return color;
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
    out.geometry_colors.push_back(color_from(entry));
  }
  const auto of_row = head.find("node_of_row");
  const bool numbered = of_row != head.end() && of_row->is_array() && of_row->size() == head.at("nodes").size();
  for (const Json& entry : head.at("nodes")) {
    const std::size_t index = entry.at(1).get<std::size_t>();
    if (index >= out.geometries.size()) throw ReaderWorkerFailure("sent a malformed reply: no such geometry");
    std::vector<std::string> above;
    if (entry.size() > 3) {
      if (!entry.at(3).is_array()) throw ReaderWorkerFailure("sent a malformed reply: a node's ancestors are no list");
      for (const Json& name : entry.at(3)) above.push_back(name.get<std::string>());
    }
    out.nodes.push_back({entry.at(0).get<std::string>(), index, transform_from(entry.at(2)), std::move(above)});
    if (numbered) {
      const Json& node = (*of_row)[out.nodes.size() - 1];
      if (!node.is_number_unsigned()) throw ReaderWorkerFailure("sent a malformed reply: a node number is no count");
      out.nodes.back().file_node = node.get<std::int64_t>();
    }
  }
}

// What the reply's nodes place, counted from its head before anything is
// allocated: every consumer of a scene that moves each node's geometry into
// place (the mesh, the parts of a conversion) holds that many vertices and
// triangles. Past the budget the file is refused, naming both.
std::optional<std::string> placed_refusal(const Json& head, const std::string& name, std::uint64_t budget) {
  if (!head.at("error").is_null()) return std::nullopt;
  const Json& geometries = head.at("geometries");
  std::uint64_t vertices = 0;
  std::uint64_t triangles = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const Json& node : head.at("nodes")) {
    const std::size_t index = node.at(1).get<std::size_t>();
    if (index >= geometries.size()) throw ReaderWorkerFailure("sent a malformed reply: no such geometry");
    const std::uint64_t v = geometries[index].at(1).get<std::uint64_t>();
    const std::uint64_t f = geometries[index].at(2).get<std::uint64_t>();
    vertices = vertices > kMax - v ? kMax : vertices + v;
    triangles = triangles > kMax - f ? kMax : triangles + f;
  }
  if (vertices <= budget && triangles <= budget) return std::nullopt;
  return "cannot read mesh file '" + name + "': its nodes place " + std::to_string(vertices) + " vertices and " +
         std::to_string(triangles) + " triangles, above the reader's budget of " + std::to_string(budget) +
         " of each for its size";
}

// Asks the worker for `path` and hands the reply to `consume`; a refusal
// the worker reports, or a scene that places more than the budget, is
// thrown as its MeshError.
void read_reply(const std::filesystem::path& path,
                const std::function<void(ReplyReader&, std::optional<std::string>&)>& consume) {
  const ReaderLimits limits = reader_limits(path);
  const std::string name = path.filename().string();
  std::optional<std::string> refusal;
  try {
    run_in_reader_worker(scene_request(path, limits), limits, [&](ReplyReader& reply) {
      refusal = placed_refusal(reply.head(), name, limits.max_placed);
      if (refusal) return reply.skip_rest();
      consume(reply, refusal);
    });
  } catch (const ReaderWorkerFailure& failure) {
    // The worker's failure stays behind the error: one that ran out of
    // memory is no fault of the file.
    std::throw_with_nested(MeshError("cannot read mesh file '" + name + "' (the reader worker " + failure.what() + ")"));
  } catch (const nlohmann::json::exception& error) {
    throw MeshError("cannot read mesh file '" + name + "' (the reader worker sent a malformed reply: " + error.what() + ")");
  }
  if (refusal) throw MeshError(util::clip_text(*refusal, kMaxReaderMessageBytes));
}

RawScene read_raw(const std::filesystem::path& path) {
  RawScene scene;
  read_reply(path, [&](ReplyReader& reply, std::optional<std::string>& refusal) { decode_scene(reply, scene, refusal); });
  return scene;
}

// Whether every node places geometry k (the k-th node) as stored, so that
// the concatenated mesh is the geometries one after another.
bool geometries_in_place(const Json& head) {
  const Json& nodes = head.at("nodes");
  if (nodes.size() != head.at("geometries").size()) return false;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (nodes[k].at(1) != k || !transform_from(nodes[k].at(2)).isIdentity(0.0)) return false;
  }
  return true;
}

// The geometries straight into one mesh, no copy in between.
TriMesh decode_in_place(ReplyReader& reply) {
  const Json& geometries = reply.head().at("geometries");
  // Every count is checked against the bytes there before the whole is
  // allocated.
  std::size_t bytes = 0;
  std::size_t nv = 0;
  std::size_t nf = 0;
  for (const Json& entry : geometries) {
    const std::size_t v = reply.row_count(entry.at(1), 3 * sizeof(float));
    const std::size_t f = reply.row_count(entry.at(2), 3 * sizeof(std::uint32_t));
    bytes += 3 * sizeof(float) * v + 3 * sizeof(std::uint32_t) * f;
    if (bytes > reply.remaining()) throw ReaderWorkerFailure("sent a malformed reply: counts exceed its size");
    nv += v;
    nf += f;
  }
  TriMesh out;
  out.vertices.resize(static_cast<Index>(nv), 3);
  out.faces.resize(static_cast<Index>(nf), 3);
  Index v0 = 0;
  Index f0 = 0;
  for (const Json& entry : geometries) {
    const std::size_t v = entry.at(1).get<std::size_t>();
    const std::size_t f = entry.at(2).get<std::size_t>();
    reply.rows_into<float>(v, out.vertices.data() + 3 * v0);
    reply.index_rows_into(f, static_cast<Index>(v), v0, out.faces.data() + 3 * f0);
    v0 += static_cast<Index>(v);
    f0 += static_cast<Index>(f);
  }
  return out;
}

// A binary STL needs no importer: read here, straight into the mesh, when
// the file is plainly one (stl_binary.h); anything else goes to the worker.
std::optional<TriMesh> direct_stl(const std::filesystem::path& path) {
  if (util::lower_suffix(path) != ".stl") return std::nullopt;
  return read_binary_stl(path, reader_limits().memory_mb << 20);
}

}  // namespace

TriMesh SceneNode::world_mesh() const { return geometry ? transformed(*geometry, world_transform) : TriMesh{}; }

std::optional<WeldedStl> load_welded_mesh(const std::filesystem::path& path) {
  if (util::lower_suffix(path) != ".stl") return std::nullopt;
  return read_binary_stl_welded(path, reader_limits().memory_mb << 20);
}

std::optional<WeldedStl> load_welded_mesh(const std::filesystem::path& path, std::string_view bytes) {
  if (util::lower_suffix(path) != ".stl") return std::nullopt;
  return read_binary_stl_welded_bytes(bytes, reader_limits().memory_mb << 20);
}

TriMesh release_geometry(LoadedScene& scene, std::size_t node) {
  const std::shared_ptr<const TriMesh>& geometry = scene.nodes.at(node).geometry;
  if (!geometry) return {};
  // Held by this node and the geometry table alone.
  if (!scene.owns_geometry || geometry.use_count() != 2) return *geometry;
  // load_scene made the mesh as a mutable object; the pointers only lend it
  // out read-only.
  return std::move(const_cast<TriMesh&>(*geometry));
}

LoadedScene load_scene(const std::filesystem::path& path) {
  RawScene raw;
  if (std::optional<TriMesh> stl = direct_stl(path)) {
    // As the importer gives it: one unnamed mesh on one unnamed node.
    raw.geometry_names.emplace_back();
    raw.geometries.push_back(std::move(*stl));
    raw.geometry_colors.emplace_back();
    raw.nodes.push_back({"", 0, Eigen::Matrix4d::Identity()});
  } else {
    raw = read_raw(path);
  }
  LoadedScene out;
  out.is_scene_format = raw.is_scene_format;
  out.owns_geometry = true;
  for (std::size_t g = 0; g < raw.geometries.size(); ++g) {
    out.geometries.push_back({std::move(raw.geometry_names[g]), std::make_shared<TriMesh>(std::move(raw.geometries[g])),
                              raw.geometry_colors[g]});
  }
  for (RawScene::Node& node : raw.nodes) {
    SceneNode n;
    n.node_name = std::move(node.name);
    n.geometry_name = out.geometries[node.geometry].name;
    n.geometry_index = static_cast<Index>(node.geometry);
    n.geometry = out.geometries[node.geometry].mesh;
    n.color = out.geometries[node.geometry].color;
    n.world_transform = node.world;
    n.world_from_node = Eigen::Isometry3d(node.world);
    n.ancestors = std::move(node.above);
    n.file_node = node.file_node;
    out.nodes.push_back(std::move(n));
  }
  return out;
}

TriMesh load_mesh(const std::filesystem::path& path) {
  if (std::optional<TriMesh> stl = direct_stl(path)) return std::move(*stl);
  TriMesh direct;
  RawScene scene;
  bool in_place = false;
  read_reply(path, [&](ReplyReader& reply, std::optional<std::string>& refusal) {
    if (reply.head().at("error").is_null() && geometries_in_place(reply.head())) {
      in_place = true;
      direct = decode_in_place(reply);
    } else {
      decode_scene(reply, scene, refusal);
    }
  });
  if (in_place) return direct;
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
