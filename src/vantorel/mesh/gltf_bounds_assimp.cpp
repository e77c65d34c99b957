// The bounds every glTF file passes in the worker before either reader sees
// it (declared in scene_read.h). Both readers trust the file's own numbers
// when they allocate: the importer reserves a chunk's stated length, our
// reader and the importer alike give each primitive its own copy of every
// array it names, and a node placed under many parents is placed each time.
// A file of a few kilobytes can state gigabytes that way; here its lengths
// are held to its size and what its meshes expand to is counted, from the
// JSON alone, against the reader's budget. The JSON's nesting is measured
// before anything parses it: the importer reads it recursively.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/paths.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;
constexpr std::uint32_t kTrianglesMode = 4;

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// A whole number of the document, or nullopt.
std::optional<std::uint64_t> count_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Bytes of one element of an accessor, from its type and component type
// (1 for kinds this count does not know: a bound, not a reading).
std::uint64_t element_bytes(const Json& accessor) {
  const auto type = accessor.find("type");
  std::uint64_t components = 1;
  if (type != accessor.end() && type->is_string()) {
    const std::string& t = type->get_ref<const std::string&>();
    components = t == "VEC2" ? 2 : t == "VEC3" ? 3 : t == "VEC4" || t == "MAT2" ? 4 : t == "MAT3" ? 9 : t == "MAT4" ? 16 : 1;
  }
  const std::uint64_t component = count_of(accessor, "componentType").value_or(0);
  const std::uint64_t width = component == 5122 || component == 5123 ? 2 : component == 5125 || component == 5126 ? 4 : 1;
  return components * width;
}

// The elements the accessor `index` names, 0 when it names none, as far as
// its buffer view holds them: both readers refuse a count past its view
// before they allocate by it. An accessor without a view (sparse, or all
// zeros) is the count it states.
std::uint64_t accessor_count(const Json& json, const Json& index) {
  const auto accessors = json.find("accessors");
  if (!index.is_number_unsigned() || accessors == json.end() || !accessors->is_array() ||
      index.get<std::uint64_t>() >= accessors->size()) {
    return 0;
  }
  const Json& accessor = (*accessors)[index.get<std::size_t>()];
  const std::uint64_t count = count_of(accessor, "count").value_or(0);
  const std::optional<std::uint64_t> view = count_of(accessor, "bufferView");
  const auto views = json.find("bufferViews");
  if (!view || views == json.end() || !views->is_array() || *view >= views->size()) return count;
  const std::uint64_t bytes = count_of((*views)[static_cast<std::size_t>(*view)], "byteLength").value_or(0);
  return std::min(count, bytes / element_bytes(accessor));
}

// What one mesh expands to: every primitive with its own copy of each
// array, its morph targets' positions too; a mode other than triangles
// counted as a face per index (points, lines and strips never make more).
struct Expansion {
  std::uint64_t vertices = 0;
  std::uint64_t triangles = 0;
  std::uint64_t primitives = 0;
};

Expansion mesh_expansion(const Json& json, const Json& mesh) {
  Expansion out;
  const auto primitives = mesh.is_object() ? mesh.find("primitives") : mesh.end();
  if (!mesh.is_object() || primitives == mesh.end() || !primitives->is_array()) return out;
  for (const Json& primitive : *primitives) {
    if (!primitive.is_object()) continue;
    out.primitives = saturating_add(out.primitives, 1);
    std::uint64_t positions = 0;
    if (const auto attributes = primitive.find("attributes"); attributes != primitive.end() && attributes->is_object()) {
      if (const auto p = attributes->find("POSITION"); p != attributes->end()) positions = accessor_count(json, *p);
    }
    std::uint64_t copies = 1;
    if (const auto targets = primitive.find("targets"); targets != primitive.end() && targets->is_array()) {
      copies = saturating_add(copies, targets->size());
    }
    out.vertices = saturating_add(out.vertices, saturating_mul(positions, copies));
    const std::uint64_t mode = count_of(primitive, "mode").value_or(kTrianglesMode);
    const auto indices = primitive.find("indices");
    const std::uint64_t corners = indices != primitive.end() ? accessor_count(json, *indices) : positions;
    out.triangles = saturating_add(out.triangles, mode == kTrianglesMode ? corners / 3 : corners);
  }
  return out;
}

// How often each node is placed: once under each placing of each parent
// that names it (a node named twice is placed twice, its subtree too).
// nullopt for a node graph with a cycle, which the readers refuse.
std::optional<std::vector<std::uint64_t>> placements(const Json& nodes) {
  const std::size_t n = nodes.size();
  std::vector<std::vector<std::size_t>> children(n);
  std::vector<std::uint64_t> parents(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Json& node = nodes[i];
    if (!node.is_object()) continue;
    const auto list = node.find("children");
    if (list == node.end() || !list->is_array()) continue;
    for (const Json& child : *list) {
      if (!child.is_number_unsigned() || child.get<std::uint64_t>() >= n) continue;
      children[i].push_back(child.get<std::size_t>());
      ++parents[child.get<std::size_t>()];
    }
  }
  // Roots (nodes no node names) are placed once; a node's count is final
  // once every parent's is (Kahn's order).
  std::vector<std::uint64_t> placed(n, 0);
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    if (parents[i] == 0) {
      placed[i] = 1;
      ready.push_back(i);
    }
  }
  std::size_t done = 0;
  while (!ready.empty()) {
    const std::size_t node = ready.back();
    ready.pop_back();
    ++done;
    for (const std::size_t child : children[node]) {
      placed[child] = saturating_add(placed[child], placed[node]);
      if (--parents[child] == 0) ready.push_back(child);
    }
  }
  if (done != n) return std::nullopt;
  return placed;
}

// Refuses a document whose meshes, as stored and as placed, pass `budget`.
void check_expansion(const Json& json, std::uint64_t budget, std::uint64_t file_bytes, const std::string& name) {
  if (!json.is_object()) return;
  const auto meshes = json.find("meshes");
  if (meshes == json.end() || !meshes->is_array()) return;
  std::vector<Expansion> each;
  Expansion stored;
  for (const Json& mesh : *meshes) {
    each.push_back(mesh_expansion(json, mesh));
    stored.vertices = saturating_add(stored.vertices, each.back().vertices);
    stored.triangles = saturating_add(stored.triangles, each.back().triangles);
  }
  const auto refuse = [&](const char* what, const Expansion& e) {
    refuse_read(name, std::string(what) + std::to_string(e.vertices) + " vertices and " + std::to_string(e.triangles) +
                          " triangles, above the reader's budget of " + std::to_string(budget) +
                          " of each for a file of " + std::to_string(file_bytes) + " bytes");
  };
  if (stored.vertices > budget || stored.triangles > budget) {
    refuse("its primitives expand to ", stored);  // each counts every array it names
  }
  const auto nodes = json.find("nodes");
  if (nodes == json.end() || !nodes->is_array()) return;
  // A cycle is the readers' to refuse; nothing is placed through it.
  const std::optional<std::vector<std::uint64_t>> placed = placements(*nodes);
  if (!placed) return;
  Expansion total;
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    const std::optional<std::uint64_t> mesh = count_of((*nodes)[i], "mesh");
    if (!mesh || *mesh >= each.size()) continue;
    const Expansion& e = each[static_cast<std::size_t>(*mesh)];
    total.vertices = saturating_add(total.vertices, saturating_mul((*placed)[i], e.vertices));
    total.triangles = saturating_add(total.triangles, saturating_mul((*placed)[i], e.triangles));
    // A placed primitive is a row of the reply's node table.
    total.primitives = saturating_add(total.primitives, saturating_mul((*placed)[i], e.primitives));
  }
  if (total.vertices > budget || total.triangles > budget || total.primitives > budget) {
    refuse("its nodes place ", total);
  }
}

// The chunks of a binary file, each held inside the length its header
// gives and that length inside the file: the JSON chunk's text, and the
// binary chunk's place when there is one.
void check_chunks(const std::string& bytes, const std::string& name, GltfDocument& doc) {
  if (bytes.size() < 20) refuse_read(name, "its binary glTF header is cut short (" + std::to_string(bytes.size()) + " bytes)");
  const std::uint64_t declared = le32(bytes, 8);
  if (declared > bytes.size()) {
    refuse_read(name, "its header gives a length of " + std::to_string(declared) + " bytes, the file holds " +
                          std::to_string(bytes.size()));
  }
  std::uint64_t at = 12;
  for (int chunk = 0; at < declared; ++chunk) {
    if (declared - at < 8) refuse_read(name, "chunk " + std::to_string(chunk) + " is cut short at byte " + std::to_string(at));
    const std::uint64_t length = le32(bytes, static_cast<std::size_t>(at));
    const std::uint32_t type = le32(bytes, static_cast<std::size_t>(at) + 4);
    if (length > declared - at - 8) {
      refuse_read(name, "chunk " + std::to_string(chunk) + " states " + std::to_string(length) + " bytes at byte " +
                            std::to_string(at) + ", past the " + std::to_string(declared) + " bytes of the file");
    }
    if (chunk == 0) {
      if (type != kJsonChunk) refuse_read(name, "its first chunk is not JSON");
      doc.json_at = static_cast<std::size_t>(at) + 8;
      doc.json_size = static_cast<std::size_t>(length);
    }
    at += 8 + length;
  }
  if (doc.json_at == 0) refuse_read(name, "it holds no JSON chunk");
}

// Whether the regular file at `path` opens with the binary glTF magic.
bool opens_as_binary_gltf(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  if (!in.read(head, sizeof head)) return false;
  std::uint32_t magic;
  std::memcpy(&magic, head, sizeof magic);
  return magic == kMagic;
}

}  // namespace

std::optional<GltfDocument> read_bounded_gltf(const fs::path& path, const GltfCaps& caps) {
  // Any file that opens as a binary glTF: the importer takes one whatever
  // its suffix.
  const bool text = util::lower_suffix(path) == ".gltf";
  if (!text && !opens_as_binary_gltf(path)) return std::nullopt;
  GltfDocument doc;
  try {
    doc.bytes = util::read_text_file(path);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;  // the importer's path reports what it cannot read
  }
  const std::string name = path.filename().string();
  doc.binary = doc.bytes.size() >= 4 && le32(doc.bytes, 0) == kMagic;
  if (doc.binary) {
    check_chunks(doc.bytes, name, doc);
  } else {
    doc.json_size = doc.bytes.size();
  }
  const std::string_view json_text = doc.json_text();
  if (util::json_depth_exceeded(json_text, static_cast<int>(caps.max_json_depth))) {
    refuse_read(name, "its JSON nests deeper than the cap of " + std::to_string(caps.max_json_depth) + " levels");
  }
  doc.json = Json::parse(json_text.begin(), json_text.end(), nullptr, false);
  check_expansion(doc.json, caps.max_placed, doc.bytes.size(), name);
  return doc;
}

}  // namespace vantorel::mesh
