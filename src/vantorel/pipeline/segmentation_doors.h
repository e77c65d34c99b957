#pragma once
// The front doors of uploads whose split into rigid parts comes from
// somewhere other than the file: the split a person confirmed in the
// segmentation review, a fused shell cut by painted labels or by cut planes,
// and a fused shell cut automatically at its geometric cut proposals. The
// confirmed and painted doors write their parts as one scene file beside the
// output (<robot>.confirmed.glb, <robot>.painted.glb) and run `convert` on
// it, through the same staging folder: the scene lands with the package, or
// nothing does. The automatic door hands over to the painted door or to
// `convert`. The caller's options are never changed.
//
// Robot name: safe_name(options.robot_name) when set and not empty, else
// safe_name of the upload's stem; every output is named after it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ingest/segment/segmentation_plan.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

// The scene files the doors write, after the robot's name.
inline constexpr const char* CONFIRMED_SCENE_SUFFIX = ".confirmed.glb";
inline constexpr const char* PAINTED_SCENE_SUFFIX = ".painted.glb";

// The options the confirmed door converts its scene with: the painted
// door's (below), with normalisation and orientation off (the plan already
// scaled, turned and, when asked, repaired the parts). A later re-export of
// that scene must read it the same way.
PipelineOptions confirmed_scene_options(const PipelineOptions& options, const std::string& robot);
// The options the painted door converts its scene with: the caller's under
// `robot`. Both doors' scenes are the converter's own cut of one mesh, read
// without rigid groups (their seams are the cut, no evidence that the parts
// move together), and so is every later re-export of them.
PipelineOptions painted_scene_options(const PipelineOptions& options, const std::string& robot);

// The upload checked as `convert` checks its input (preflight), loaded again
// as the proposal loaded it (stages.load_assembly; its errors pass
// unchanged), the plan applied (unit scale, up axis, merges and names), the
// parts repaired when options.normalize is on (never rescaled), written as
// <robot>.confirmed.glb and converted with normalisation and orientation off.
// Throws std::invalid_argument for a plan that leaves no part.
models::ConversionResult convert_confirmed_segmentation(const std::filesystem::path& input_path,
                                                        const ingest::segment::SegmentationPlan& plan,
                                                        const std::filesystem::path& out_dir,
                                                        const PipelineOptions& options = {},
                                                        const Stages& stages = default_stages());
// The same with the plan as its JSON object (SegmentationPlan::from_dict).
models::ConversionResult convert_confirmed_segmentation(const std::filesystem::path& input_path, const Json& plan,
                                                        const std::filesystem::path& out_dir,
                                                        const PipelineOptions& options = {},
                                                        const Stages& stages = default_stages());

// The upload read as one mesh, unwelded, its triangles in file order (what
// the paint editor's labels refer to), cut by `labels` (one per triangle,
// negative unassigned) or by `planes` (explicit or slider form, resolved
// against the mesh's box), written as <robot>.painted.glb and converted with
// the caller's options but the robot name. With planes, the result's
// cut_planes holds them resolved and enriched with their slider values, in
// the upload's coordinates. Throws std::invalid_argument "provide exactly
// one of labels= or planes=" before anything else, "boundary painting
// produced < 2 parts; nothing to articulate", and as the label and plane
// readers do; errors::IngestFailedError "'<file>' did not load as a single
// mesh to paint" for an upload without triangles.
models::ConversionResult convert_boundary_painted(const std::filesystem::path& input_path,
                                                  const std::filesystem::path& out_dir,
                                                  const PipelineOptions& options,
                                                  const std::optional<std::vector<std::int64_t>>& labels,
                                                  const std::optional<std::vector<Json>>& planes,
                                                  const Stages& stages = default_stages());

// One edge-connected shell (once coincident vertices are merged) is cut at
// up to `max_cuts` proposed planes through the painted door; anything else
// (no proposal, several shells, a file that does not load, or an invalid
// argument from the painted attempt, which leaves nothing behind) is
// converted as it is, with empty cut_planes. Other errors pass.
models::ConversionResult convert_monolith_auto(const std::filesystem::path& input_path,
                                               const std::filesystem::path& out_dir,
                                               const PipelineOptions& options = {}, int max_cuts = 6,
                                               const Stages& stages = default_stages());

}  // namespace vantorel::pipeline
