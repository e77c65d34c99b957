#pragma once
// The convert subcommand: its record turned into conversion options, the
// conversion itself with its failures mapped onto exit statuses, and the
// report of a finished conversion.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "vantorel/cli/args.h"
#include "vantorel/cli/progress.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/util/json.h"

namespace vantorel::cli {

// The options of a convert record, field by field: negated switches (--no-zip
// to write_zip, --keep-fasteners to ignore_fasteners, ...), "true"/"false"/
// "auto" to true/false/unset, --collision to collision_primitive or
// collision_detailed. drake, robot_class, static_base, no_schema, sim_repair,
// no_consolidate_subassemblies and subassembly_gate_max_confidence are read
// leniently (a record without them gets their defaults); every other field must
// be present (std::out_of_range otherwise).
pipeline::PipelineOptions convert_options(const Args& args);

// Options with export_sdf/usd/mjcf/drake from the record's switches (false
// where the record has none) and the fields of `extra` (external names, JSON
// values). Throws std::invalid_argument when `extra` names one of the four
// export fields or a field that does not exist.
pipeline::PipelineOptions format_options(const Args& args, const Json& extra = Json::object());

// Where the report file of a conversion goes: "<robot>.report.txt" in the
// output folder (util::contained_path).
std::filesystem::path report_path_for(const std::filesystem::path& out_dir, const std::string& robot_name);

// The whole report of a finished conversion, as the report file holds it:
// every joint once (a joint sent to review with why), every check, loop and
// note.
void print_convert_details(const Args& args, const models::ConversionResult& result, std::ostream& out);

// The console report, one screen: the headline; links and joints by kind;
// where the root frame is and how the robot stands there; the verdicts of the
// round trip and of a template asked for; how many joints
// need a person; what was assumed ("[INFO]" notes) and the warnings, the
// first few of each cut to one line; every file and folder written (the ROS 2
// package and the MoveIt config say when they were not asked for), the
// report file `details` when one was written; and the next step.
void print_convert_report(const Args& args, const models::ConversionResult& result, std::ostream& out,
                          const std::optional<std::filesystem::path>& details = std::nullopt);

// The handler with its stages, streams and progress: 0 after the report, 2
// with "error [<code>]: <message>" for the error family, 1 with "error:
// conversion failed: <text>" for any other error.
int run_convert(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err,
                Progress& progress);

}  // namespace vantorel::cli
