// Writing binary STL, OBJ and GLB (declared in scene_io.h). The formats are
// small enough to write directly, which keeps the bytes under our control.

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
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

// GLB chunks and buffer views start on 4-byte boundaries.
constexpr std::size_t padded(std::size_t bytes) { return (bytes + 3) / 4 * 4; }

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

namespace {

// Every mesh's faces, or none for a mesh given without faces.
const Faces& faces_of(const NamedArrays& named) {
  static const Faces no_faces(0, 3);
  return named.faces != nullptr ? *named.faces : no_faces;
}

// Refuses, before anything is written, a mesh the file cannot hold.
void check_exportable(const std::vector<NamedArrays>& meshes) {
  for (const NamedArrays& named : meshes) {
    if (named.vertices == nullptr) throw MeshError("mesh '" + named.name + "' to export is missing");
    check_face_index_range(faces_of(named), named.vertices->rows());
    if (named.vertices->rows() > 0xFFFFFFFFLL) {
      throw MeshError("mesh '" + named.name + "' has too many vertices for GLB");
    }
  }
  for (const NamedArrays& named : meshes) {
    if (named.transform && !named.transform->allFinite()) {
      throw MeshError("mesh '" + named.name + "' has a non-finite transform");
    }
  }
}

// Where each mesh lands: its glTF mesh, material, accessors (one buffer
// view each) and bytes in the binary chunk follow from the meshes before
// it alone, so every mesh's entries can be made on its own.
struct Place {
  std::size_t mesh = 0, material = 0, positions_at = 0, indices_at = 0;
};
struct Layout {
  std::vector<Place> places;
  std::size_t gl_meshes = 0, materials = 0, bin_bytes = 0;
};

Layout glb_layout(const std::vector<NamedArrays>& meshes, const std::vector<PackedMesh>& packed) {
  Layout layout;
  layout.places.resize(meshes.size());
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    if (faces_of(meshes[i]).rows() == 0) continue;
    layout.places[i] = {layout.gl_meshes++, layout.materials, layout.bin_bytes, 0};
    if (meshes[i].color) ++layout.materials;
    layout.bin_bytes += padded(packed[i].positions.size());
    layout.places[i].indices_at = layout.bin_bytes;
    layout.bin_bytes += padded(packed[i].indices.size());
  }
  return layout;
}

// One mesh's entries of each kind, as JSON text.
struct Entries {
  std::string node, mesh, material, accessors, views;
};

// A scene of thousands of parts has as many entries of each kind: made
// and written as text per mesh on the pool, and joined in list order,
// they read exactly as the one document written whole would.
std::vector<Entries> glb_entries(const std::vector<NamedArrays>& meshes, const std::vector<PackedMesh>& packed,
                                 const Layout& layout) {
  const auto text_of = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
  return util::parallel_map<Entries>(meshes.size(), [&](std::size_t i) {
    const NamedArrays& named = meshes[i];
    const Faces& faces = faces_of(named);
    Entries out;
    Json node = {{"name", named.name}};
    if (named.transform) {
      Json matrix = Json::array();  // column-major
      for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) matrix.push_back((*named.transform)(row, column));
      }
      node["matrix"] = matrix;
    }
    if (faces.rows() > 0) {
      const Place& at = layout.places[i];
      const PackedMesh& p = packed[i];
      const std::size_t positions = 2 * at.mesh;
      const std::size_t indices = positions + 1;
      out.views = text_of({{"buffer", 0}, {"byteOffset", at.positions_at}, {"byteLength", p.positions.size()},
                           {"target", 34962}}) +
                  ',' +
                  text_of({{"buffer", 0}, {"byteOffset", at.indices_at}, {"byteLength", p.indices.size()},
                           {"target", 34963}});
      out.accessors = text_of({{"bufferView", positions},
                               {"componentType", 5126},
                               {"count", named.vertices->rows()},
                               {"type", "VEC3"},
                               {"min", Json(p.lo)},
                               {"max", Json(p.hi)}}) +
                      ',' +
                      text_of({{"bufferView", indices}, {"componentType", 5125}, {"count", faces.size()}, {"type", "SCALAR"}});
      Json primitive = {{"attributes", {{"POSITION", positions}}}, {"indices", indices}, {"mode", 4}};
      if (named.color) {
        primitive["material"] = at.material;
        out.material = text_of(material_for(*named.color));
      }
      node["mesh"] = at.mesh;
      out.mesh = text_of({{"name", named.name}, {"primitives", Json::array({primitive})}});
    }
    out.node = text_of(node);
    return out;
  });
}

// The JSON chunk, padded to its 4-byte boundary with spaces.
std::string glb_json(const std::vector<Entries>& entries, const Layout& layout) {
  const auto join = [&](std::string& text, std::string Entries::*field) {
    bool first = true;
    for (const Entries& e : entries) {
      if ((e.*field).empty()) continue;
      if (!first) text += ',';
      text += e.*field;
      first = false;
    }
  };
  std::string json = R"({"asset":{"version":"2.0","generator":"vantorel"},"scene":0,"scenes":[{"nodes":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) json += ',';
    json += std::to_string(i);
  }
  // One `,"key":[...]` member of the document, its entries in list order.
  const auto member = [&](std::string_view key, std::string Entries::*field) {
    json += ",\"";
    json += key;
    json += "\":[";
    join(json, field);
    json += ']';
  };
  json += "]}]";
  member("nodes", &Entries::node);
  if (layout.gl_meshes > 0) member("meshes", &Entries::mesh);
  if (layout.materials > 0) member("materials", &Entries::material);
  if (layout.gl_meshes > 0) {
    member("accessors", &Entries::accessors);
    member("bufferViews", &Entries::views);
    json += R"(,"buffers":[{"byteLength":)" + std::to_string(layout.bin_bytes) + "}]";
  }
  json += '}';
  json.resize(padded(json.size()), ' ');
  return json;
}

// The file: its header, the JSON chunk and the meshes' buffers.
void write_glb(const std::filesystem::path& path, const std::string& json, std::size_t bin_bytes,
               const std::vector<NamedArrays>& meshes, const std::vector<PackedMesh>& packed) {
  const std::size_t total = 12 + 8 + json.size() + (bin_bytes == 0 ? 0 : 8 + bin_bytes);
  if (total > 0xFFFFFFFFULL) throw MeshError("GLB file would exceed 4 GiB");
  // Header and chunk heads built here; the meshes' buffers are written as
  // they are, never copied into one chunk or file image.
  std::string head;
  put(head, std::uint32_t{0x46546C67});  // "glTF"
  put(head, std::uint32_t{2});
  put(head, static_cast<std::uint32_t>(total));
  put(head, static_cast<std::uint32_t>(json.size()));
  put(head, std::uint32_t{0x4E4F534A});  // "JSON"
  std::string bin_head;
  if (bin_bytes > 0) {
    put(bin_head, static_cast<std::uint32_t>(bin_bytes));
    put(bin_head, std::uint32_t{0x004E4942});  // "BIN\0"
  }
  std::ofstream out = open_for_writing(path);
  const auto write = [&](const std::string& piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  };
  const auto write_aligned = [&](const std::string& piece) {
    write(piece);
    static constexpr char kZeros[4] = {};
    out.write(kZeros, static_cast<std::streamsize>(padded(piece.size()) - piece.size()));
  };
  write(head);
  write(json);
  write(bin_head);
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    if (faces_of(meshes[i]).rows() == 0) continue;
    write_aligned(packed[i].positions);
    write_aligned(packed[i].indices);
  }
  finish(out, path);
}

}  // namespace

void export_glb_arrays(const std::vector<NamedArrays>& meshes, const std::filesystem::path& path) {
  check_exportable(meshes);
  // Every mesh packed on the shared pool; the file takes them in list order.
  std::vector<PackedMesh> packed = util::parallel_map<PackedMesh>(meshes.size(), [&](std::size_t i) {
    return faces_of(meshes[i]).rows() > 0 ? pack(*meshes[i].vertices, faces_of(meshes[i])) : PackedMesh{};
  });
  const Layout layout = glb_layout(meshes, packed);
  write_glb(path, glb_json(glb_entries(meshes, packed, layout), layout), layout.bin_bytes, meshes, packed);
}

}  // namespace vantorel::mesh
