#include "vantorel/cli/convert_command.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "vantorel/cli/handlers.h"
#include "vantorel/cli/interrupt.h"
#include "vantorel/errors.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {
namespace {

// "true" and "false" force a choice; anything else leaves it to the conversion.
std::optional<bool> tri_state(const std::string& word) {
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

}  // namespace

pipeline::PipelineOptions convert_options(const Args& args) {
  pipeline::PipelineOptions options;
  options.robot_name = args.optional_text("name");
  options.collision = !args.flag("no_collision");
  options.coacd_threshold = args.real("threshold");
  options.max_pieces = args.integer("max_pieces");
  options.write_zip = !args.flag("no_zip");
  options.log_dataset = !args.flag("no_log");
  options.write_review = !args.flag("no_review");
  options.simplify_meshes = args.flag("simplify");
  options.max_faces = args.integer("max_faces");
  options.ignore_fasteners = !args.flag("keep_fasteners");
  // No --collision is hull; a proxy the user names is kept on an assembly of
  // any size, as the large-assembly warning's advice to re-run with one
  // promises, and only the unnamed default gives way to primitives there.
  const std::optional<std::string> collision = args.optional_text("collision");
  options.collision_primitive = collision == "primitive";
  options.collision_detailed = collision == "coacd";
  if (collision) options.degrade_collision_above = std::numeric_limits<std::int64_t>::max();
  options.export_ros2 = args.flag("ros2");
  options.export_sdf = args.flag("sdf");
  options.export_usd = args.flag("usd");
  options.export_mjcf = args.flag("mjcf");
  options.export_drake = args.flag_or("drake", false);
  options.export_world = args.flag("world");
  options.export_moveit = tri_state(args.text("moveit"));
  options.export_gazebo_control = args.flag("gazebo_control");
  options.material = args.optional_text("material");
  options.license = args.has("license") ? args.optional_text("license") : std::nullopt;
  options.verify_roundtrip = args.flag("verify");
  options.template_ = args.optional_text("template");
  options.robot_class = args.optional_text_or_none("robot_class");
  options.static_base = args.has("static_base") ? tri_state(args.text("static_base")) : std::nullopt;
  options.use_schema = !args.flag_or("no_schema", false);
  options.sim_repair = args.flag_or("sim_repair", false);
  options.vlm_assist = args.flag("vlm");
  options.consolidate_subassemblies = !args.flag_or("no_consolidate_subassemblies", false);
  options.subassembly_gate_max_confidence =
      args.has("subassembly_gate_max_confidence") ? args.real("subassembly_gate_max_confidence") : 0.84;
  if (args.has("max_parts")) options.max_parts = args.integer("max_parts");
  if (args.has("max_file_mb")) options.max_file_mb = args.real("max_file_mb");
  options.orient_up = !args.flag_or("no_orient", false);
  return options;
}

pipeline::PipelineOptions format_options(const Args& args, const Json& extra) {
  for (const char* field : {"export_sdf", "export_usd", "export_mjcf", "export_drake"}) {
    if (extra.contains(field)) {
      throw std::invalid_argument(std::string("format_options() got multiple values for '") + field + "'");
    }
  }
  pipeline::PipelineOptions options;
  options.export_sdf = args.flag_or("sdf", false);
  options.export_usd = args.flag_or("usd", false);
  options.export_mjcf = args.flag_or("mjcf", false);
  options.export_drake = args.flag_or("drake", false);
  return pipeline::replace(options, extra);
}

std::function<void()> output_wait_notice(const std::string& output, std::ostream& err) {
  return [output, &err] {
    err << "waiting for another conversion or apply into '" << util::pure_path_text(output) << "' to finish"
        << std::endl;
  };
}

pipeline::OutputPolicy guarded_output(const std::string& output, std::ostream& err) {
  return {.keep_user_files = true,
          .replace_anyway = std::string(pipeline::kOtherFolderRemedy),
          .on_wait = output_wait_notice(output, err)};
}

int run_convert(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err,
                Progress& progress) {
  const pipeline::PipelineOptions options = convert_options(args);
  const pipeline::Stages hooked = progress.attach(stages);
  models::ConversionResult result;
  std::optional<ReportContext> context;
  std::optional<std::filesystem::path> details;
  pipeline::OutputPolicy policy{.keep_user_files = !args.flag_or("force", false)};
  policy.on_wait = output_wait_notice(args.text("output"), err);
  // The details go to a file beside the URDF, written while the folder is
  // still this run's; the console gets the summary.
  policy.after_move = [&](const models::ConversionResult& moved) {
    context = report_context(args, moved.robot_name);
    const std::filesystem::path report = report_path_for(args.text("output"), moved.robot_name);
    details = write_report_file(
        report, [&](std::ostream& text) { print_convert_details(*context, moved, text); }, out, err);
    // The record names the report too, so a later run into the folder knows
    // it for this run's (and removes it with the rest when it converts
    // another robot).
    if (details) pipeline::add_to_run_record(args.text("output"), moved.robot_name, {"report", report.filename().string()});
  };
  try {
    result = pipeline::convert(args.text("input"), args.text("output"), options, hooked, policy);
    progress.done();
  } catch (const errors::VantorelError& e) {
    progress.done();
    err << "error [" << e.code() << "]: " << e.message() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    progress.done();
    err << "error: conversion failed: " << e.what() << std::endl;
    return 1;
  }
  print_convert_report(*context, result, out, details);
  out << std::flush;
  return result_status(result, err);
}

namespace {

// This process converts once: no worker is wanted after the finish, so the
// idle ones are ended as it returns, and the kernel takes their memory back
// while the last records are written instead of while the process exits.
pipeline::Stages converting_once(pipeline::Stages stages) {
  if (!stages.finalize) return stages;  // the conversion says the finish is missing
  stages.finalize = [finalize = std::move(stages.finalize)](auto&&... args) {
    models::ConversionResult result = finalize(std::forward<decltype(args)>(args)...);
    mesh::end_idle_workers();
    return result;
  };
  return stages;
}

}  // namespace

int cmd_convert(Args& args) {
  const InterruptGuard interrupts(std::cerr);
  Progress progress(progress_mode(false), std::cerr);
  return run_convert(args, converting_once(pipeline::default_stages()), std::cout, std::cerr, progress);
}

}  // namespace vantorel::cli
