#pragma once
// The two-pose front door: an assembly captured at rest (pose A) and
// articulated (pose B), exported the same way, becomes a robot package whose
// joints are measured from how each part moved between the poses
// (ingest/multipose.h), not inferred from one static shape. Pose A supplies
// everything after the solve: parts, meshes, the world frame, the robot
// name, the recorded source; pose B is only measured and then dropped.
//
// The steps, each gated by its option: both poses loaded (load_assembly with
// its defaults); visual simplification on unless pose A is STEP/IGES (when
// the options leave it unset); normalisation unless pose A is STEP/IGES: one
// unit factor inferred from pose A's size and applied to both poses
// (inferred per pose, the two could be scaled differently and no part would
// fit); every part registered from pose A to pose B on the arrays as loaded,
// which correspond row by row; pose B dropped; pose A repaired (when
// normalising; repair re-welds in world coordinates, so a pose repaired
// before its registration can lose a vertex the other keeps); the solve on
// pose A's contact tree; fastener
// demotion, rigid consolidation, coaxial collapse and gear couplings; the
// actuation default; orientation and grounding; the shared finish and tail,
// written through a staging folder and moved into place at the end
// (staging.h). No joint derivation, library matching or priors run.
//
// The robot name is safe_name(options.robot_name) when that is set and not
// empty, else safe_name of pose A's stem; the record id options.record_id
// when set, else the robot name. `options` is never changed.
//
// Throws, before anything is written: the loaders' own errors unchanged
// (pose B is not loaded when pose A fails), errors::NotAvailableError for an
// option this build cannot serve, errors::OutputRefusedError for a robot name
// too long or an output folder that cannot take the package;
// errors::IngestFailedError when the poses are the same or when no part of
// pose A has a counterpart in pose B. Some parts without a counterpart are no
// error: their joints are fixed placeholders ("multipose:no-correspondence"). Errors of every later step pass through
// unchanged and leave the output folder as it was.

#include <filesystem>
#include <optional>

#include "vantorel/models.h"
#include "vantorel/pipeline/earlier_output.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::pipeline {

// The output folder is held as `convert` holds it (HeldOutputFolder) from
// before the poses are read to the move; `policy` as convert's: with
// keep_user_files, an edited earlier output or a file no run wrote where an
// output goes is refused (OutputRefusedError) before the poses are read and
// again before the move.
models::ConversionResult convert_multipose(const std::filesystem::path& input_a, const std::filesystem::path& input_b,
                                           const std::filesystem::path& out_dir, const PipelineOptions& options = {},
                                           const Stages& stages = default_stages(), const OutputPolicy& policy = {});

// Pose A's unit factor, applied to the vertices of both poses in place; the
// factor. It is `declared` (metres per unit of the file of pose A, as it
// declares them: mesh/declared_unit.h) when given, else
// ingest::infer_scale_factor of pose A's combined diagonal.
double scale_poses_as_first(Parts& first, Parts& second, std::optional<double> declared = std::nullopt);

}  // namespace vantorel::pipeline
