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
#include "vantorel/util/parallel.h"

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

// One mesh's buffers as they go into the file: positions as 32-bit floats
// with the exact float bounds glTF asks for, indices as 32-bit integers.
struct PackedMesh {
  std::string positions;
  std::array<float, 3> lo{}, hi{};
  std::string indices;
};

PackedMesh pack(const Vertices& vertices, const Faces& faces) {
  PackedMesh out;
  out.positions.resize(static_cast<std::size_t>(vertices.size()) * 4);
  char* to = out.positions.data();
  for (Index v = 0; v < vertices.rows(); ++v) {
    for (int k = 0; k < 3; ++k) {
      const auto x = static_cast<float>(vertices(v, k));
      std::memcpy(to, &x, sizeof x);
      to += sizeof x;
      out.lo[k] = v == 0 ? x : std::min(out.lo[k], x);
      out.hi[k] = v == 0 ? x : std::max(out.hi[k], x);
    }
  }
  out.indices.resize(static_cast<std::size_t>(faces.size()) * 4);
  to = out.indices.data();
  for (Index i = 0; i < faces.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(faces.data()[i]);
    std::memcpy(to, &index, sizeof index);
    to += sizeof index;
  }
  return out;
}

Json material_for(const models::Rgba& rgba) {
  Json m = {{"pbrMetallicRoughness",
             {{"baseColorFactor", {rgba[0], rgba[1], rgba[2], rgba[3]}}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}}};
  if (rgba[3] < 1.0) m["alphaMode"] = "BLEND";
  return m;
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
  std::vector<NamedArrays> arrays;
  arrays.reserve(meshes.size());
  for (const NamedMesh& named : meshes) {
    if (named.mesh == nullptr) throw MeshError("mesh '" + named.name + "' to export is missing");
    arrays.push_back({named.name, &named.mesh->vertices, &named.mesh->faces, named.color, named.transform});
  }
  export_glb_arrays(arrays, path);
}

void export_glb_arrays(const std::vector<NamedArrays>& meshes, const std::filesystem::path& path) {
  GlbBuffers buffers;
  Json nodes = Json::array();
  Json gl_meshes = Json::array();
  Json materials = Json::array();
  Json roots = Json::array();
  const Faces no_faces(0, 3);
  const auto faces_of = [&](const NamedArrays& named) -> const Faces& {
    return named.faces != nullptr ? *named.faces : no_faces;
  };
  for (const NamedArrays& named : meshes) {
    if (named.vertices == nullptr) throw MeshError("mesh '" + named.name + "' to export is missing");
    check_face_index_range(faces_of(named), named.vertices->rows());
    if (named.vertices->rows() > 0xFFFFFFFFLL) {
      throw MeshError("mesh '" + named.name + "' has too many vertices for GLB");
    }
  }
  // Every mesh packed on the shared pool; the file takes them in list order.
  std::vector<PackedMesh> packed = util::parallel_map<PackedMesh>(meshes.size(), [&](std::size_t i) {
    return faces_of(meshes[i]).rows() > 0 ? pack(*meshes[i].vertices, faces_of(meshes[i])) : PackedMesh{};
  });
  // The binary chunk is grown once to its final size: appended piece by
  // piece it would be copied over and over on a large scene.
  std::size_t bin_bytes = 0;
  for (const PackedMesh& p : packed) bin_bytes += (p.positions.size() + 3) / 4 * 4 + (p.indices.size() + 3) / 4 * 4;
  buffers.bin.reserve(bin_bytes);
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const NamedArrays& named = meshes[i];
    const Faces& faces = faces_of(named);
    Json node = {{"name", named.name}};
    if (named.transform) {
      if (!named.transform->allFinite()) throw MeshError("mesh '" + named.name + "' has a non-finite transform");
      Json matrix = Json::array();  // column-major
      for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) matrix.push_back((*named.transform)(row, column));
      }
      node["matrix"] = matrix;
    }
    if (faces.rows() > 0) {
      PackedMesh& p = packed[i];
      const Index positions =
          buffers.add(p.positions, 5126, named.vertices->rows(), "VEC3", 34962, Json(p.lo), Json(p.hi));
      const Index indices = buffers.add(p.indices, 5125, faces.size(), "SCALAR", 34963);
      p = PackedMesh{};
      Json primitive = {{"attributes", {{"POSITION", positions}}}, {"indices", indices}, {"mode", 4}};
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

  const std::size_t total = 12 + 8 + json.size() + (buffers.bin.empty() ? 0 : 8 + buffers.bin.size());
  if (total > 0xFFFFFFFFULL) throw MeshError("GLB file would exceed 4 GiB");
  // Header and chunk heads built here; the chunks themselves are written as
  // they are, never copied into one file image.
  std::string head;
  put(head, std::uint32_t{0x46546C67});  // "glTF"
  put(head, std::uint32_t{2});
  put(head, static_cast<std::uint32_t>(total));
  put(head, static_cast<std::uint32_t>(json.size()));
  put(head, std::uint32_t{0x4E4F534A});  // "JSON"
  std::string bin_head;
  if (!buffers.bin.empty()) {
    put(bin_head, static_cast<std::uint32_t>(buffers.bin.size()));
    put(bin_head, std::uint32_t{0x004E4942});  // "BIN\0"
  }
  std::ofstream out = open_for_writing(path);
  for (const std::string* piece : {&head, &json, &bin_head, &buffers.bin}) {
    out.write(piece->data(), static_cast<std::streamsize>(piece->size()));
  }
  finish(out, path);
}

}  // namespace vantorel::mesh
