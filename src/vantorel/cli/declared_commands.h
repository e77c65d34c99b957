#pragma once
// The commands that convert assemblies whose joints their author declared:
// `onshape` (an Onshape document) and `ingest` (an assembly.json contract),
// and the report and options they share with the SolidWorks commands
// (sw_commands.h).

#include <functional>
#include <ostream>
#include <string>

#include "vantorel/cli/args.h"
#include "vantorel/cli/progress.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::cli {

// The options of these commands, exactly six fields from the record:
// robot_name (--name), collision (not --no-collision), write_zip (not
// --no-zip), write_review (not --no-review), simplify_meshes (--simplify),
// max_faces (--max-faces); every other field keeps its default.
pipeline::PipelineOptions declared_options(const Args& args);

// The report after `first_line`: "  links: <n>  joints: <m>", "  confidence:
// <the default gate's summary>", the validation block, and unless
// --no-review the line "  review:  <output>/<robot>.review.json  (edit
// limits/intent, then: orvanel-urdf apply <same path>)".
void print_declared_report(const std::string& first_line, const Args& args, const models::ConversionResult& result,
                           std::ostream& out);

// Runs `convert` with `options` (the only guarded call): any error prints
// `lead_in` followed by its message on `err` and gives `exit_code(error)`
// (1 when none is given), the error family included; else the report under
// "[OK] " and `first_line(result)`, and 0. A result whose validation holds
// an "[ERROR] " line (description_errors) or whose round trip failed is
// reported under "[FAIL] ", its first line ending " (invalid description)"
// or " (verification failed)" (then the round trip's lines follow the
// report), DESCRIPTION_INVALID or VERIFICATION_FAILED goes to `err`, and
// the status is 1.
int run_declared(Args& args, const pipeline::PipelineOptions& options, const std::string& lead_in,
                 const std::function<models::ConversionResult(const pipeline::PipelineOptions&)>& convert,
                 const std::function<std::string(const models::ConversionResult&)>& first_line, std::ostream& out,
                 std::ostream& err, const std::function<int(const std::exception&)>& exit_code = {});

// `onshape <url>`: convert_onshape; "error: onshape conversion failed: ",
// "Converted Onshape '<url>' -> <urdf>".
int run_onshape(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err);

// `ingest <assembly>`: convert_contract; "error: contract ingestion failed: ",
// "Ingested '<assembly>' -> <urdf>". With `progress`, its steps are shown
// there as a conversion's are, ended before the report.
int run_ingest(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err,
               Progress* progress = nullptr);

}  // namespace vantorel::cli
