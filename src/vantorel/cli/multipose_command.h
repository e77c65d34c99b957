#pragma once
// The convert-multipose subcommand: an assembly captured in two poses, rest
// (pose A) and articulated (pose B), converted with its joints measured from
// the motion between them (pipeline/multipose_door.h).

#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/cli/progress.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::cli {

// Exactly seven fields from the record: robot_name (--name), collision (not
// --no-collision), write_zip (not --no-zip), log_dataset (not --no-log),
// write_review (not --no-review), collision_primitive (--collision
// "primitive") and collision_detailed (--collision "coacd"); every other
// field keeps its default.
pipeline::PipelineOptions multipose_options(const Args& args);

// The report of a finished conversion: "[OK] Solved kinematics from 2 poses
// -> <urdf>" ("[FAIL] ..." ending " (invalid description)" when the
// validation holds an "[ERROR] " line, else " (verification failed)" when
// the round trip failed, whose lines then follow the counts), the
// link and joint counts, the default gate's summary and one
// line per joint it leaves to a person, the validation block, then
// "  package: <output>/<robot>.zip" unless --no-zip and "  review:  <output>/
// <robot>.review.json" unless --no-review.
void print_multipose_report(const Args& args, const models::ConversionResult& result, std::ostream& out);

// The handler with its stages, streams and progress: 0 after the report, or
// 1 after it with DESCRIPTION_INVALID or VERIFICATION_FAILED on `err` when
// it is under "[FAIL]"; 1 with "error:
// multipose conversion failed: <message>" on `err` for any error of the
// conversion, the error family included.
int run_convert_multipose(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err,
                          Progress& progress);

}  // namespace vantorel::cli
