// Compiling a robot's URDF with the hull tables of earlier compiles.
//
// Most of MuJoCo's compile of a robot's collision meshes is the hull table
// it builds for each (a qhull of the mesh's points and a walk of the hull
// that is quadratic in its size): 130 of 170 ms for a 48-mesh arm. A check
// compiles the same meshes again and again, and the compiles of a process
// take turns on MuJoCo's global state. So a model compiles here without
// hulls, and its tables come from a compile that made them, through
// MuJoCo's binary format: the model is the one MuJoCo compiles with hulls,
// array for array.
//
// A table depends on the mesh's points as read from its file, before any
// scale or centring, so it is known by a digest of the file's bytes and the
// reader its extension picks (hull_table_key). The URDF reader names a mesh by its file's
// stem, which ties a compiled mesh back to its file, but numbers a second
// mesh of one file ("<stem>1"): only a model whose meshes and files match
// one to one by stem takes tables, and each table must fit its mesh.

#include <mujoco/mjxmacro.h>
#include <mujoco/mujoco.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantorel/validate/mujoco_model.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::validate {
namespace {

constexpr std::size_t kArrayAlign = 64;  // each of a model's arrays starts on a 64-byte line

std::string_view stem_of(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Each mesh's file key by mesh id, or none at all unless the meshes and the
// files match one to one by stem: the reader numbers a second mesh of one
// file (at another scale) "<stem>1", which may be another file's stem.
std::vector<std::string> mesh_keys(const mjModel* m, const ModelFiles& files) {
  if (static_cast<std::size_t>(m->nmesh) != files.files.size()) return {};
  std::unordered_map<std::string_view, const std::pair<std::string, std::string>*> by_stem;
  for (const auto& file : files.files) {
    if (!by_stem.emplace(stem_of(file.first), &file).second) return {};
  }
  std::vector<const std::pair<std::string, std::string>*> file_of(static_cast<std::size_t>(m->nmesh));
  for (int i = 0; i < m->nmesh; ++i) {
    const char* name = mj_id2name(m, mjOBJ_MESH, i);
    const auto found = name == nullptr ? by_stem.end() : by_stem.find(name);
    if (found == by_stem.end() || found->second == nullptr) return {};
    file_of[static_cast<std::size_t>(i)] = std::exchange(found->second, nullptr);  // each file once
  }
  std::vector<std::string> keys;
  keys.reserve(file_of.size());
  for (const auto* file : file_of) keys.push_back(hull_table_key(file->first, file->second));
  return keys;
}

// The length of a table from its two counts (hull vertices, faces): the
// counts, each vertex's edge address and point, its edges and their ends
// (a separator each), and each face's three points.
long long table_length(long long hull_vertices, long long faces) { return 2 + 3 * hull_vertices + 6 * faces; }

// Whether `table` has the shape of a hull table of a mesh of `vertices`
// points: its counts, its length, and every point it names.
bool fits(const int* table, std::size_t count, int vertices) {
  if (count < 2) return false;
  const long long hull_vertices = table[0];
  const long long faces = table[1];
  if (hull_vertices < 0 || hull_vertices > vertices || faces < 0 ||
      static_cast<long long>(count) != table_length(hull_vertices, faces)) {
    return false;
  }
  const int* global = table + 2 + hull_vertices;  // the points the hull's vertices are
  return std::all_of(global, global + hull_vertices, [&](int v) { return v >= 0 && v < vertices; });
}

// Mesh i's table, as long as its counts say.
std::pair<const int*, std::size_t> mesh_table(const mjModel* m, int i) {
  const int at = m->mesh_graphadr[i];
  if (at < 0 || at + 2 > m->nmeshgraph) return {nullptr, 0};
  const int* table = m->mesh_graph + at;
  const long long length = table_length(table[0], table[1]);
  if (length < 2 || length > m->nmeshgraph - at) return {nullptr, 0};
  return {table, static_cast<std::size_t>(length)};
}

// Tables by key, read from their packed form (packed_tables).
std::unordered_map<std::string_view, std::pair<const char*, std::size_t>> read_tables(std::string_view packed) {
  std::unordered_map<std::string_view, std::pair<const char*, std::size_t>> out;
  for (const PackedTable& table : packed_tables(packed)) out.emplace(table.key, std::pair{table.ints, table.count});
  return out;
}

// The URDF text MuJoCo compiles without hulls, when the model is one whose
// every mesh MuJoCo would give a table: a URDF that leaves convexhull to
// its default and discards its visuals (a visual mesh gets no table). The
// attribute goes into the text as it stands, which MuJoCo's parser then
// reads as it reads the original: only where the compiler element MuJoCo
// reads (the first of the first <mujoco>) is the text's one start tag of
// that name.
std::optional<std::string> without_hulls(const ModelFiles& files) {
  if (!files.main_name.ends_with(".urdf")) return std::nullopt;
  xml::Element root;
  try {
    root = xml::parse(files.main_text);
  } catch (const xml::ParseError&) {
    return std::nullopt;
  }
  const xml::Element* mujoco = root.tag == "robot" ? root.find("mujoco") : nullptr;
  const xml::Element* compiler = mujoco != nullptr ? mujoco->find("compiler") : nullptr;
  if (compiler == nullptr || compiler->get("convexhull") != nullptr) return std::nullopt;
  const std::string* discard = compiler->get("discardvisual");
  if (discard == nullptr || *discard != "true") return std::nullopt;
  constexpr std::string_view kTag = "<compiler";
  std::size_t at = std::string::npos;
  for (std::size_t from = files.main_text.find(kTag); from != std::string::npos;
       from = files.main_text.find(kTag, from + 1)) {
    const std::size_t after = from + kTag.size();
    const char next = after < files.main_text.size() ? files.main_text[after] : '\0';
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != '/' && next != '>') continue;
    if (at != std::string::npos) return std::nullopt;  // in a comment or a second element: not this one alone
    at = after;
  }
  if (at == std::string::npos) return std::nullopt;
  std::string text = files.main_text;
  text.insert(at, R"( convexhull="false")");
  return text;
}

std::vector<char> saved(const mjModel* m) {
  std::vector<char> out(static_cast<std::size_t>(mj_sizeModel(m)));
  mj_saveModel(m, nullptr, out.data(), static_cast<int>(out.size()));
  return out;
}

// `bare` with `graphadr` and `graph` for its tables, through MuJoCo's binary
// format (the one way to make a model of other sizes): the saved model's
// header, its counts, its options, visual and statistics structs, then each
// array whole in mjxmacro's order. Null when the format is not the one
// these steps write, which the bare model's own size tells first.
mjModel* with_tables(const mjModel* bare, const std::vector<int>& graphadr, const std::vector<int>& graph) {
  const std::vector<char> bare_file = saved(bare);
  constexpr std::size_t kHeaderBytes = 4 * sizeof(int);
  int counts = 0;
#define X(name) ++counts;
  MJMODEL_INTS
#undef X
  const std::size_t arrays_at = kHeaderBytes + counts * sizeof(int) + sizeof(mjOption) + sizeof(mjVisual) + sizeof(mjStatistic);
  if (bare_file.size() != arrays_at + static_cast<std::size_t>(bare->nbuffer)) return nullptr;

  std::vector<char> out(bare_file.begin(), bare_file.begin() + static_cast<std::ptrdiff_t>(arrays_at));
  out.reserve(out.size() + bare_file.size() + graph.size() * sizeof(int));
  std::size_t aligned = 0;   // the arrays' bytes, each rounded up to its line
  std::size_t last_pad = 0;  // the last array's rounding, which the buffer leaves out
  std::size_t bare_aligned = 0, bare_last_pad = 0;
  const auto put = [&](const void* data, std::size_t bytes, std::size_t bare_bytes) {
    const char* from = static_cast<const char*>(data);
    out.insert(out.end(), from, from + bytes);
    last_pad = (kArrayAlign - bytes % kArrayAlign) % kArrayAlign;
    aligned += bytes + last_pad;
    bare_last_pad = (kArrayAlign - bare_bytes % kArrayAlign) % kArrayAlign;
    bare_aligned += bare_bytes + bare_last_pad;
  };
  MJMODEL_POINTERS_PREAMBLE(bare)
#define X(type, name, nr, nc)                                                            \
  {                                                                                      \
    const std::size_t bytes = sizeof(type) * static_cast<std::size_t>(bare->nr) * (nc);  \
    if (std::string_view(#name) == "mesh_graphadr") {                                    \
      put(graphadr.data(), graphadr.size() * sizeof(int), bytes);                        \
    } else if (std::string_view(#name) == "mesh_graph") {                                \
      put(graph.data(), graph.size() * sizeof(int), bytes);                              \
    } else {                                                                             \
      put(bare->name, bytes, bytes);                                                     \
    }                                                                                    \
  }
  MJMODEL_POINTERS
#undef X
  if (bare_aligned - bare_last_pad != static_cast<std::size_t>(bare->nbuffer)) return nullptr;
  const int buffer_bytes = static_cast<int>(aligned - last_pad);
  out.resize(arrays_at + static_cast<std::size_t>(buffer_bytes), '\0');
  int k = 0;
  const auto set_count = [&](int value) {
    std::memcpy(out.data() + kHeaderBytes + static_cast<std::size_t>(k) * sizeof(int), &value, sizeof value);
  };
#define X(name)                                                                  \
  if (std::string_view(#name) == "nmeshgraph") set_count(static_cast<int>(graph.size())); \
  if (std::string_view(#name) == "nbuffer") set_count(buffer_bytes);             \
  ++k;
  MJMODEL_INTS
#undef X

  mjVFS vfs;
  mj_defaultVFS(&vfs);
  mjModel* model = nullptr;
  if (mj_makeEmptyFileVFS(&vfs, "hulls.mjb", static_cast<int>(out.size())) == 0) {
    std::memcpy(vfs.filedata[vfs.nfile - 1], out.data(), out.size());
    model = mj_loadModel("hulls.mjb", &vfs);
  }
  mj_deleteVFS(&vfs);
  return model;
}

}  // namespace

std::string MujocoModel::hull_tables(const ModelFiles& files) const {
  const mjModel* m = model_;
  const std::vector<std::string> keys = mesh_keys_ ? *mesh_keys_ : mesh_keys(m, files);
  std::string out;
  for (int i = 0; i < m->nmesh && !keys.empty(); ++i) {
    const auto [ints, count] = mesh_table(m, i);
    if (ints == nullptr) continue;
    const auto n = static_cast<std::uint32_t>(count);
    out += keys[static_cast<std::size_t>(i)];
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(reinterpret_cast<const char*>(ints), count * sizeof(int));
  }
  return out;
}

std::unique_ptr<MujocoModel> MujocoModel::with_hull_tables(const ModelFiles& files, std::string_view tables) {
  const std::optional<std::string> bare_text = tables.empty() ? std::nullopt : without_hulls(files);
  if (!bare_text) return std::make_unique<MujocoModel>(files);
  std::optional<MujocoModel> compiled;
  try {
    compiled.emplace(ModelFiles{.main_name = files.main_name, .main_text = *bare_text, .files = files.files});
  } catch (const MujocoError&) {
    // What the model is refused for is said by the compile with hulls.
    take_mujoco_warnings();
    return std::make_unique<MujocoModel>(files);
  }
  const auto known = read_tables(tables);
  const mjModel* bare = compiled->model_;
  std::vector<std::string> keys = mesh_keys(bare, files);
  std::vector<int> graphadr(static_cast<std::size_t>(bare->nmesh), -1);
  std::vector<int> graph;
  bool complete = !keys.empty() || bare->nmesh == 0;
  for (int i = 0; i < bare->nmesh && complete; ++i) {
    const std::size_t at = graph.size();
    if (const auto [ints, count] = mesh_table(bare, i); ints != nullptr) {
      // A mesh without faces has its table even without hulls.
      graph.insert(graph.end(), ints, ints + count);
    } else if (bare->mesh_vertnum[i] < 4) {
      continue;  // too few points for a hull: MuJoCo makes no table
    } else if (const auto found = known.find(keys[static_cast<std::size_t>(i)]); found != known.end()) {
      const auto [bytes, count] = found->second;
      graph.resize(at + count);
      std::memcpy(graph.data() + at, bytes, count * sizeof(int));
      if (!fits(graph.data() + at, count, bare->mesh_vertnum[i])) {
        complete = false;
        break;
      }
    } else {
      complete = false;
      break;
    }
    graphadr[static_cast<std::size_t>(i)] = static_cast<int>(at);
  }
  mjModel* whole = complete ? with_tables(bare, graphadr, graph) : nullptr;
  if (whole == nullptr) return std::make_unique<MujocoModel>(files);
  std::unique_ptr<MujocoModel> out(new MujocoModel());
  out->model_ = whole;
  out->data_ = mj_makeData(whole);
  if (out->data_ == nullptr) throw MujocoError("MuJoCo: no memory for the model's data");
  out->tables_reused_ = true;
  out->mesh_keys_ = std::move(keys);
  return out;
}

}  // namespace vantorel::validate
