/*
 * Sorts uploads by suffix first and by geometry only when needed. triage_path answers STEP and
 * IGES from the name, tries a JSON file as a contract, and loads a mesh file into one combined
 * mesh that triage_mesh then judges by its count of shells. Loading failures become verdicts whose
 * recommendation carries the reason, with a reader that never started kept apart from a bad file.
 * triage_report runs this over a list and gathers the verdicts, and the JSON functions turn them
 * into their stored form.
 */
#include "vantorel/ingest/triage.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "vantorel/ingest/contract.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest {
namespace {

// The comparison is exact, so the suffix must come in lower case with its dot, as the lists are
// written.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view suffix) {
  return std::find(set.begin(), set.end(), suffix) != set.end();
}

// The other fields keep their defaults: no components, not watertight, zero extents.
TriageResult empty_verdict(std::string recommendation) {
  return TriageResult{.kind = "empty", .recommendation = std::move(recommendation)};
}

// Face counts of the face-connected components that are not slivers, in the
// split's order; never empty for a mesh with faces.
std::vector<mesh::Index> component_sizes(const mesh::TriMesh& m) {
  std::vector<mesh::Index> sizes;
  try {
    for (const auto& faces : mesh::face_components(m)) {
      if (!faces.empty()) sizes.push_back(static_cast<mesh::Index>(faces.size()));
    }
  } catch (const std::exception&) {
    // A split that fails partway must not leave a partial count, so the list is emptied and the
    // mesh is treated as one piece below.
    sizes.clear();
  }
  // With one piece or none there is nothing to compare; the single entry makes the caller count
  // one shell.
  if (sizes.size() <= 1) return {m.num_faces()};
  const mesh::Index biggest = *std::max_element(sizes.begin(), sizes.end());
  // With a largest piece of 10000 faces the threshold is 10, with 1500 it is 1.5, and with 800 the
  // lower bound of 1 applies, so every piece counts. The largest piece always passes its own
  // threshold, so the result is not empty.
  const double threshold = std::max(1.0, static_cast<double>(biggest) * MIN_COMPONENT_FRACTION);
  std::vector<mesh::Index> kept;
  for (const auto size : sizes) {
    if (static_cast<double>(size) >= threshold) kept.push_back(size);
  }
  return kept;
}

// One mesh with every node in its placed position. Each node's geometry is
// processed as a loaded mesh is (welded, so that triangle soups such as STL
// connect into shells) before the nodes are put together, so separate nodes
// never fuse where their surfaces meet.
mesh::TriMesh load_combined(const std::filesystem::path& path) {
  // The placed meshes point back into the scene, so it must outlive them.
  const mesh::LoadedScene scene = mesh::load_scene(path);
  std::vector<PlacedMesh> placed = placed_meshes(scene, path.filename().string());
  if (placed.size() == 1) return std::move(placed.front().mesh);
  // These pointers refer to elements of `placed`, which must stay unchanged until concatenate has
  // returned.
  std::vector<const mesh::TriMesh*> meshes;
  meshes.reserve(placed.size());
  for (const auto& p : placed) meshes.push_back(&p.mesh);
  return mesh::concatenate(meshes);
}

// An assembly contract declares its parts and joints: nothing to split or
// infer, and far from empty. None for any other JSON file.
std::optional<TriageResult> contract_verdict(const std::filesystem::path& path) {
  constexpr std::uintmax_t kMaxBytes = 64u << 20;
  // With the error code a missing file gives nullopt here instead of an exception. A file over 64
  // MiB is also turned down before it is read, and triage_path then reports it as an unsupported
  // extension.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxBytes) return std::nullopt;
  Json document;
  try {
    document = util::json_loads(util::read_text_file(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The object test must come first, since value() works only on objects. A missing "schema" gives
  // null, which does not equal the id.
  if (!document.is_object() || document.value("schema", Json()) != Json(std::string(CONTRACT_SCHEMA_ID))) {
    return std::nullopt;
  }
  // A key that is missing or not an array counts as zero, so a document with only the right schema
  // still yields a contract verdict with 0 parts and 0 joints. The entries themselves are not
  // checked.
  const auto count = [&](const char* key) {
    const auto found = document.find(key);
    return found != document.end() && found->is_array() ? found->size() : std::size_t{0};
  };
  return TriageResult{.kind = "contract",
                      .recommendation = "convert the declared parts and joints with 'orvanel-urdf ingest' (nothing "
                                        "to split or infer)",
                      .notes = {std::string(CONTRACT_SCHEMA_ID) + " contract: " + std::to_string(count("parts")) +
                                " part(s), " + std::to_string(count("joints")) + " declared joint(s)"}};
}

}  // namespace

// The order of these assignments is the key order of the output, with "kind" first.
void to_json(Json& j, const TriageResult& v) {
  j = Json::object();
  j["kind"] = v.kind;
  j["n_components"] = v.n_components;
  j["watertight"] = v.watertight;
  j["extents"] = v.extents;
  j["recommendation"] = v.recommendation;
  j["notes"] = v.notes;
}

// Each key is required: at() throws when one is missing, and the fields read before it have then
// already been overwritten.
void from_json(const Json& j, TriageResult& v) {
  j.at("kind").get_to(v.kind);
  j.at("n_components").get_to(v.n_components);
  j.at("watertight").get_to(v.watertight);
  j.at("extents").get_to(v.extents);
  j.at("recommendation").get_to(v.recommendation);
  j.at("notes").get_to(v.notes);
}

// Kinds and paths become object keys, so they must be distinct in the report, or a later entry
// replaces an earlier one. triage_report keeps them so.
void to_json(Json& j, const TriageReport& v) {
  Json counts = Json::object();
  for (const auto& [kind, count] : v.counts) counts[kind] = count;
  Json results = Json::object();
  for (const auto& [path, result] : v.results) results[path] = result;
  j = Json::object();
  j["counts"] = std::move(counts);
  j["n"] = v.n;
  j["results"] = std::move(results);
}

TriageResult triage_mesh(const mesh::TriMesh* m) {
  if (m == nullptr || m->num_faces() == 0) return empty_verdict("no usable geometry");
  const auto n = static_cast<int>(component_sizes(*m).size());
  TriageResult r;
  // Without bounds the extents stay at zero.
  if (const auto box = mesh::bounds(*m)) {
    const mesh::Vec3 size = box->extents();
    r.extents = {util::py_round(size.x(), 4), util::py_round(size.y(), 4), util::py_round(size.z(), 4)};
  }
  // Tested on the whole mesh, slivers included, so an open sliver that is left out of the count
  // can still make this false.
  r.watertight = mesh::is_watertight(*m);
  r.n_components = n;
  // n is at least 1 here. It is 1 also when slivers were dropped or the split failed, so a
  // monolith may still hold small loose pieces.
  if (n >= 2) {
    r.kind = "multi_shell";
    r.recommendation = "split by connected component (ingest.segment.split_connected_components)";
    r.notes = {std::to_string(n) + " disjoint shells"};
  } else {
    r.kind = "monolith";
    r.recommendation = "propose cuts for human confirm (ingest.cut_proposals) or capture two poses (ingest.multipose)";
    r.notes = {"single connected shell"};
    if (!r.watertight) r.notes.emplace_back("not watertight (normalize.repair before inertia)");
  }
  return r;
}

TriageResult triage_path(const std::filesystem::path& path) {
  const std::string suffix = file_suffix(path);
  if (contains(STEP_EXTS, suffix)) {
    return TriageResult{.kind = "multi_solid",
                        .recommendation = "ingest STEP solids directly (ingest.step) \xE2\x80\x94 already segmented",
                        .notes = {"B-Rep solids segmented by OCCT"}};
  }
  // A JSON file that is no contract falls through to the suffix test below and is reported as
  // unsupported.
  if (suffix == ".json") {
    if (std::optional<TriageResult> declared = contract_verdict(path)) return *declared;
  }
  if (!contains(MESH_EXTS, suffix)) return empty_verdict("unsupported extension " + suffix);
  mesh::TriMesh m;
  try {
    m = load_combined(path);
  } catch (const std::exception& e) {
    // A reader that could not be started read nothing: the file is neither
    // empty nor known to be at fault.
    const bool wrapped = mesh::not_callers_child(e);
    // This must be asked before the general failure verdict, which would call an unread file
    // empty. `wrapped` also chooses which remedy is given.
    if (wrapped || mesh::not_started(e)) {
      return TriageResult{.kind = "unread",
                          .recommendation = std::string("could not start the reader: ") + e.what() +
                                            "; the file is not known to be at fault: " +
                                            std::string(wrapped ? mesh::NOT_CALLERS_CHILD_REMEDY
                                                                : mesh::NOT_STARTED_REMEDY)};
    }
    return empty_verdict(std::string("could not load: ") + e.what());
  }
  return triage_mesh(&m);
}

// The maps hold positions in the report's vectors, which keep the order of first occurrence. For
// a.step, notes.txt, a.step the counts are multi_solid 2 and empty 1, while n is 2: counts include
// repeats, n does not. Paths are compared as text, so a.step and ./a.step are two entries.
TriageReport triage_report(const std::vector<std::filesystem::path>& paths) {
  TriageReport report;
  std::unordered_map<std::string, std::size_t> result_at;
  std::unordered_map<std::string, std::size_t> count_at;
  for (const auto& path : paths) {
    TriageResult r = triage_path(path);
    // The size taken before the append is the index the new entry will get.
    const auto [c, new_kind] = count_at.try_emplace(r.kind, report.counts.size());
    if (new_kind) report.counts.emplace_back(r.kind, 0);
    ++report.counts[c->second].second;
    const auto [it, new_path] = result_at.try_emplace(path.string(), report.results.size());
    // The verdict is moved only here, after its kind has been used for the count.
    if (new_path) report.results.emplace_back(path.string(), std::move(r));
    else report.results[it->second].second = std::move(r);
  }
  report.n = static_cast<int>(report.results.size());
  return report;
}

}  // namespace vantorel::ingest
