#include "vantorel/cli/multipose_command.h"

#include <exception>
#include <filesystem>
#include <iostream>

#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/cli/report.h"
#include "vantorel/pipeline/multipose_door.h"
#include "vantorel/pipeline/review_stage.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {

pipeline::PipelineOptions multipose_options(const Args& args) {
  pipeline::PipelineOptions options;
  options.robot_name = args.optional_text("name");
  options.collision = !args.flag("no_collision");
  options.write_zip = !args.flag("no_zip");
  options.log_dataset = !args.flag("no_log");
  options.write_review = !args.flag("no_review");
  const std::string& collision = args.text("collision");
  options.collision_primitive = collision == "primitive";
  options.collision_detailed = collision == "coacd";
  return options;
}

void print_multipose_report(const Args& args, const models::ConversionResult& result, std::ostream& out) {
  // A description that fails its validation, or files that fail their
  // round trip, are no success, whatever the poses solved.
  const auto failure = result_failure(result);
  out << (failure ? "[FAIL]" : "[OK]") << " Solved kinematics from 2 poses -> " << util::pure_path_text(result.urdf_path)
      << (failure ? " (" + std::string(*failure) + ")" : std::string()) << "\n";
  out << "  links: " << result.num_links << "  joints: " << result.num_joints << "\n";
  if (verification_failed(result)) print_verification(result, out);
  const review::GateSummary gate = pipeline::gate_as_reported(result);
  out << "  confidence: " << gate.summary() << "\n";
  print_review_decisions(gate, out);
  print_validation(result, out, /*fold_joins=*/true);
  const std::string output = args.text("output");
  if (!args.flag("no_zip")) {
    out << "  package: " << util::pure_path_text(std::filesystem::path(output) / (result.robot_name + ".zip")) << "\n";
  }
  if (!args.flag("no_review")) {
    out << "  review:  " << util::pure_path_text(pipeline::review_path_for(output, result.robot_name)) << "\n";
  }
  out << std::flush;
}

int run_convert_multipose(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err,
                          Progress& progress) {
  const pipeline::PipelineOptions options = multipose_options(args);
  models::ConversionResult result;
  try {
    result = pipeline::convert_multipose(args.text("pose_a"), args.text("pose_b"), args.text("output"), options,
                                         progress.attach(stages), guarded_output(args.text("output"), err));
    progress.done();
  } catch (const std::exception& e) {
    progress.done();
    err << "error: multipose conversion failed: " << e.what() << std::endl;
    return 1;
  }
  print_multipose_report(args, result, out);
  return result_status(result, err);
}

int cmd_convert_multipose(Args& args) {
  Progress progress(progress_mode(false), std::cerr);
  return run_convert_multipose(args, pipeline::default_stages(), std::cout, std::cerr, progress);
}

}  // namespace vantorel::cli
