// Plain binary glTF read by our own code (declared in scene_read.h). The
// importer builds every face as its own small allocation on one thread; a
// big scene of plain meshes spends its read there. Here each mesh's
// accessors are decoded straight into the reply on the shared pool, and the
// reply is the one the importer's path writes for the same file: meshes in
// the order the importer meets them, its names, its 32-bit transforms (built
// with its own matrix types, so every rounding is the same), its colours.
// Anything this reader does not know to be plain goes to the importer; every
// binary glTF passes read_bounded_gltf's bounds first, whichever reads it.


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <assimp/types.h>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_colour.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/paths.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;

// Thrown where the file is not one this reader handles; the importer reads it.
struct NotPlain {};

void require(bool plain) {
  if (!plain) throw NotPlain{};
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// --- The JSON, held to the plain form ------------------------------------

// Members outside `allowed` make the object not plain.
void only(const Json& object, std::initializer_list<const char*> allowed) {
  require(object.is_object());
  for (const auto& item : object.items()) {
    require(std::any_of(allowed.begin(), allowed.end(), [&](const char* key) { return item.key() == key; }));
  }
}

// A whole number the importer reads as it stands (its reader takes 32-bit
// signed sizes).
std::size_t count_at(const Json& object, const char* key, std::optional<std::size_t> fallback = std::nullopt) {
  const auto it = object.find(key);
  if (it == object.end()) {
    require(fallback.has_value());
    return *fallback;
  }
  require(it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max());
  return it->get<std::size_t>();
}

// An index into `array`.
std::size_t index_at(const Json& object, const char* key, const Json& array) {
  const std::size_t index = count_at(object, key);
  require(array.is_array() && index < array.size());
  return index;
}

// N numbers, each as the importer holds it: the double the text gives,
// rounded to float.
template <std::size_t N>
std::array<float, N> floats(const Json& value) {
  require(value.is_array() && value.size() == N);
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    require(value[i].is_number());
    out[i] = static_cast<float>(value[i].get<double>());
    require(std::isfinite(out[i]));
  }
  return out;
}

// A name as the importer keeps it: absent or empty names become the
// object's id; names it would cut or clean are left to it.
std::string name_of(const Json& object, const char* dictionary, std::size_t index) {
  const std::string id = std::string(dictionary) + "[" + std::to_string(index) + "]";
  const auto it = object.find("name");
  if (it == object.end()) return id;
  require(it->is_string());
  const std::string& name = it->get_ref<const std::string&>();
  require(name.size() < 1000 && name.find('\0') == std::string::npos);
  return name.empty() ? id : name;
}

// One accessor, checked against its view and buffer.
struct Accessor {
  std::size_t offset = 0;  // into the binary chunk
  std::size_t count = 0;
  std::size_t stride = 0;
  std::size_t element = 0;  // bytes of one element
};

// Below this many bytes of reply body a scene is decoded on the calling
// thread: waking the pool's threads takes longer than such a decode, and a
// worker whose threads have run on every core pays again as it ends, each
// unmapping then reaching every core.
constexpr std::size_t kPoolDecodeBytes = std::size_t{4} << 20;

constexpr int kFloat = 5126;
constexpr int kUnsignedByte = 5121;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;

struct Document {
  const Json& json;
  std::size_t buffer_bytes;
  std::string file_name;

  [[noreturn]] void refuse(const std::string& why) const { refuse_read(file_name, why); }

  // The accessor `index` of `type` and one of `components`, its range inside
  // the buffer checked in 64-bit arithmetic.
  Accessor accessor(std::size_t index, const char* type, std::initializer_list<int> components,
                    bool strided) const {
    const Json& all = json.at("accessors");
    const Json& a = all[index];
    only(a, {"bufferView", "byteOffset", "componentType", "count", "type", "min", "max", "normalized", "name", "extras"});
    require(a.value("type", Json()) == type && !a.value("normalized", false));
    const std::size_t component = count_at(a, "componentType");
    require(std::find(components.begin(), components.end(), static_cast<int>(component)) != components.end());
    const std::size_t view_index = index_at(a, "bufferView", json.at("bufferViews"));
    const Json& view = json.at("bufferViews")[view_index];
    only(view, {"buffer", "byteOffset", "byteLength", "byteStride", "target", "name", "extras"});
    require(count_at(view, "buffer") == 0);
    const std::string_view kind(type);
    const std::size_t width = kind == "VEC3" ? 3 : kind == "VEC2" ? 2 : 1;
    Accessor out;
    out.element = width * (component == kUnsignedByte ? 1 : component == kUnsignedShort ? 2 : 4);
    out.count = count_at(a, "count");
    require(out.count > 0);
    const std::size_t stride = count_at(view, "byteStride", 0);
    require(stride == 0 || (strided && stride % 4 == 0 && stride >= out.element && stride <= 252));
    out.stride = stride == 0 ? out.element : stride;
    const std::uint64_t view_offset = count_at(view, "byteOffset", 0);
    const std::uint64_t view_length = count_at(view, "byteLength");
    const std::string which = "accessor " + std::to_string(index);
    if (view_offset + view_length > buffer_bytes) {
      refuse("buffer view " + std::to_string(view_index) + " (" + std::to_string(view_offset) + " + " +
             std::to_string(view_length) + " bytes) reaches past its buffer of " + std::to_string(buffer_bytes) +
             " bytes");
    }
    const std::uint64_t start = count_at(a, "byteOffset", 0);
    const std::uint64_t end = start + static_cast<std::uint64_t>(out.stride) * (out.count - 1) + out.element;
    if (end > view_length) {
      refuse(which + " (" + std::to_string(out.count) + " elements from byte " + std::to_string(start) +
             ") reaches past its buffer view of " + std::to_string(view_length) + " bytes");
    }
    out.offset = static_cast<std::size_t>(view_offset + start);
    return out;
  }
};

// --- The scene's shape -----------------------------------------------------

// One importer mesh: a primitive of a glTF mesh.
struct Geometry {
  std::string name;
  Accessor positions;
  std::optional<Accessor> indices;
  int index_type = 0;
  std::size_t triangles = 0;
  Json colour;
  std::size_t body_offset = 0;
};

struct Node {
  std::string name;
  aiMatrix4x4 local;
  std::vector<std::size_t> children;
  std::optional<std::size_t> mesh;
};

aiMatrix4x4 local_transform(const Json& node) {
  aiMatrix4x4 matrix;
  if (const auto m = node.find("matrix"); m != node.end()) {
    const auto v = floats<16>(*m);
    // Column-major in the file.
    matrix.a1 = v[0], matrix.b1 = v[1], matrix.c1 = v[2], matrix.d1 = v[3];
    matrix.a2 = v[4], matrix.b2 = v[5], matrix.c2 = v[6], matrix.d2 = v[7];
    matrix.a3 = v[8], matrix.b3 = v[9], matrix.c3 = v[10], matrix.d3 = v[11];
    matrix.a4 = v[12], matrix.b4 = v[13], matrix.c4 = v[14], matrix.d4 = v[15];
    return matrix;
  }
  // The importer's order of products, each rounded as it rounds them.
  if (const auto t = node.find("translation"); t != node.end()) {
    const auto v = floats<3>(*t);
    aiMatrix4x4 translation;
    aiMatrix4x4::Translation(aiVector3D(v[0], v[1], v[2]), translation);
    matrix = matrix * translation;
  }
  if (const auto r = node.find("rotation"); r != node.end()) {
    const auto v = floats<4>(*r);
    aiQuaternion rotation;
    rotation.x = v[0], rotation.y = v[1], rotation.z = v[2], rotation.w = v[3];
    matrix = matrix * aiMatrix4x4(rotation.GetMatrix());
  }
  if (const auto s = node.find("scale"); s != node.end()) {
    const auto v = floats<3>(*s);
    aiMatrix4x4 scaling;
    aiMatrix4x4::Scaling(aiVector3D(v[0], v[1], v[2]), scaling);
    matrix = matrix * scaling;
  }
  return matrix;
}

// A material's colour as the colour code reads the importer's material:
// base colour and its alpha as written, alpha 1 when drawn opaque.
Json material_colour(const Json& material) {
  only(material, {"name", "pbrMetallicRoughness", "alphaMode", "alphaCutoff", "doubleSided", "emissiveFactor", "extras"});
  std::array<float, 4> base{1.0f, 1.0f, 1.0f, 1.0f};
  if (const auto pbr = material.find("pbrMetallicRoughness"); pbr != material.end()) {
    only(*pbr, {"baseColorFactor", "metallicFactor", "roughnessFactor", "extras"});
    if (const auto factor = pbr->find("baseColorFactor"); factor != pbr->end()) base = floats<4>(*factor);
  }
  const auto mode = material.find("alphaMode");
  require(mode == material.end() || mode->is_string());
  const bool opaque = mode == material.end() || mode->get_ref<const std::string&>() == "OPAQUE";
  Json colour = Json::array();
  for (int c = 0; c < 4; ++c) {
    const double value = c == 3 && opaque ? 1.0 : as_written(base[static_cast<std::size_t>(c)]);
    colour.push_back(std::clamp(value, 0.0, 1.0));
  }
  return colour;
}

class SceneShape {
 public:
  SceneShape(const Document& doc, std::uint32_t max_depth) : doc_(doc), max_depth_(max_depth) {
    const Json& json = doc.json;
    const Json& scenes = json.at("scenes");
    const Json& scene = scenes[index_at(json, "scene", scenes)];
    only(scene, {"name", "nodes", "extras"});
    const Json& roots = scene.at("nodes");
    require(roots.is_array() && !roots.empty());
    nodes_.resize(json.at("nodes").size());
    state_.assign(nodes_.size(), 0);
    mesh_first_.assign(json.contains("meshes") ? json.at("meshes").size() : 0, kUnseen);
    for (const Json& root : roots) {
      require(root.is_number_unsigned() && root.get<std::uint64_t>() < nodes_.size());
      roots_.push_back(root.get<std::size_t>());
      read_node(roots_.back(), roots.size() == 1 ? 0 : 1);
    }
    require(!geometries_.empty());
  }

  std::vector<Geometry>& geometries() { return geometries_; }

  // [name, geometry, world transform, names of the nodes above, root first]
  // per (node, primitive), depth-first in file order, as the importer's path
  // lists them; `node_of_row` gets each row's node numbered as the importer's
  // path numbers it (in the order it visits them, its own root first),
  // shared by the rows of one mesh's primitives.
  Json node_table(Json& node_of_row) const {
    Json table = Json::array();
    node_of_row = Json::array();
    std::size_t visited = 0;
    struct Pending {
      std::size_t node;
      Eigen::Matrix4d world;
      std::size_t above;
    };
    NodeAncestry ancestry;
    std::vector<std::size_t> above_row;
    std::vector<Pending> stack;
    if (roots_.size() == 1) {
      stack.push_back({roots_[0], to_eigen(nodes_[roots_[0]].local), NodeAncestry::kTop});
    } else {
      // Below the importer's own root, which has no transform.
      const Eigen::Matrix4d root = Eigen::Matrix4d::Identity();
      const std::size_t above_roots = ancestry.below(NodeAncestry::kTop, kImporterRootName);
      ++visited;
      for (const std::size_t r : roots_) {
        if (nodes_[r].mesh) ancestry.body_under(above_roots, nodes_[r].name);
      }
      for (std::size_t r = roots_.size(); r-- > 0;) {
        stack.push_back({roots_[r], root * to_eigen(nodes_[roots_[r]].local), above_roots});
      }
    }
    while (!stack.empty()) {
      const Pending top = stack.back();
      stack.pop_back();
      const Node& node = nodes_[top.node];
      if (node.mesh) {
        Json transform = Json::array();
        for (int r = 0; r < 4; ++r) {
          for (int c = 0; c < 4; ++c) transform.push_back(top.world(r, c));
        }
        const auto [first, count] = meshes_[*node.mesh];
        for (std::size_t g = first; g < first + count; ++g) {
          table.push_back(Json::array({node.name, g, transform}));
          node_of_row.push_back(visited);
          above_row.push_back(top.above);
        }
      }
      ++visited;
      const std::size_t above = node.children.empty() ? top.above : ancestry.below(top.above, node.name, !node.mesh);
      for (const std::size_t child : node.children) {
        if (nodes_[child].mesh) ancestry.body_under(above, nodes_[child].name);
      }
      for (std::size_t c = node.children.size(); c-- > 0;) {
        stack.push_back({node.children[c], top.world * to_eigen(nodes_[node.children[c]].local), above});
      }
    }
    ancestry.attach(table, above_row);
    return table;
  }

 private:
  static constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();
  // The name the importer gives the root it adds over a scene's several roots.
  static constexpr const char* kImporterRootName = "ROOT";

  static Eigen::Matrix4d to_eigen(const aiMatrix4x4& m) {
    Eigen::Matrix4d out;
    for (unsigned r = 0; r < 4; ++r) {
      for (unsigned c = 0; c < 4; ++c) out(r, c) = m[r][c];
    }
    return out;
  }

  // Children before the node's own mesh: the importer numbers meshes in the
  // order it first meets them so.
  void read_node(std::size_t index, std::uint32_t depth) {
    // A node reached twice (shared or in a cycle) is left to the importer.
    require(state_[index] == 0);
    if (depth > max_depth_) doc_.refuse("its node tree is deeper than the cap of " + std::to_string(max_depth_));
    state_[index] = 1;
    const Json& json = doc_.json.at("nodes")[index];
    only(json, {"name", "children", "matrix", "translation", "rotation", "scale", "mesh", "camera", "extras"});
    Node& node = nodes_[index];
    node.name = name_of(json, "nodes", index);
    node.local = local_transform(json);
    if (const auto children = json.find("children"); children != json.end()) {
      require(children->is_array());
      for (const Json& child : *children) {
        require(child.is_number_unsigned() && child.get<std::uint64_t>() < nodes_.size());
        nodes_[index].children.push_back(child.get<std::size_t>());
        read_node(child.get<std::size_t>(), depth + 1);
      }
    }
    if (json.contains("camera")) {
      // Cameras make no mesh; one the importer could not read is its call.
      const Json& camera = doc_.json.at("cameras")[index_at(json, "camera", doc_.json.at("cameras"))];
      const Json type = camera.value("type", Json());
      require((type == "perspective" || type == "orthographic") && camera.value(type.get<std::string>(), Json()).is_object());
    }
    if (json.contains("mesh")) {
      const std::size_t mesh = index_at(json, "mesh", doc_.json.at("meshes"));
      if (mesh_first_[mesh] == kUnseen) {
        mesh_first_[mesh] = meshes_.size();
        meshes_.push_back(read_mesh(mesh));
      }
      nodes_[index].mesh = mesh_first_[mesh];
    }
    state_[index] = 2;
  }

  // The mesh's primitives as geometries; returns (first geometry, count).
  std::pair<std::size_t, std::size_t> read_mesh(std::size_t index) {
    const Json& mesh = doc_.json.at("meshes")[index];
    only(mesh, {"name", "primitives", "extras"});
    const Json& primitives = mesh.at("primitives");
    require(primitives.is_array() && !primitives.empty());
    const std::string name = name_of(mesh, "meshes", index);
    const std::size_t first = geometries_.size();
    for (std::size_t p = 0; p < primitives.size(); ++p) {
      const Json& primitive = primitives[p];
      only(primitive, {"attributes", "indices", "mode", "material", "extras"});
      require(count_at(primitive, "mode", 4) == 4);
      const Json& attributes = primitive.at("attributes");
      require(attributes.is_object());
      Geometry g;
      g.name = primitives.size() > 1 ? name + "-" + std::to_string(p) : name;
      for (const auto& attribute : attributes.items()) {
        const std::string& key = attribute.key();
        const std::size_t at = index_at(attributes, key.c_str(), doc_.json.at("accessors"));
        if (key == "POSITION") {
          g.positions = doc_.accessor(at, "VEC3", {kFloat}, true);
        } else {
          // Read by the importer, never by us: only the plain kinds.
          const bool normal = key == "NORMAL";
          require(normal || key.rfind("TEXCOORD_", 0) == 0);
          doc_.accessor(at, normal ? "VEC3" : "VEC2", {kFloat}, true);
        }
      }
      require(g.positions.count > 0);
      if (primitive.contains("indices")) {
        const std::size_t at = index_at(primitive, "indices", doc_.json.at("accessors"));
        g.indices = doc_.accessor(at, "SCALAR", {kUnsignedByte, kUnsignedShort, kUnsignedInt}, false);
        g.index_type = static_cast<int>(doc_.json.at("accessors")[at].at("componentType").get<int>());
        g.triangles = g.indices->count / 3;
      } else {
        g.triangles = g.positions.count / 3;
      }
      require(g.triangles > 0);
      g.colour = primitive.contains("material")
                     ? material_colour(doc_.json.at("materials")[index_at(primitive, "material", doc_.json.at("materials"))])
                     : Json(nullptr);
      geometries_.push_back(std::move(g));
    }
    return {first, primitives.size()};
  }

  const Document& doc_;
  std::uint32_t max_depth_;
  std::vector<Node> nodes_;
  std::vector<int> state_;
  std::vector<std::size_t> roots_;
  std::vector<std::size_t> mesh_first_;
  std::vector<std::pair<std::size_t, std::size_t>> meshes_;
  std::vector<Geometry> geometries_;
};

// --- The arrays ------------------------------------------------------------

template <typename Index>
bool copy_indices(const char* from, std::size_t n, std::uint32_t vertices, char* to) {
  bool inside = true;
  for (std::size_t i = 0; i < n; ++i) {
    Index value;
    std::memcpy(&value, from + i * sizeof(Index), sizeof(Index));
    const auto index = static_cast<std::uint32_t>(value);
    inside = inside && index < vertices;
    std::memcpy(to + i * sizeof(std::uint32_t), &index, sizeof index);
  }
  return inside;
}

// The geometry's vertices then triangles into `to`; false when an index
// names no vertex (the importer drops or refuses such faces: its call).
bool decode(const Geometry& g, const char* bin, char* to) {
  const std::size_t vertex_bytes = 3 * sizeof(float);
  if (g.positions.stride == vertex_bytes) {
    std::memcpy(to, bin + g.positions.offset, vertex_bytes * g.positions.count);
  } else {
    for (std::size_t i = 0; i < g.positions.count; ++i) {
      std::memcpy(to + i * vertex_bytes, bin + g.positions.offset + i * g.positions.stride, vertex_bytes);
    }
  }
  char* faces = to + vertex_bytes * g.positions.count;
  const std::size_t n = 3 * g.triangles;
  const auto vertices = static_cast<std::uint32_t>(g.positions.count);
  if (!g.indices) {
    for (std::uint32_t i = 0; i < n; ++i) std::memcpy(faces + i * sizeof i, &i, sizeof i);
    return true;
  }
  const char* from = bin + g.indices->offset;
  switch (g.index_type) {
    case kUnsignedByte: return copy_indices<std::uint8_t>(from, n, vertices, faces);
    case kUnsignedShort: return copy_indices<std::uint16_t>(from, n, vertices, faces);
    default: return copy_indices<std::uint32_t>(from, n, vertices, faces);
  }
}

// Our read of a binary file that read_bounded_gltf passed; nullopt when its
// layout is not the plain one (the JSON chunk, then the binary chunk, the
// header's length the file's).
std::optional<std::size_t> read_plain(const GltfDocument& doc, const fs::path& path, std::uint32_t max_depth,
                                      ReplySink& sink) {
  const auto refuse = [&path](const std::string& why) { refuse_read(path.filename().string(), why); };
  const std::string* file = &doc.bytes;
  if (!doc.binary || doc.json.is_discarded() || file->size() < 28 || le32(*file, 4) != 2 ||
      le32(*file, 8) != file->size()) {
    return std::nullopt;
  }
  const std::size_t json_bytes = le32(*file, 12);
  if (json_bytes % 4 != 0 || 20 + std::uint64_t{json_bytes} + 8 > file->size()) return std::nullopt;
  const std::size_t bin_at = 20 + json_bytes;
  const std::size_t bin_bytes = le32(*file, bin_at);
  if (le32(*file, bin_at + 4) != 0x004E4942 || bin_at + 8 + std::uint64_t{bin_bytes} > file->size()) return std::nullopt;
  const Json& json = doc.json;
  try {
    only(json,
         {"asset", "scene", "scenes", "nodes", "meshes", "materials", "accessors", "bufferViews", "buffers", "cameras"});
    require(json.at("asset").value("version", Json()) == "2.0");
    const Json& buffers = json.at("buffers");
    require(buffers.is_array() && buffers.size() == 1);
    only(buffers[0], {"byteLength", "name", "extras"});
    const std::size_t buffer_bytes = count_at(buffers[0], "byteLength");
    if (buffer_bytes > bin_bytes) {
      refuse("buffer 0 declares " + std::to_string(buffer_bytes) + " bytes, the binary chunk holds " +
             std::to_string(bin_bytes));
    }
    const Document doc{json, buffer_bytes, path.filename().string()};
    SceneShape shape(doc, max_depth);
    std::vector<Geometry>& geometries = shape.geometries();
    Json head{{"error", nullptr}, {"scene", true}};
    Json listed = Json::array();
    std::size_t body_bytes = 0;
    for (Geometry& g : geometries) {
      listed.push_back(Json::array({g.name, g.positions.count, g.triangles, g.colour}));
      g.body_offset = body_bytes;
      body_bytes += 3 * sizeof(float) * g.positions.count + 3 * sizeof(std::uint32_t) * g.triangles;
    }
    head["geometries"] = std::move(listed);
    Json node_of_row;
    head["nodes"] = shape.node_table(node_of_row);
    head["node_of_row"] = std::move(node_of_row);
    ReplyWriter writer(head, body_bytes, sink);
    char* body = writer.extend(body_bytes);
    const char* bin = file->data() + bin_at + 8;
    std::atomic<bool> inside{true};
    const auto decode_one = [&](std::size_t i) {
      if (!decode(geometries[i], bin, body + geometries[i].body_offset)) inside = false;
    };
    if (body_bytes < kPoolDecodeBytes) {
      for (std::size_t i = 0; i < geometries.size(); ++i) decode_one(i);
    } else {
      util::parallel_for(geometries.size(), decode_one);
    }
    if (!inside) return std::nullopt;
    return writer.finish();
  } catch (const NotPlain&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::size_t> read_plain_glb_reply(const Json& request, ReplySink& sink) {
  const fs::path path = request.at("path").get<std::string>();
  const GltfCaps caps{request.at("max_placed").get<std::uint64_t>(), request.at("max_json_depth").get<std::uint32_t>()};
  try {
    const std::optional<GltfDocument> doc = read_bounded_gltf(path, caps);
    // A binary glTF of another name is the importer's to read, as it was.
    if (!doc || util::lower_suffix(path) != ".glb") return std::nullopt;
    return read_plain(*doc, path, request.at("max_node_depth").get<std::uint32_t>(), sink);
  } catch (const MeshError& error) {
    return ReplyWriter(Json{{"error", error.what()}}, 0, sink).finish();
  }
}

}  // namespace vantorel::mesh
