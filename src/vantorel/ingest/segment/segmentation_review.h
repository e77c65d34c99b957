#pragma once
// What a person reviews before a mesh upload goes on to joint inference:
// the proposed split into parts (one geometric summary and one preview STL
// per part), a suggested unit scale and up axis, whether the parts form one
// fused shell (a monolith) and, for a monolith, cut-plane candidates for the
// boundary painter. Every figure is in the parts' own coordinates and units.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest::segment {

// Most cut planes the proposal suggests for a monolith.
inline constexpr int kReviewMaxCuts = 6;

// {"index", "name", "num_faces", "num_vertices" (stored rows, unused ones
// included), "bbox_min", "bbox_max" (over the vertices faces use), "extents"
// (from the unrounded box), "centroid" (area-weighted triangle centres; their
// plain mean when the area is 0), "preview" ("segmentation/part_<index>.stl")},
// coordinates rounded to 6 decimals (half to even on the exact value). Throws
// std::invalid_argument for a part without faces.
Json part_summary(std::size_t index, const models::AssemblyPart& part);

// The monolith test: the part meshes that have faces joined without welding,
// and whether they form exactly one edge-connected piece (so only a single
// part with faces can). No mesh when no part has faces.
std::pair<std::optional<mesh::TriMesh>, bool> combined_shell(const std::vector<models::AssemblyPart>& parts);

// The cut proposals of the combined shell when the parts are a monolith,
// else none; any failure gives none.
std::vector<Json> suggested_cut_planes(const std::vector<models::AssemblyPart>& parts, int max_cuts = kReviewMaxCuts);

// The proposal: {"parts": [summaries], "num_parts", "suggested_unit_scale"
// (1.0 when it cannot be worked out), "suggested_up_axis": "z",
// "is_monolith", "suggested_cut_planes"}, in that order. With `preview_dir`
// (created with its parents) each part's mesh, as stored, is written there
// as "part_<index>.stl", replacing a file of that name; nothing else there is
// touched. Throws as part_summary does and when a preview cannot be written.
Json propose_segmentation(const std::vector<models::AssemblyPart>& parts,
                          const std::optional<std::filesystem::path>& preview_dir = std::nullopt);

}  // namespace vantorel::ingest::segment
