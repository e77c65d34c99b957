/*
 * Runs conversions of assemblies with declared joints and reports them in one common form. Each
 * command supplies two callbacks, one that converts and one that words the first line, and
 * run_declared calls them in that order, turning a thrown error into a message and a status. The
 * result then decides between "[OK]" and "[FAIL]", the report and the exit status. The run_
 * functions take stages and streams as parameters, while the cmd_ functions bind them to the
 * defaults and the process's own streams.
 */
#include "vantorel/cli/declared_commands.h"

#include <exception>
#include <iostream>

#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/cli/report.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/pipeline/review_stage.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/shell_quote.h"

namespace vantorel::cli {

// The --no-... switches are negative and the option fields positive, so those three are inverted:
// without --no-zip the flag is false and write_zip becomes true. --simplify is copied as it is.
pipeline::PipelineOptions declared_options(const Args& args) {
  pipeline::PipelineOptions options;
  options.robot_name = args.optional_text("name");
  options.collision = !args.flag("no_collision");
  options.write_zip = !args.flag("no_zip");
  options.write_review = !args.flag("no_review");
  options.simplify_meshes = args.flag("simplify");
  options.max_faces = args.integer("max_faces");
  return options;
}

void print_declared_report(const std::string& first_line, const Args& args, const models::ConversionResult& result,
                           std::ostream& out) {
  out << first_line << "\n";
  out << "  links: " << result.num_links << "  joints: " << result.num_joints << "\n";
  out << "  confidence: " << pipeline::gate_as_reported(result).summary() << "\n";
  print_validation(result, out, /*fold_joins=*/true);
  if (!args.flag("no_review")) {
    // Built from the name in the result rather than from --name, which may be absent, so the line
    // names the robot as it was converted.
    const std::string review = util::pure_path_text(pipeline::review_path_for(args.text("output"), result.robot_name));
    // The path appears twice on purpose: plain for reading, and quoted inside the command so that
    // a path with a space can be pasted into a shell as one argument.
    out << "  review:  " << review << "  (edit limits/intent, then: orvanel-urdf apply " << util::shell_quote(review)
        << ")\n";
  }
  out << std::flush;
}

int run_declared(Args& args, const pipeline::PipelineOptions& options, const std::string& lead_in,
                 const std::function<models::ConversionResult(const pipeline::PipelineOptions&)>& convert,
                 const std::function<std::string(const models::ConversionResult&)>& first_line, std::ostream& out,
                 std::ostream& err, const std::function<int(const std::exception&)>& exit_code) {
  models::ConversionResult result;
  // Only the conversion is guarded. An exception thrown while the report is being printed passes
  // on to the caller.
  try {
    result = convert(options);
  } catch (const std::exception& e) {
    err << lead_in << e.what() << std::endl;
    // An empty std::function tests false, so a caller that gives no mapping gets status 1.
    return exit_code ? exit_code(e) : 1;
  }
  // The status word is the result's own: a description that fails its
  // validation, or files that fail their round trip, are no success.
  const auto failure = result_failure(result);
  // Empty on success. For a failed round trip the first line becomes, for example, "[FAIL]
  // Ingested 'a.json' -> out/r.urdf (verification failed)".
  const std::string why = failure ? " (" + std::string(*failure) + ")" : std::string();
  print_declared_report((failure ? "[FAIL] " : "[OK] ") + first_line(result) + why, args, result, out);
  if (verification_failed(result)) print_verification(result, out);
  out << std::flush;
  return result_status(result, err);
}

int run_onshape(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err) {
  const std::string url = args.text("url");
  // The callbacks capture by reference, which holds because run_declared calls them before it
  // returns and does not keep them.
  return run_declared(
      args, declared_options(args), "error: onshape conversion failed: ",
      [&](const pipeline::PipelineOptions& options) {
        return pipeline::convert_onshape(url, args.text("output"), options, {}, stages);
      },
      [&](const models::ConversionResult& result) {
        return "Converted Onshape '" + url + "' -> " + util::pure_path_text(result.urdf_path);
      },
      out, err);
}

int run_ingest(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err, Progress* progress) {
  const std::string assembly = args.text("assembly");
  // Works on its own Stages value, so the caller's stages stay without progress hooks.
  const pipeline::Stages hooked = progress != nullptr ? progress->attach(stages) : stages;
  return run_declared(
      args, declared_options(args), "error: contract ingestion failed: ",
      [&](const pipeline::PipelineOptions& options) {
        // Scoped to the conversion: it is destroyed on return and also when an error unwinds, so
        // the progress display has ended before the report or the error message is written.
        const ProgressEnd end(progress);
        return pipeline::convert_contract(assembly, args.text("output"), options, hooked,
                                          guarded_output(args.text("output"), err));
      },
      [&](const models::ConversionResult& result) {
        return "Ingested '" + assembly + "' -> " + util::pure_path_text(result.urdf_path);
      },
      out, err);
}

int cmd_onshape(Args& args) { return run_onshape(args, pipeline::default_stages(), std::cout, std::cerr); }
int cmd_ingest(Args& args) {
  // Progress goes to standard error, which leaves standard output to the report.
  Progress progress(progress_mode(false), std::cerr);
  return run_ingest(args, pipeline::default_stages(), std::cout, std::cerr, &progress);
}

}  // namespace vantorel::cli
