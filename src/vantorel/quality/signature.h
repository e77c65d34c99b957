#pragma once
// The conversion signature: one finished conversion reduced to a fingerprint
// without a floating-point value in it (axes, origins, limits and masses move
// with tessellation noise between versions), and the drift lines between a
// recorded signature and a fresh one. The golden regression suite stores one
// per real file; the episode packet records one.
//
// A signature is a JSON object with exactly the keys, in this order:
// "num_links", "num_joints", "num_movable" (tree joints of every kind but
// fixed, each counted once), "kinds" (kind text to count, ascending by kind
// text, fixed included), "num_loops", "validation_clean" (no warning line of
// any kind but the notes of what the conversion assumed, which every mesh
// input carries: masses, limits, velocities, efforts) and "topology" (one "<parent>-><child>:<kind>" per tree joint,
// sorted by bytes, duplicates kept).

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/util/json.h"

namespace vantorel::quality {

// One conversion as the quality tools run it; the default is
// pipeline::convert with the build's stages.
using ConvertFn = std::function<models::ConversionResult(
    const std::filesystem::path& input, const std::filesystem::path& out_dir, const pipeline::PipelineOptions&)>;
ConvertFn default_convert();

Json signature(const models::ConversionResult& result);

// The regression's conversion options: collision, the package ZIP, the
// dataset log, the review document, the upload corpus and the physics screen
// off; a 1024 MB input ceiling; every other field at its default.
pipeline::PipelineOptions regression_options();

// Converts `path` into `work_dir` with regression_options() and returns the
// signature. Every failure of the conversion passes to the caller.
Json convert_signature(const std::filesystem::path& path, const std::filesystem::path& work_dir,
                       const ConvertFn& convert = default_convert());

// The drift lines from `golden` (as read back, keys may be missing) to
// `current`: "  <key>: golden=<value> -> now=<value>" for each of num_links,
// num_joints, num_movable, num_loops, validation_clean, kinds that differs
// (values as Python prints them, a missing key as None; objects compared
// whatever their key order), then "  + new edge: <edge>" and
// "  - lost edge: <edge>" over the topologies taken as sets, each in byte
// order. Empty when the two match.
std::vector<std::string> signature_diff(const Json& golden, const Json& current);

// "<type>: <text>" of a failure, as the tools record it: the error family's
// class name ("IngestFailedError"), else the Python name of the standard
// error ("ValueError", "OSError", "RuntimeError", ...).
std::string failure_text(const std::exception& error);

// JSON value equality with objects compared as sets of members; arrays in
// order, numbers by value (util::json_equal).
bool json_equal(const Json& a, const Json& b);

// "{'fixed': 2, 'revolute': 4}": a kind histogram (or any object) in its own
// order, as Python prints a dict.
std::string kinds_text(const Json& kinds);

}  // namespace vantorel::quality

// The module at large (its place in the map, its rules and what it leans on):
//
// The quality tools that guard joint inference and export (`vantorel::quality`): the conversion
// signature without floating-point values and its drift lines (`signature`); the golden regression
// suite over `MANIFEST` (the bundled arm as STEP and GLB, five rest-pose robot scenes of
// `out/regression-inputs/`) against `benchmark/regression_golden.json` under the repository root
// (`VANTOREL_REPO_ROOT`, else the source folder) (`regression`); the validation manifest
// `validation/validation_set.json`, its entries, input resolution and edge-mode scorecard cases
// (`validation_set`), count mode and the validation-set command (`validation_counts`), its
// rest-pose scenes and entries written from the shared robot descriptions by `make
// regression-inputs` (`validation_inputs`, program `examples/regression_inputs`); the release gate
// `run_ci_gate` (accuracy, export round trip of `tests/fixtures/`, real-file regression;
// `ci_gate`), run by `.ci/run`; the episode packet of one cold conversion `capture_episode` with
// its first-pass verdict `score_episode`, summary, thumbnail and console lines (`episode`) and its
// report `episode_markdown` (`episode_report`); commands `cli::regression_main`,
// `validation_set_main`, `ci_gate_main` (`cli/quality_commands`, executables
// `vantorel-regression`, `vantorel-validation-set`, `vantorel-ci-gate`, subcommands `validate-set`
// and `ci-gate`) and `cli::episode_main` (`cli/episode_command`, executable `vantorel-episode`);
// may use every module up to `pipeline`.
//
// Its place in the module order: the conversion signature, golden regression suite, validation set
// and release gate, over the conversion entry point, the scorecard and the export round trip.
