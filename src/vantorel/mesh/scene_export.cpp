// Writing binary STL, OBJ and GLB (declared in scene_io.h). The formats are
// small enough to write directly, which keeps the bytes under our control.

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/json.h"

namespace vantorel::mesh {

namespace {

static_assert(std::endian::native == std::endian::little, "the writers emit little-endian data");

std::ofstream open_for_writing(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw MeshError("cannot open '" + path.string() + "' for writing");
  return out;
}

void finish(std::ofstream& out, const std::filesystem::path& path) {
  out.close();
  if (!out) throw MeshError("cannot write '" + path.string() + "'");
}

template <class T>
void put(std::string& buffer, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  buffer.append(bytes, sizeof(T));
}

void append_number(std::string& line, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  line.append(text, result.ptr);
}

struct GlbBuffers {
  std::string bin;
  Json accessors = Json::array();
  Json views = Json::array();

  // Appends one tightly packed, 4-byte aligned buffer view and its accessor;
  // returns the accessor's index.
  Index add(const std::string& bytes, int component_type, Index count, const char* type, int target,
            const Json& min = nullptr, const Json& max = nullptr) {
    Json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}, {"target", target}};
    views.push_back(view);
    bin += bytes;
    bin.resize((bin.size() + 3) / 4 * 4, '\0');
    Json accessor = {
        {"bufferView", views.size() - 1}, {"componentType", component_type}, {"count", count}, {"type", type}};
    if (!min.is_null()) {
      accessor["min"] = min;
      accessor["max"] = max;
    }
    accessors.push_back(accessor);
    return static_cast<Index>(accessors.size() - 1);
  }
};

// Positions as 32-bit floats with the exact float bounds glTF asks for.
Index add_positions(GlbBuffers& buffers, const Vertices& vertices) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(vertices.size()) * 4);
  std::array<float, 3> lo{}, hi{};
  for (Index v = 0; v < vertices.rows(); ++v) {
    for (int k = 0; k < 3; ++k) {
      const auto x = static_cast<float>(vertices(v, k));
      put(bytes, x);
      lo[k] = v == 0 ? x : std::min(lo[k], x);
      hi[k] = v == 0 ? x : std::max(hi[k], x);
    }
  }
  return buffers.add(bytes, 5126, vertices.rows(), "VEC3", 34962, Json(lo), Json(hi));
}

Index add_indices(GlbBuffers& buffers, const Faces& faces) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(faces.size()) * 4);
  for (Index i = 0; i < faces.size(); ++i) put(bytes, static_cast<std::uint32_t>(faces.data()[i]));
  return buffers.add(bytes, 5125, faces.size(), "SCALAR", 34963);
}

Json material_for(const models::Rgba& rgba) {
  Json m = {{"pbrMetallicRoughness",
             {{"baseColorFactor", {rgba[0], rgba[1], rgba[2], rgba[3]}}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}}};
  if (rgba[3] < 1.0) m["alphaMode"] = "BLEND";
  return m;
}

void append_chunk(std::string& file, std::uint32_t type, const std::string& data) {
  put(file, static_cast<std::uint32_t>(data.size()));
  put(file, type);
  file += data;
}

}  // namespace

std::string stl_bytes(const TriMesh& mesh) {
  check_face_indices(mesh);
  if (mesh.num_faces() > 0xFFFFFFFFLL) throw MeshError("too many faces for binary STL");
  const Vertices normals = face_normals(mesh);
  std::string data;
  data.reserve(84 + static_cast<std::size_t>(mesh.num_faces()) * 50);
  std::string header = "binary STL written by vantorel";
  header.resize(80, ' ');
  data += header;
  put(data, static_cast<std::uint32_t>(mesh.num_faces()));
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    for (int k = 0; k < 3; ++k) put(data, static_cast<float>(normals(f, k)));
    for (int corner = 0; corner < 3; ++corner) {
      for (int k = 0; k < 3; ++k) put(data, static_cast<float>(mesh.vertices(mesh.faces(f, corner), k)));
    }
    put(data, std::uint16_t{0});
  }
  return data;
}

void export_stl(const TriMesh& mesh, const std::filesystem::path& path) {
  const std::string data = stl_bytes(mesh);
  std::ofstream out = open_for_writing(path);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  finish(out, path);
}

void export_obj(const TriMesh& mesh, const std::filesystem::path& path) {
  check_face_indices(mesh);
  // Shortest round-trip decimals: reading the file back gives the same doubles.
  std::string text = "# written by vantorel\n";
  for (Index v = 0; v < mesh.num_vertices(); ++v) {
    text += 'v';
    for (int k = 0; k < 3; ++k) {
      text += ' ';
      append_number(text, mesh.vertices(v, k));
    }
    text += '\n';
  }
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    text += 'f';
    for (int k = 0; k < 3; ++k) {
      text += ' ';
      text += std::to_string(mesh.faces(f, k) + 1);
    }
    text += '\n';
  }
  std::ofstream out = open_for_writing(path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  finish(out, path);
}

void export_glb(const std::vector<NamedMesh>& meshes, const std::filesystem::path& path) {
  GlbBuffers buffers;
  Json nodes = Json::array();
  Json gl_meshes = Json::array();
  Json materials = Json::array();
  Json roots = Json::array();
  for (const NamedMesh& named : meshes) {
    if (named.mesh == nullptr) throw MeshError("mesh '" + named.name + "' to export is missing");
    const TriMesh& mesh = *named.mesh;
    check_face_indices(mesh);
    if (mesh.num_vertices() > 0xFFFFFFFFLL) throw MeshError("mesh '" + named.name + "' has too many vertices for GLB");
    Json node = {{"name", named.name}};
    if (named.transform) {
      if (!named.transform->allFinite()) throw MeshError("mesh '" + named.name + "' has a non-finite transform");
      Json matrix = Json::array();  // column-major
      for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) matrix.push_back((*named.transform)(row, column));
      }
      node["matrix"] = matrix;
    }
    if (mesh.num_faces() > 0) {
      Json primitive = {{"attributes", {{"POSITION", add_positions(buffers, mesh.vertices)}}},
                        {"indices", add_indices(buffers, mesh.faces)},
                        {"mode", 4}};
      if (named.color) {
        primitive["material"] = materials.size();
        materials.push_back(material_for(*named.color));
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
  if (!gl_meshes.empty()) gltf["meshes"] = gl_meshes;
  if (!materials.empty()) gltf["materials"] = materials;
  if (!buffers.accessors.empty()) {
    gltf["accessors"] = buffers.accessors;
    gltf["bufferViews"] = buffers.views;
    gltf["buffers"] = Json::array({{{"byteLength", buffers.bin.size()}}});
  }
  std::string json = gltf.dump(-1, ' ', false, Json::error_handler_t::replace);
  json.resize((json.size() + 3) / 4 * 4, ' ');

  std::string file;
  const std::size_t total = 12 + 8 + json.size() + (buffers.bin.empty() ? 0 : 8 + buffers.bin.size());
  if (total > 0xFFFFFFFFULL) throw MeshError("GLB file would exceed 4 GiB");
  file.reserve(total);
  put(file, std::uint32_t{0x46546C67});  // "glTF"
  put(file, std::uint32_t{2});
  put(file, static_cast<std::uint32_t>(total));
  append_chunk(file, 0x4E4F534A, json);  // "JSON"
  if (!buffers.bin.empty()) append_chunk(file, 0x004E4942, buffers.bin);  // "BIN\0"
  std::ofstream out = open_for_writing(path);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  finish(out, path);
}

}  // namespace vantorel::mesh
