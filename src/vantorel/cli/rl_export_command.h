#pragma once
// The rl-export subcommand: one CAD or mesh file converted with the USD
// export on (no review document, nothing appended to the dataset log), then
// the randomisation spec, the Isaac Lab scaffold and the teleoperation rig
// written into "<out>/rl", and a four-line report.

#include <filesystem>
#include <functional>
#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"

namespace vantorel::cli {

using RlConvertFn = std::function<models::ConversionResult(
    const std::filesystem::path& input, const std::filesystem::path& out_dir, const pipeline::PipelineOptions&)>;

// The conversion options of rl-export: the defaults with robot_class from
// --class (none when the record lacks it), export_usd on, write_review and
// log_dataset off.
pipeline::PipelineOptions rl_export_options(const Args& args);

// rl-export with `convert`: a failed conversion prints "error: rl-export
// failed: <text>" on `err` and returns 1 before "<out>/rl" exists; otherwise
// the five asset files, the report on `out` (and the note line when no USD
// file was written, the scaffold then pointing at "<out>/<robot>.usd") and
// 0. Errors of the asset writers propagate.
int run_rl_export(Args& args, const RlConvertFn& convert, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
