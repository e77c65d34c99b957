#pragma once
// The convert subcommand: its record turned into conversion options, the
// conversion itself with its failures mapped onto exit statuses, and the
// report of a finished conversion.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/cli/args.h"
#include "vantorel/cli/progress.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/earlier_output.h"
#include "vantorel/pipeline/result_verdict.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/util/json.h"

namespace vantorel::cli {

// The options of a convert record, field by field: negated switches (--no-zip
// to write_zip, --keep-fasteners to ignore_fasteners, ...), "true"/"false"/
// "auto" to true/false/unset, --collision to collision_primitive or
// collision_detailed (a named one also lifts degrade_collision_above). drake,
// robot_class, static_base, no_schema, sim_repair,
// no_consolidate_subassemblies and subassembly_gate_max_confidence are read
// leniently (a record without them gets their defaults); every other field must
// be present (std::out_of_range otherwise).
pipeline::PipelineOptions convert_options(const Args& args);

// Options with export_sdf/usd/mjcf/drake from the record's switches (false
// where the record has none) and the fields of `extra` (external names, JSON
// values). Throws std::invalid_argument when `extra` names one of the four
// export fields or a field that does not exist.
pipeline::PipelineOptions format_options(const Args& args, const Json& extra = Json::object());

// What a conversion into `output` says on `err` when another conversion or
// apply holds the folder: without a word the command would look hung.
std::function<void()> output_wait_notice(const std::string& output, std::ostream& err);

// The output policy of a conversion command with no --force (ingest,
// convert-multipose): it refuses as `convert` does without one, and names
// another folder where convert names --force.
pipeline::OutputPolicy guarded_output(const std::string& output, std::ostream& err);

// Where the report file of a conversion goes: "<robot>.report.txt" in the
// output folder (util::contained_path).
std::filesystem::path report_path_for(const std::filesystem::path& out_dir, const std::string& robot_name);

// What a conversion report says beyond the result: the run as it was asked
// for, and where its files went as the user named them.
struct ReportContext {
  std::string input;   // the input as typed
  std::string output;  // the output folder as typed
  bool mjcf = false;   // MJCF asked for: a missing one is said to be skipped
  bool vlm = false;    // the vision-language opinion asked for
  bool verify = false; // the written files checked: a failed check fails the run
  bool zip = true;     // the package ZIP written
  bool ros2 = false;   // the ROS 2 package asked for by name
  bool moveit = false; // the MoveIt package asked for by name
  // The review document to edit next; none when none was written.
  std::optional<std::string> review = std::nullopt;
  std::optional<std::string> robot_class = std::nullopt;
  // An apply: `review` is the document it read, and what the record keeps
  // of the conversion (the document, the names, the input scene) it left as
  // it was, so none of those is listed as written.
  bool applied = false;
};

// The context of a convert record, for the robot `robot_name`.
ReportContext report_context(const Args& args, const std::string& robot_name);
// The context of a run of `options` on `input` into `output`, whose review
// document is `review` (none: none to edit).
ReportContext report_context(const pipeline::PipelineOptions& options, std::string input, std::string output,
                             std::optional<std::string> review);

// The whole report of a finished conversion, as the report file holds it:
// every joint once (a joint sent to review with why, each with the rule or
// model file that decided it), every check, loop and note.
void print_convert_details(const ReportContext& context, const models::ConversionResult& result, std::ostream& out);
void print_convert_details(const Args& args, const models::ConversionResult& result, std::ostream& out);
// The same after the headline and the links line, which a caller prints
// its own way.
void print_details_body(const ReportContext& context, const models::ConversionResult& result, std::ostream& out);

// The console report, one screen: the headline; links and joints by kind
// (the kinds summing to the joint count); where the root frame is and how
// the robot stands there; the verdicts of the round trip (all its lines when
// it failed) and of a template asked for; how many joints need a person;
// what was assumed ("[INFO]" notes) and the warnings, the first few of each
// cut to one line (the faults of the description, "[ERROR] " lines, always
// shown); every file and folder written (print_written); and the next step.
void print_convert_report(const ReportContext& context, const models::ConversionResult& result, std::ostream& out,
                          const std::optional<std::filesystem::path>& details = std::nullopt);
void print_convert_report(const Args& args, const models::ConversionResult& result, std::ostream& out,
                          const std::optional<std::filesystem::path>& details = std::nullopt);

// "  written:" and a line per file and folder the run wrote, as its run
// record in the output folder lists them (the ROS 2 package and the MoveIt
// config say when they were not asked for; the records beside the URDF on
// one "records:" line), then the report file `details` when one was
// written. Without a readable run record, the result's paths, the ZIP and
// the review document as `context` says. A review the record lists is
// named as `context` names it, the document to edit next. For an apply
// (`context.applied`), "  read:" and the document applied, wherever it lies,
// come first, and the written list leaves out the document, the names and
// the input scene the conversion wrote, which the apply only read or left.
void print_written(const ReportContext& context, const models::ConversionResult& result, std::ostream& out,
                   const std::optional<std::filesystem::path>& details = std::nullopt);

// The verdict of a written robot (pipeline/result_verdict.h): whether its
// checks failed, its description's "[ERROR] " lines, and why it is no
// success, as a headline says it in brackets.
using pipeline::description_errors;
using pipeline::result_failure;
using pipeline::verification_failed;

// The console's verdict of those checks, when they ran: "  roundtrip: [OK]"
// (with the drive's line), or every line of the round trip when it failed
// or when a check of it was skipped.
void print_verification(const models::ConversionResult& result, std::ostream& out);

// What a command whose description holds a fault (an "[ERROR] " line) says
// on standard error before its status 1.
inline constexpr std::string_view DESCRIPTION_INVALID =
    "error: the written description is invalid (see the [ERROR] lines above)";

// What a command whose written files failed their checks says on standard
// error before its status 1.
inline constexpr std::string_view VERIFICATION_FAILED =
    "error: verification failed: the written files do not behave as the robot would (see roundtrip and motion "
    "above)";

// The status of a command that wrote `result`, after its report: 1 with
// DESCRIPTION_INVALID on `err` when its validation holds an "[ERROR] "
// line, else 1 with VERIFICATION_FAILED when its round trip failed, else 1
// with "error: <what> was asked for and not written: <why>" for each output
// asked for whose export failed (pipeline::unwritten_outputs), else 0.
int result_status(const models::ConversionResult& result, std::ostream& err);

// Writes `details` into the report file at `path` and returns the path;
// when the file cannot be written, says so on `err`, prints the details on
// `out` instead and returns none, so the details are never lost. Details
// that cannot be made (`details` throws) are said on `err` as a report
// missing beside an output that is written, and none is returned: the
// caller's output stands, and its status is its own.
std::optional<std::filesystem::path> write_report_file(const std::filesystem::path& path,
                                                       const std::function<void(std::ostream&)>& details,
                                                       std::ostream& out, std::ostream& err);

// The handler with its stages, streams and progress: 0 after the report, 2
// with "error [<code>]: <message>" for the error family, 1 with "error:
// conversion failed: <text>" for any other error; 1 after the report under
// "[FAIL]" with DESCRIPTION_INVALID for a description whose validation holds
// an "[ERROR] " line, or with VERIFICATION_FAILED for files that failed
// their round trip.
int run_convert(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err,
                Progress& progress);

}  // namespace vantorel::cli
