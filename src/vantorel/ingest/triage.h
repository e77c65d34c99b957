#pragma once
// Upload triage: decides from the file alone which ingestion path an upload
// takes, before any segmentation effort is spent. STEP/IGES is already
// segmented by solid; a mesh with several disjoint shells splits by
// component; one connected shell is a monolith for the assisted path;
// anything unreadable or without faces is empty, unless the reader itself
// could not be started ("unread"). Pure geometry, no settings;
// bad input gives an "empty" verdict with the reason instead of an error.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest {

// Suffixes triaged as B-Rep solids, and as meshes (".3mf" included: the
// loader reads it).
inline constexpr std::array<std::string_view, 4> STEP_EXTS = {".stp", ".step", ".iges", ".igs"};
inline constexpr std::array<std::string_view, 8> MESH_EXTS = {".ply", ".dae", ".obj", ".off",
                                                              ".stl", ".gltf", ".glb", ".3mf"};
// Components with fewer faces than this fraction of the largest one's (and
// at least one face) are slivers and do not count.
inline constexpr double MIN_COMPONENT_FRACTION = 0.001;

// The routing verdict for one upload.
struct TriageResult {
  // "multi_solid", "multi_shell", "monolith", "contract" (an assembly.json),
  // "empty", or "unread" (the reader could not be started; nothing of the
  // file was read)
  std::string kind;
  int n_components = 0;
  bool watertight = false;
  // Bounding-box size along x, y, z in the file's own units, rounded to 4
  // decimals.
  std::array<double, 3> extents = {0.0, 0.0, 0.0};
  std::string recommendation = "";
  std::vector<std::string> notes = {};

  bool is_monolith() const { return kind == "monolith"; }
  bool operator==(const TriageResult&) const = default;
};

void to_json(Json& j, const TriageResult& v);
void from_json(const Json& j, TriageResult& v);

// Classifies one upload by suffix: STEP/IGES without opening the file; a
// ".json" file read as an assembly contract ("contract", with its counts of
// parts and declared joints), else like other unknown suffixes without
// reading it ("empty"); a mesh file is read once (all nodes
// placed in one mesh, each node's geometry welded on its own) and split once.
// Never throws for a missing or unreadable file.
TriageResult triage_path(const std::filesystem::path& path);

// Classifies one loaded mesh as "multi_shell", "monolith" or "empty" (null or
// without faces).
TriageResult triage_mesh(const mesh::TriMesh* mesh);

// Verdicts over many files: counts per kind in order of first occurrence, the
// number of distinct paths, and each path's latest verdict.
struct TriageReport {
  std::vector<std::pair<std::string, int>> counts;
  int n = 0;
  std::vector<std::pair<std::string, TriageResult>> results;
};
// {"counts": {...}, "n": n, "results": {path: verdict, ...}}
void to_json(Json& j, const TriageReport& v);

TriageReport triage_report(const std::vector<std::filesystem::path>& paths);

}  // namespace vantorel::ingest
