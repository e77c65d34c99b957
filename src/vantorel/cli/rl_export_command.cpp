/*
 * Converts an input with USD export switched on, then writes randomization, Isaac Lab environment
 * and teleop files from the result into an "rl" folder under the output. cmd_rl_export supplies
 * the real pipeline and the standard streams, while run_rl_export takes the converter and streams
 * as parameters and holds the flow. Files that fail their checks still get their assets, but the
 * headline and the returned status report the failure.
 */
#include "vantorel/cli/rl_export_command.h"

#include <exception>
#include <iostream>

#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/rl/rl.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {

namespace fs = std::filesystem;

// Only the robot class comes from the command line. USD is forced on because the environment
// refers to that file, and the review and dataset outputs are forced off.
pipeline::PipelineOptions rl_export_options(const Args& args) {
  pipeline::PipelineOptions options;
  options.robot_class = args.optional_text_or_none("robot_class");
  options.export_usd = true;
  options.write_review = false;
  options.log_dataset = false;
  return options;
}

int run_rl_export(Args& args, const RlConvertFn& convert, std::ostream& out, std::ostream& err) {
  const fs::path out_dir(args.text("output"));
  const pipeline::PipelineOptions options = rl_export_options(args);
  models::ConversionResult result;
  try {
    result = convert(fs::path(args.text("input")), out_dir, options);
  } catch (const std::exception& e) {
    err << "error: rl-export failed: " << e.what() << std::endl;
    return 1;
  }
  // An absent path and an empty one both count as no USD. The environment still needs a path to
  // refer to, so one is composed: output "o" and robot "arm" give "o/arm.usd". The flag is kept
  // for the note printed below.
  const bool has_usd = result.usd_path && !result.usd_path->empty();
  const fs::path usd_path = has_usd ? *result.usd_path : out_dir / (result.robot_name + ".usd");
  const fs::path asset_dir = out_dir / "rl";
  const rl::RandomizationSpec spec = rl::build_randomization(result);
  // The same spec feeds the scaffold and the joint and link counts printed below, so the report
  // matches what was exported.
  const rl::ScaffoldFiles scaffold = rl::export_isaac_lab_env(result, usd_path, asset_dir, spec);
  const rl::TeleopFiles teleop = rl::export_teleop(result, asset_dir);
  // Assets over files that fail their checks are no success, as convert
  // says of the same files: the headline, the failing lines, the status.
  const auto failure = result_failure(result);
  out << (failure ? "[FAIL]" : "[OK]") << " RL/VLA assets for '" << result.robot_name << "' -> "
      << util::pure_path_text(asset_dir) << (failure ? " (" + std::string(*failure) + ")" : std::string()) << "\n";
  out << "  randomization: " << scaffold.randomization.filename().string() << " (" << spec.joints.size()
      << " joints, " << spec.links.size() << " links)\n";
  out << "  isaac lab env: " << scaffold.env_cfg.filename().string() << "  (SCAFFOLD \u2014 rewards/obs are TODO)\n";
  out << "  teleop:        " << teleop.driver.filename().string() << " + " << teleop.mapping.filename().string()
      << "\n";
  if (!has_usd) out << "  note: USD not emitted (install 'usd-core'); env references the expected path.\n";
  for (const std::string& line : description_errors(result)) out << "  " << line << "\n";
  if (verification_failed(result)) print_verification(result, out);
  // Flushed before result_status is handed the error stream, so the report comes ahead of anything
  // written there.
  out << std::flush;
  return result_status(result, err);
}

int cmd_rl_export(Args& args) {
  return run_rl_export(
      args,
      [](const fs::path& input, const fs::path& out_dir, const pipeline::PipelineOptions& options) {
        return pipeline::convert(input, out_dir, options);
      },
      std::cout, std::cerr);
}

}  // namespace vantorel::cli
