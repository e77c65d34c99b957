/*
 * Splits an input into parts and converts those parts as if they had been the input. A confirmed
 * plan regroups the loaded assembly, while labels or planes cut a single mesh; both then write the
 * parts as a scene file and pass through convert_scene_of(). convert_monolith_auto() proposes
 * planes itself, hands them to the painted route and falls back to the plain convert() when no cut
 * comes of it. The robot name is settled from the caller's input first, since the scene file has a
 * name of its own.
 */
#include "vantorel/pipeline/segmentation_doors.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/segment/boundary_paint.h"
#include "vantorel/ingest/segment/cut_proposals.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/cut_planes.h"
#include "vantorel/pipeline/preflight.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;
namespace segment = ingest::segment;

std::string robot_name_for(const fs::path& input_path, const PipelineOptions& options) {
  // An empty name counts as none given, so the input's file stem is used; either one goes through
  // safe_name().
  const bool named = options.robot_name && !options.robot_name->empty();
  return safe_name(named ? *options.robot_name : ingest::file_stem(input_path));
}

// The door's scene of parts, converted through `convert`'s staging.
ConversionResult convert_scene_of(const Parts& parts, const std::string& file_name, const fs::path& out_dir,
                                  const PipelineOptions& inner, const Stages& stages,
                                  std::vector<Json> dropped = {}) {
  ProducedInput scene;
  scene.file_name = file_name;
  // The lambda holds `parts` by reference, so it must not be kept beyond this call. The stage is
  // looked up only when the scene is written.
  scene.write = [&](const fs::path& path) { require_stage(stages.write_parts_as_scene, "the scene file")(parts, path); };
  scene.dropped = std::move(dropped);
  return convert_produced_input(scene, out_dir, inner, stages);
}

// The upload as one mesh, nothing welded or dropped, triangles in the
// file's order.
mesh::TriMesh load_unwelded(const fs::path& input_path) {
  mesh::TriMesh m = mesh::load_mesh(input_path);
  if (m.empty()) {
    throw errors::IngestFailedError("'" + input_path.filename().string() + "' did not load as a single mesh to paint");
  }
  return m;
}

// One edge-connected shell once coincident vertices are merged.
bool single_shell(const mesh::TriMesh& m) {
  if (m.empty()) return false;
  // Merging works on a copy, so the caller's mesh keeps its vertices. Without it an STL cube,
  // whose 12 triangles each bring their own three vertices, would not count as one connected body.
  mesh::TriMesh merged = m;
  mesh::merge_vertices(merged);
  return mesh::body_count(merged) == 1;
}

}  // namespace

// The name is fixed outright because the scene file is called after the robot plus a suffix.
// Options not set here pass through as the caller gave them.
PipelineOptions painted_scene_options(const PipelineOptions& options, const std::string& robot) {
  PipelineOptions inner = options;
  inner.robot_name = robot;
  inner.rigid_groups = false;
  return inner;
}

PipelineOptions confirmed_scene_options(const PipelineOptions& options, const std::string& robot) {
  PipelineOptions inner = painted_scene_options(options, robot);
  // convert_confirmed_segmentation() has already acted on the caller's `normalize` by repairing
  // the parts before they are written, so the inner conversion is told not to.
  inner.normalize = false;
  inner.orient_up = false;
  return inner;
}

ConversionResult convert_confirmed_segmentation(const fs::path& input_path, const segment::SegmentationPlan& plan,
                                                const fs::path& out_dir, const PipelineOptions& options,
                                                const Stages& stages) {
  const std::string robot = robot_name_for(input_path, options);
  preflight(input_path, options);
  std::vector<Json> dropped;
  Parts proposed = require_stage(stages.load_assembly, "loading")(input_path, true, &dropped, nullptr);
  // The plan is applied to the parts as loaded, and repair comes after it, so the plan never meets
  // geometry that repair has changed. What loading dropped is collected in `dropped` and travels
  // on with the scene.
  Parts parts = segment::apply_segmentation_plan(proposed, plan);
  // This reads the caller's options, not the inner ones, where `normalize` is always off.
  if (options.normalize) require_stage(stages.repair_assembly, "repair")(parts);

  return convert_scene_of(parts, robot + CONFIRMED_SCENE_SUFFIX, out_dir, confirmed_scene_options(options, robot),
                          stages, std::move(dropped));
}

ConversionResult convert_confirmed_segmentation(const fs::path& input_path, const Json& plan, const fs::path& out_dir,
                                                const PipelineOptions& options, const Stages& stages) {
  // The plan is parsed before the input file is touched, so a plan that fails to parse costs no
  // loading.
  return convert_confirmed_segmentation(input_path, segment::SegmentationPlan::from_dict(plan), out_dir, options,
                                        stages);
}

ConversionResult convert_boundary_painted(const fs::path& input_path, const fs::path& out_dir,
                                          const PipelineOptions& options,
                                          const std::optional<std::vector<std::int64_t>>& labels,
                                          const std::optional<std::vector<Json>>& planes, const Stages& stages) {
  // Equal means both or neither were given. Only presence counts: an empty list still passes as
  // given.
  if (labels.has_value() == planes.has_value()) {
    throw std::invalid_argument("provide exactly one of labels= or planes=");
  }
  const std::string robot = robot_name_for(input_path, options);
  preflight(input_path, options);
  const mesh::TriMesh shell = load_unwelded(input_path);

  Parts parts;
  std::vector<Json> resolved;
  if (labels) {
    parts = segment::parts_from_labels(robot, shell.vertices, shell.faces, *labels);
  } else {
    // Planes are resolved once against the shell's bounds, and the same resolved list serves both
    // the cutting and the report in cut_planes below.
    resolved = resolve_planes(*planes, *mesh::bounds(shell));
    parts = segment::parts_from_planes(robot, shell, resolved);
  }
  // The exception type matters: convert_monolith_auto() catches std::invalid_argument to fall back
  // to the plain conversion.
  if (parts.size() < 2) throw std::invalid_argument("boundary painting produced < 2 parts; nothing to articulate");

  ConversionResult result =
      convert_scene_of(parts, robot + PAINTED_SCENE_SUFFIX, out_dir, painted_scene_options(options, robot), stages);
  // Set for planes only; a result made from labels keeps the cut_planes the conversion gave it.
  // The bounds are those of the input mesh, not of the cut parts.
  if (planes) result.cut_planes = enrich_planes(resolved, *mesh::bounds(shell));
  return result;
}

ConversionResult convert_monolith_auto(const fs::path& input_path, const fs::path& out_dir,
                                       const PipelineOptions& options, int max_cuts, const Stages& stages) {
  std::vector<Json> planes;
  try {
    const mesh::TriMesh shell = mesh::load_mesh(input_path);
    // A mesh of several shells gets no proposals and goes straight to the plain conversion, as
    // does one for which none are found.
    if (single_shell(shell)) planes = segment::propose_cut_planes(shell, max_cuts);
  } catch (const std::exception&) {
    // Whatever cannot be read here, the ordinary conversion reports.
  }
  if (!planes.empty()) {
    try {
      // An std::invalid_argument from any step in here leads to the fallback, not just the one for
      // too few parts; other exceptions reach the caller.
      return convert_boundary_painted(input_path, out_dir, options, std::nullopt, planes, stages);
    } catch (const std::invalid_argument&) {
      // The cuts did not give two parts: converted as it is below.
    }
  }
  ConversionResult result = convert(input_path, out_dir, options, stages);
  // Left empty so that a caller finds planes in the result only when the cutting route produced
  // it.
  result.cut_planes.clear();
  return result;
}

}  // namespace vantorel::pipeline
