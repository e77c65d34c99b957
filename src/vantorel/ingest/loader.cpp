#include "vantorel/ingest/loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "vantorel/ceilings.h"
#include "vantorel/ingest/segment/components.h"
#include "vantorel/ingest/single_mesh.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/ingest/strays.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/util/env.h"
#include "vantorel/util/freed_memory.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::AssemblyPart;
using mesh::TriMesh;

// Formats that always load as scenes.
constexpr std::array<std::string_view, 4> kSceneSuffixes = {".glb", ".gltf", ".dae", ".3mf"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view suffix) {
  return std::find(set.begin(), set.end(), suffix) != set.end();
}


std::string unsupported_message(const std::string& suffix) {
  std::string message = "Unsupported input '" + suffix + "'. Supported: " + supported_suffix_list() + ".";
  if (is_native_cad_suffix(suffix)) {
    message += " '" + suffix +
               "' is a native CAD format no open reader supports; export it to STEP (.step) from your CAD "
               "tool (preserves B-Rep so joint axes are recovered), or to STL/OBJ for the mesh path.";
  }
  return message;
}

// ---------------------------------------------------------------------------
// The one place the loader reaches the STEP/IGES reader. Its own refusals
// become IngestError with the same text, the reader's error kept as the
// nested cause; any other error passes unchanged.
std::vector<AssemblyPart> load_brep_parts(const fs::path& path, std::vector<Json>* dropped) {
  const std::size_t dropped_before = dropped != nullptr ? dropped->size() : 0;
  std::vector<AssemblyPart> parts;
  try {
    parts = step::load_step_assembly(path, step::DEFAULT_DEFLECTION, dropped);
  } catch (const step::StepIngestError& e) {
    // The refusal quotes the file name, which may hold any bytes.
    std::throw_with_nested(IngestError(util::to_valid_utf8(e.what())));
  }
  // Names built from the file name may hold any bytes.
  for (auto& part : parts) {
    part.mesh.name = util::to_valid_utf8(part.mesh.name);
    for (auto& assembly : part.mesh.assembly_path) assembly = util::to_valid_utf8(assembly);
  }
  if (dropped != nullptr) {
    for (std::size_t i = dropped_before; i < dropped->size(); ++i) {
      for (auto& value : (*dropped)[i]) {
        if (value.is_string()) value = util::to_valid_utf8(value.get<std::string>());
      }
    }
  }
  return parts;
}

// ---------------------------------------------------------------------------

// What the mesh library's loader hands over: non-finite vertices removed and
// coincident vertices welded, so that triangle soups (STL, DAE) connect.
// Welding rounds to a 1e-8 grid in 64-bit integers; beyond WELD_EXACT_LIMIT
// that grid is no longer exact and distinct vertices would merge, so such
// coordinates are refused instead.
TriMesh processed(TriMesh m, const std::string& file_name) {
  check_coordinates(m, file_name, "", false);
  mesh::process(m);
  return m;
}

// "<stem>_part_<i>", the index zero-padded to the width of the last one.
std::vector<AssemblyPart> numbered_parts(const std::string& stem, std::vector<TriMesh> bodies, bool welded) {
  const std::size_t width = std::to_string(bodies.size() - 1).size();
  std::vector<AssemblyPart> parts;
  parts.reserve(bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    std::string index = std::to_string(i);
    index.insert(0, width - index.size(), '0');
    parts.push_back({mesh_to_part(stem + "_part_" + index, std::move(bodies[i]), welded), -1});
  }
  return parts;
}

}  // namespace

void check_coordinates(const TriMesh& m, const std::string& file_name, const std::string& node_name,
                       bool finite_required) {
  const double* v = m.vertices.data();
  const mesh::Index n = m.vertices.size();
  double reach = 0.0;
  bool finite = true;
  for (mesh::Index i = 0; i < n; ++i) {
    const double a = std::abs(v[i]);
    if (std::isfinite(a)) {
      reach = std::max(reach, a);
    } else {
      finite = false;
    }
  }
  check_reach(reach, finite, file_name, node_name, finite_required);
}

void check_reach(double reach, bool finite, const std::string& file_name, const std::string& node_name,
                 bool finite_required) {
  const std::string where = (node_name.empty() ? "" : "node '" + node_name + "' of ") + "'" + file_name + "'";
  if (finite_required && !finite) {
    throw IngestError("Non-finite coordinates in " + where + " after its node transform");
  }
  if (reach > WELD_EXACT_LIMIT) {
    throw IngestError("Coordinates in " + where + " reach " + util::float_repr(reach) + ", beyond the " +
                      util::float_repr(WELD_EXACT_LIMIT) + " that vertex welding resolves exactly");
  }
}

bool is_supported_suffix(std::string_view suffix) { return contains(SUPPORTED_SUFFIXES, suffix); }

bool is_cad_suffix(std::string_view suffix) { return contains(CAD_SUFFIXES, suffix); }

bool is_native_cad_suffix(std::string_view suffix) { return contains(NATIVE_CAD_SUFFIXES, suffix); }

std::string supported_suffix_list() {
  std::vector<std::string_view> all(SUPPORTED_SUFFIXES.begin(), SUPPORTED_SUFFIXES.end());
  all.insert(all.end(), CAD_SUFFIXES.begin(), CAD_SUFFIXES.end());
  std::sort(all.begin(), all.end());
  std::string out = "[";
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + std::string(all[i]) + "'";
  }
  return out + "]";
}

std::string file_suffix(const fs::path& path) { return util::lower_suffix(path); }

std::string file_stem(const fs::path& path) { return util::path_stem(path); }

models::PartMesh mesh_to_part(std::string name, TriMesh mesh, bool welded) {
  models::PartMesh part;
  part.is_watertight = mesh::is_watertight(mesh);
  part.watertight_stamp = mesh::faces_fingerprint(mesh.faces, mesh.num_vertices());
  if (welded) part.weld_stamp = mesh::mesh_fingerprint(mesh.vertices, mesh.faces);
  // Names reach us as the file's raw bytes (node, mesh and group names, file
  // stems); made valid here, once, nothing downstream meets invalid text.
  part.name = util::to_valid_utf8(name);
  part.vertices = std::move(mesh.vertices);
  part.faces = std::move(mesh.faces);
  return part;
}

namespace {

// What processing removes of a mesh as read: its vertices with a coordinate
// that is not a finite number, and every face using one. `finite_vertex`
// says whether any vertex is left: a mesh without one comes out empty.
struct NonFinite {
  bool finite_vertex = true;
  mesh::Index vertices = 0;
  mesh::Index faces = 0;
};

NonFinite non_finite(const TriMesh& m) {
  NonFinite out;
  std::vector<char> bad(static_cast<std::size_t>(m.vertices.rows()), 0);
  for (mesh::Index v = 0; v < m.vertices.rows(); ++v) {
    if (m.vertices.row(v).allFinite()) continue;
    bad[static_cast<std::size_t>(v)] = 1;
    ++out.vertices;
  }
  out.finite_vertex = out.vertices < m.vertices.rows();
  if (out.vertices == 0) return out;
  for (mesh::Index f = 0; f < m.faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const mesh::Index v = m.faces(f, k);
      if (v >= 0 && v < m.vertices.rows() && bad[static_cast<std::size_t>(v)]) {
        ++out.faces;
        break;
      }
    }
  }
  return out;
}

// The entry that says which faces of a part were lost to coordinates that
// are not numbers, so the hole they leave is not left unexplained.
Json non_finite_entry(const std::string& name, const NonFinite& lost) {
  return Json{{"name", name + "_debris"},
              {"reason", std::to_string(lost.faces) + " faces on " + std::to_string(lost.vertices) +
                             " vertex(es) whose coordinates are not all finite numbers stripped from '" + name +
                             "': the mesh has a hole there, so its solid is weighed as an estimate"},
              {"cause", "debris"}};
}

// How a node's geometry came to enclose no area, for the entry that names
// it among the parts left out.
std::string no_area_reason(const mesh::SceneNode& node, const NonFinite& lost) {
  if (!lost.finite_vertex) return "no vertex of its mesh is a finite number";
  const double scale = std::abs(node.world_transform.topLeftCorner<3, 3>().determinant());
  if (!(scale > 0.0)) return "its node's transform flattens it (a zero scale)";
  return "its faces enclose no area";
}

// Every geometry node of `scene` welded on its own, moved by its world
// transform and checked, handed to finish(node index, mesh, welded,
// lost) on the shared pool; nodes without triangles are skipped.
// `welded` says the mesh is exactly the weld's output (an identity
// transform); `lost` what processing removed of the node's geometry as
// read (non_finite). With `owner` (the same
// scene, as load_scene returned it) geometry one node uses under an identity
// transform is moved out of the scene instead of copied. The first error in
// node order is thrown, as a loop over the nodes would.
void place_nodes(const mesh::LoadedScene& scene, mesh::LoadedScene* owner, const std::string& file_name,
                 const std::function<void(std::size_t, TriMesh&&, bool, const NonFinite&)>& finish) {
  const std::size_t n = scene.nodes.size();
  std::unordered_map<const TriMesh*, int> uses;
  for (const auto& node : scene.nodes) ++uses[node.geometry.get()];
  // Geometry shared by several nodes is welded once, before any node uses it.
  std::unordered_map<const TriMesh*, std::size_t> shared_slot;
  std::vector<const TriMesh*> shared_sources;
  for (const auto& node : scene.nodes) {
    const TriMesh* g = node.geometry.get();
    if (g == nullptr || g->empty() || uses[g] == 1 || shared_slot.count(g) != 0) continue;
    shared_slot.emplace(g, shared_sources.size());
    shared_sources.push_back(g);
  }
  std::vector<TriMesh> shared(shared_sources.size());
  std::vector<NonFinite> shared_lost(shared_sources.size());
  std::vector<std::exception_ptr> shared_errors(shared_sources.size());
  util::parallel_for(shared_sources.size(), [&](std::size_t i) {
    try {
      shared_lost[i] = non_finite(*shared_sources[i]);
      shared[i] = processed(*shared_sources[i], file_name);
    } catch (...) {
      shared_errors[i] = std::current_exception();
    }
  });
  std::vector<std::exception_ptr> errors(n);
  util::parallel_for(n, [&](std::size_t i) {
    const auto& node = scene.nodes[i];
    // Points and lines carry no triangles.
    if (!node.geometry || node.geometry->empty()) return;
    try {
      const bool identity = node.world_transform.isIdentity(0.0);
      TriMesh m;
      NonFinite lost;
      const auto slot = shared_slot.find(node.geometry.get());
      if (slot == shared_slot.end()) {
        lost = non_finite(*node.geometry);
        m = processed(owner != nullptr && identity ? mesh::release_geometry(*owner, i) : *node.geometry, file_name);
        mesh::apply_transform(m, node.world_transform);
      } else {
        if (shared_errors[slot->second]) return;
        lost = shared_lost[slot->second];
        m = mesh::transformed(shared[slot->second], node.world_transform);
      }
      check_coordinates(m, file_name, node.node_name, true);
      finish(i, std::move(m), identity, lost);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  });
  for (std::size_t i = 0; i < n; ++i) {
    const auto slot = shared_slot.find(scene.nodes[i].geometry.get());
    if (slot != shared_slot.end() && shared_errors[slot->second]) std::rethrow_exception(shared_errors[slot->second]);
    if (errors[i]) std::rethrow_exception(errors[i]);
  }
}

// The assemblies the file nests a node in, as a CAD product structure gives
// them: the sub-assembly gate reads bodies of one as one link. Only a node
// without a mesh of its own groups the nodes under it; the nodes under a
// body hang from it, as a robot's node tree hangs each child link from its
// parent link's node, and are no assembly of one link: the wheels of a base
// or the fingers of a hand, fused, would lose their joints.
//
// The meshes of one node (a glTF mesh's primitives, the geometries of one
// Collada node, an OBJ group's materials) are one body the file split by
// material. Where no assembly groups a node's meshes (it hangs from a body
// or from the root), the node is an assembly of its own, named after it and
// told apart from a sibling node of the same name ("arm", then "arm #2");
// in a file that splits any node so, every such node is, its one mesh an
// assembly of one that the gate never fuses, so that the nodes partition
// the model as the gate asks of assemblies. A file of one mesh per node
// keeps its assemblies as they are.
std::vector<std::vector<std::string>> assembly_paths(const mesh::LoadedScene& scene) {
  std::set<std::vector<std::string>> bodies;
  std::map<std::int64_t, int> meshes_of_node;
  for (const auto& node : scene.nodes) {
    std::vector<std::string> path = node.ancestors;
    path.push_back(node.node_name);
    bodies.insert(std::move(path));
    if (node.file_node >= 0) ++meshes_of_node[node.file_node];
  }
  std::vector<std::vector<std::string>> out(scene.nodes.size());
  for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
    const auto& above = scene.nodes[i].ancestors;
    if (bodies.count(above)) continue;
    for (const std::string& name : above) out[i].push_back(util::to_valid_utf8(name));
  }
  if (std::ranges::none_of(meshes_of_node, [](const auto& node) { return node.second > 1; })) return out;
  std::set<std::vector<std::string>> taken(out.begin(), out.end());
  std::map<std::int64_t, std::vector<std::string>> path_of_node;
  for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
    const auto& node = scene.nodes[i];
    if (out[i].size() >= 2 || node.file_node < 0) continue;
    if (const auto known = path_of_node.find(node.file_node); known != path_of_node.end()) {
      out[i] = known->second;
      continue;
    }
    std::vector<std::string> path;
    for (const std::string& name : node.ancestors) path.push_back(util::to_valid_utf8(name));
    const std::string name = util::to_valid_utf8(node.node_name);
    path.push_back(name);
    for (int k = 2; taken.count(path); ++k) path.back() = name + " #" + std::to_string(k);
    taken.insert(path);
    path_of_node.emplace(node.file_node, path);
    out[i] = std::move(path);
  }
  return out;
}

std::vector<AssemblyPart> parts_from_scene(const mesh::LoadedScene& scene, mesh::LoadedScene* owner,
                                           const std::string& file_name, const std::string& stem,
                                           std::vector<Json>* dropped) {
  if (scene.geometries.empty()) throw IngestError("No geometry found in scene '" + file_name + "'");
  std::vector<std::optional<AssemblyPart>> slots(scene.nodes.size());
  // Why a node with triangles made no part (none when it made one).
  std::vector<std::optional<std::string>> empty(scene.nodes.size());
  const auto name_of = [&](const mesh::SceneNode& node) {
    return !node.node_name.empty() ? node.node_name : !node.geometry_name.empty() ? node.geometry_name : stem;
  };
  std::vector<std::vector<std::string>> assemblies = assembly_paths(scene);
  // The faces a part lost to coordinates that are not numbers (none when it
  // lost none).
  std::vector<std::optional<Json>> stripped(scene.nodes.size());
  place_nodes(scene, owner, file_name, [&](std::size_t i, TriMesh&& m, bool welded, const NonFinite& lost) {
    const auto& node = scene.nodes[i];
    if (!has_area(m)) {
      empty[i] = no_area_reason(node, lost);
      return;
    }
    slots[i] = AssemblyPart{mesh_to_part(name_of(node), std::move(m), welded), -1};
    if (lost.faces > 0) stripped[i] = non_finite_entry(slots[i]->mesh.name, lost);
    // The colour the file gave the node's material, texture or vertices.
    slots[i]->mesh.color = node.color;
    slots[i]->mesh.assembly_path = std::move(assemblies[i]);
  });
  std::vector<AssemblyPart> parts;
  parts.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot) parts.push_back(std::move(*slot));
  }
  if (!parts.empty()) {
    // A node left out is named with why, never lost in silence.
    for (std::size_t i = 0; i < empty.size() && dropped != nullptr; ++i) {
      if (!empty[i]) continue;
      dropped->push_back(Json{{"name", util::to_valid_utf8(name_of(scene.nodes[i]))},
                              {"reason", *empty[i]},
                              {"cause", "empty"}});
    }
    for (std::size_t i = 0; i < stripped.size() && dropped != nullptr; ++i) {
      if (stripped[i]) dropped->push_back(std::move(*stripped[i]));
    }
    return parts;
  }
  // Geometry moved out of the scene belonged to a node with an identity
  // transform, whose mesh had no area, so its untransformed form has none
  // either: leaving it out here changes nothing.
  for (const auto& geometry : scene.geometries) {
    if (!geometry.mesh || geometry.mesh->empty()) continue;
    TriMesh m = processed(*geometry.mesh, file_name);
    if (!has_area(m)) continue;
    parts.push_back({mesh_to_part(geometry.name.empty() ? stem : geometry.name, std::move(m), true), -1});
    parts.back().mesh.color = geometry.color;
  }
  return parts;
}

}  // namespace

std::vector<PlacedMesh> placed_meshes(const mesh::LoadedScene& scene, const std::string& file_name) {
  std::vector<std::optional<TriMesh>> slots(scene.nodes.size());
  place_nodes(scene, nullptr, file_name,
              [&](std::size_t i, TriMesh&& m, bool, const NonFinite&) { slots[i] = std::move(m); });
  std::vector<PlacedMesh> placed;
  placed.reserve(scene.nodes.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i]) placed.push_back({&scene.nodes[i], std::move(*slots[i])});
  }
  return placed;
}

std::vector<AssemblyPart> scene_parts(const mesh::LoadedScene& scene, const std::string& file_name,
                                            const std::string& stem) {
  return parts_from_scene(scene, nullptr, file_name, stem, nullptr);
}

SingleBodySplits default_single_body_splits() {
  return {[](const TriMesh& m) {
            // Only the model's own refusal is told apart: what goes wrong
            // after it was read is a fault of the split, and stays one.
            try {
              if (!ml::segment_model_available()) return segment::ShellSplit{};
            } catch (const std::exception& e) {
              throw LearnedSplitRefused(e.what());
            }
            return segment::ShellSplit{segment::segment_monolith(m), {}};
          },
          [](const TriMesh& m) { return segment::segment_monolith_deterministic(m); }};
}

namespace {

// The pieces the connected-piece split left out, as one entry: nothing of
// the mesh is lost without a word.
std::optional<Json> debris_entry(const std::string& stem, const segment::ComponentSplit& split) {
  if (split.strays == 0 && split.specks == 0) return std::nullopt;
  std::string reason = "the split into connected pieces left out";
  if (split.strays != 0) {
    reason += " " + std::to_string(split.strays) + " loose piece(s) of at most " +
              std::to_string(segment::kMinComponentFaces - 1) + " faces (" + std::to_string(split.stray_faces) +
              " faces)";
  }
  if (split.specks != 0) {
    reason += std::string(split.strays != 0 ? " and" : "") + " " + std::to_string(split.specks) +
              " piece(s) under " + util::format_general(100.0 * segment::kMinRelativeVolume) +
              "% of the largest piece's box volume (" + std::to_string(split.speck_faces) + " faces)";
  }
  return Json{{"name", util::to_valid_utf8(stem) + "_debris"}, {"reason", reason}, {"cause", "debris"}};
}

// What the conversion says of one mesh it read as `what`, and how to give
// the parts instead.
std::string one_mesh_note(const std::string& stem, const std::string& what) {
  return "'" + util::to_valid_utf8(stem) + "' is one mesh: " + what +
         ". To give the parts yourself, export one mesh per part into a scene (GLB, glTF, 3MF, or OBJ with one "
         "object per part) or declare them in an assembly.json contract (orvanel-urdf ingest)";
}

std::string split_note(const std::string& stem, std::size_t pieces, bool connected) {
  return one_mesh_note(stem, connected ? "split into " + std::to_string(pieces) + " connected pieces; one link each"
                                       : "one connected body cut into " + std::to_string(pieces) +
                                             " bodies by the fused-shell split; one link each");
}

// What the conversion's warning says of a body the split left out.
Json dropped_body_entry(const std::string& stem, std::size_t k, const segment::DroppedBody& body) {
  return Json{{"name", util::to_valid_utf8(stem) + "_dropped_" + std::to_string(k)},
              {"reason", "the fused-shell split left out a body of " + std::to_string(body.faces) +
                             " faces holding " + util::format_fixed(100.0 * body.volume_share, 1) +
                             "% of the bodies' box volume (a body needs " +
                             util::format_fixed(100.0 * segment::kDetMinBodyFrac, 0) + "%)"},
              {"cause", "segmentation"}};
}

}  // namespace

std::vector<AssemblyPart> parts_from_single_mesh(const std::string& stem, TriMesh mesh, bool segment,
                                                  const SingleBodySplits& splits, bool was_welded,
                                                  std::vector<Json>* dropped, std::vector<std::string>* notes) {
  // Loose triangles are told apart whole (see without_loose_parts): a split
  // would fill them into solids that are not there.
  if (segment && segment::loose_pieces(mesh)) return {{mesh_to_part(stem, std::move(mesh), was_welded), -1}};
  std::vector<TriMesh> bodies;
  if (segment) {
    segment::ComponentSplit split = segment::take_connected_components(mesh);
    if (!split.unchanged) {
      if (const auto entry = debris_entry(stem, split); entry && dropped != nullptr) dropped->push_back(*entry);
      if (notes != nullptr) notes->push_back(split_note(stem, split.bodies.size(), true));
      bodies = std::move(split.bodies);
    }
  }
  if (bodies.empty()) bodies.push_back(std::move(mesh));
  // A welded mesh's connected pieces keep just the vertices they use, each
  // once, so they are welded too; a body split below is not known to be.
  bool welded = was_welded;
  if (segment && bodies.size() == 1) {
    // One connected body: optionally cut it into rigid bodies. The switches
    // are read on every call so a running service sees changes.
    segment::ShellSplit split;
    bool learned_tried = util::get_env("VANTOREL_USE_ML") == "1" && splits.learned;
    if (learned_tried) {
      try {
        split = splits.learned(bodies.front());
      } catch (const LearnedSplitRefused& e) {
        learned_tried = false;
        if (notes != nullptr) {
          notes->push_back("learned split not used on '" + util::to_valid_utf8(stem) +
                           "': its model was refused (" + e.what() + "); split as without a model");
        }
      }
    }
    const bool model_free_off = util::get_env("VANTOREL_NO_MONOSEG") == "1";
    if (split.bodies.size() < 2 && !model_free_off && splits.model_free) split = splits.model_free(bodies.front());
    if (split.bodies.size() < 2 && notes != nullptr) {
      // The whole robot is then one rigid link: a user who handed in an arm
      // learns it here, not from a URDF without joints.
      // Which splits looked at it: the learned one where asked, the
      // fused-shell one unless switched off.
      std::string kept = "one connected body";
      if (learned_tried && model_free_off) {
        kept += " in which the learned split found no cut";
      } else if (learned_tried) {
        kept += " in which the learned and the fused-shell splits found no cut";
      } else if (!model_free_off) {
        kept += " in which the fused-shell split found no cut";
      } else {
        kept += ", kept whole";
      }
      if (model_free_off) kept += " (VANTOREL_NO_MONOSEG=1 switches the fused-shell split off)";
      notes->push_back(one_mesh_note(stem, kept + "; one rigid link, no joints"));
    }
    if (split.bodies.size() >= 2) {
      if (notes != nullptr) notes->push_back(split_note(stem, split.bodies.size(), false));
      bodies = std::move(split.bodies);
      welded = false;
      // Nothing of the shell is lost without a word.
      for (std::size_t k = 0; dropped != nullptr && k < split.dropped.size(); ++k) {
        dropped->push_back(dropped_body_entry(stem, k, split.dropped[k]));
      }
    }
  }
  if (bodies.size() == 1) return {{mesh_to_part(stem, std::move(bodies.front()), welded), -1}};
  return numbered_parts(stem, std::move(bodies), welded);
}

namespace {

std::string loose_reason(const segment::LoosePieces& loose) {
  return std::to_string(loose.faces) + " faces in " + std::to_string(loose.pieces) + " loose piece(s) of at most " +
         std::to_string(segment::kMinComponentFaces - 1) +
         " faces: no closed volume and no connected surface, so no solid to weigh";
}

// Parts that are loose triangles or scattered debris are left out, each
// named in `dropped` with why; a file of nothing else is refused, for a
// link made of it would be a heavy solid that is not there.
std::vector<AssemblyPart> without_loose_parts(std::vector<AssemblyPart> parts, const std::string& file_name,
                                              std::vector<Json>* dropped) {
  std::vector<std::optional<segment::LoosePieces>> loose(parts.size());
  util::parallel_for(parts.size(), [&](std::size_t i) {
    const models::PartMesh& m = parts[i].mesh;
    // A closed mesh always has a piece of four faces or more.
    if (m.is_watertight.value_or(false) || !m.faces) return;
    loose[i] = segment::loose_pieces(*m.faces, m.vertices.rows());
  });
  if (std::none_of(loose.begin(), loose.end(), [](const auto& l) { return l.has_value(); })) return parts;
  if (std::all_of(loose.begin(), loose.end(), [](const auto& l) { return l.has_value(); })) {
    std::string why;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      why += (why.empty() ? "" : "; ") + (parts.size() > 1 ? "'" + parts[i].mesh.name + "' holds " : "") +
             loose_reason(*loose[i]);
    }
    throw IngestError("No usable parts in '" + file_name + "': " + why +
                      ". Export the parts as closed solids or connected surfaces");
  }
  std::vector<AssemblyPart> kept;
  kept.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!loose[i]) {
      kept.push_back(std::move(parts[i]));
    } else if (dropped != nullptr) {
      dropped->push_back(Json{{"name", parts[i].mesh.name}, {"reason", loose_reason(*loose[i])}, {"cause", "debris"}});
    }
  }
  return kept;
}

std::string stripped_reason(const std::string& name, const segment::StrippedDebris& debris) {
  std::string what;
  if (debris.strays != 0) {
    what = std::to_string(debris.stray_faces) + " faces in " + std::to_string(debris.strays) +
           " loose piece(s) of at most " + std::to_string(segment::kMinComponentFaces - 1) + " faces";
  }
  if (debris.specks != 0) {
    what += std::string(what.empty() ? "" : " and ") + std::to_string(debris.speck_faces) + " faces in " +
            std::to_string(debris.specks) + " piece(s) under " +
            util::format_general(100.0 * segment::kMinRelativeVolume) + "% of the largest piece's box volume";
  }
  return what + " stripped from '" + name +
         "': debris apart from its body, neither closed volume nor connected to it, so not weighed as part of its "
         "solid";
}

// Debris inside a part's mesh (loose triangles, tiny shells beside its
// body) is taken out of the part, named in `dropped` with why: left in, it
// opens the body's volume, and the part is weighed as a reconstructed solid
// that is not there.
std::vector<AssemblyPart> without_debris(std::vector<AssemblyPart> parts, std::vector<Json>* dropped) {
  std::vector<std::optional<std::string>> reasons(parts.size());
  util::parallel_for(parts.size(), [&](std::size_t i) {
    models::PartMesh& m = parts[i].mesh;
    // A closed mesh has no loose faces.
    if (m.is_watertight.value_or(false) || !m.faces) return;
    // Most parts are one piece: nothing to copy for them.
    const auto piece = segment::corner_pieces(*m.faces, m.vertices.rows());
    if (!piece || std::all_of(piece->begin(), piece->end(), [](mesh::Index p) { return p == 0; })) return;
    std::optional<segment::StrippedDebris> debris = segment::strip_debris(mesh::MeshRef(m.vertices, *m.faces));
    if (!debris) return;
    reasons[i] = stripped_reason(m.name, *debris);
    const bool welded = m.weld_stamp.has_value();
    models::PartMesh body = mesh_to_part(m.name, std::move(debris->body), welded);
    m.vertices = std::move(body.vertices);
    m.faces = std::move(body.faces);
    m.is_watertight = body.is_watertight;
    m.watertight_stamp = body.watertight_stamp;
    m.weld_stamp = body.weld_stamp;
  });
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (reasons[i] && dropped != nullptr) {
      dropped->push_back(Json{{"name", parts[i].mesh.name + "_debris"}, {"reason", *reasons[i]}, {"cause", "debris"}});
    }
  }
  return parts;
}

// A mesh file that cannot be opened is refused as the open refused it: the
// readers' own words for it ("no suitable reader", "failed to open") would
// blame the file's format, or hide why.
void check_openable(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw mesh::MeshOpenError(util::path_name(path), std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
}

void check_parts(std::size_t count, std::int64_t max_parts) {
  ceilings::check_part_count(count, max_parts, "the max_parts argument of load_assembly");
}

std::vector<AssemblyPart> checked(std::vector<AssemblyPart> parts, std::int64_t max_parts) {
  check_parts(parts.size(), max_parts);
  return parts;
}

}  // namespace

std::vector<AssemblyPart> load_assembly(const fs::path& path, bool segment, std::vector<Json>* dropped,
                                        std::int64_t max_parts, std::vector<std::string>* notes) {
  const std::string suffix = file_suffix(path);
  if (is_cad_suffix(suffix)) return checked(load_brep_parts(path, dropped), max_parts);
  if (!is_supported_suffix(suffix)) throw IngestError(unsupported_message(suffix));
  check_openable(path);

  const std::string stem = file_stem(path);
  std::vector<AssemblyPart> parts;
  // A binary STL is welded as it is read; the soup is never held.
  if (std::optional<mesh::WeldedStl> welded = mesh::load_welded_mesh(path)) {
    // The weld's table, freed into the heap, stays resident beside the mesh
    // while the split's scratch may be placed elsewhere: handed back first.
    util::return_freed_memory();
    check_reach(welded->reach, true, util::path_name(path), "", false);
    if (has_area(welded->mesh)) {
      parts = parts_from_single_mesh(stem, std::move(welded->mesh), segment, default_single_body_splits(), true,
                                      dropped, notes);
    }
    if (parts.empty()) throw IngestError("No usable parts in '" + util::path_name(path) + "'");
    parts = without_floor(
        without_strays(
            without_debris(without_loose_parts(std::move(parts), util::path_name(path), dropped), dropped), dropped),
        dropped);
    // The weld's table, the split's scratch and the welded mesh were freed
    // on this thread, into a heap the pool's threads never take from: the
    // stages after the load would touch fresh pages beside them, adding
    // their working set to the load's. Handed back once here.
    util::return_freed_memory();
    return checked(std::move(parts), max_parts);
  }
  mesh::LoadedScene scene = mesh::load_scene(path);
  // Refused before any node is welded: every node that carries triangles
  // would become a part.
  check_parts(static_cast<std::size_t>(std::count_if(scene.nodes.begin(), scene.nodes.end(),
                                                     [](const mesh::SceneNode& node) {
                                                       return node.geometry && !node.geometry->empty();
                                                     })),
              max_parts);
  // A single-mesh format holding one mesh is one body; holding several
  // (an OBJ with groups) it is a scene like any other.
  if (!contains(kSceneSuffixes, suffix) && scene.nodes.size() == 1 && scene.nodes.front().geometry) {
    // Points or lines alone make no part.
    const std::string file_name = util::path_name(path);
    check_coordinates(*scene.nodes.front().geometry, file_name, "", false);
    const Eigen::Matrix4d world = scene.nodes.front().world_transform;
    const std::optional<models::Rgba> color = scene.nodes.front().color;
    const NonFinite lost = non_finite(*scene.nodes.front().geometry);
    TriMesh m = mesh::release_geometry(scene, 0);
    mesh::apply_transform(m, world);
    m = processed(std::move(m), file_name);
    if (has_area(m)) {
      parts = parts_from_single_mesh(stem, std::move(m), segment, default_single_body_splits(), true, dropped, notes);
      // The hole a coordinate that is no number left is said as a scene's is.
      if (lost.faces > 0 && dropped != nullptr) dropped->push_back(non_finite_entry(stem, lost));
    }
    // Every body cut from the one mesh shows the mesh's colour.
    for (AssemblyPart& part : parts) part.mesh.color = color;
  } else {
    parts = parts_from_scene(scene, &scene, util::path_name(path), stem, dropped);
  }
  if (parts.empty()) throw IngestError("No usable parts in '" + util::path_name(path) + "'");
  parts = without_debris(without_loose_parts(std::move(parts), util::path_name(path), dropped), dropped);
  return checked(without_floor(without_strays(std::move(parts), dropped), dropped), max_parts);
}

}  // namespace vantorel::ingest
