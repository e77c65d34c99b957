/*
 * Settles a run's names, holds its output folder, and finishes parts and joints in a staging
 * folder that is committed only after the finish and the shared tail have succeeded. The names
 * from door_names are needed first, to build HeldDoorOutput and then again in finish_door. The
 * earlier output that HeldDoorOutput read decides what the move removes and which replaced robots
 * the result names.
 */
#include "vantorel/pipeline/door_skeleton.h"

#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/earlier_output.h"
#include "vantorel/pipeline/preflight.h"

namespace vantorel::pipeline {

DoorNames door_names(const PipelineOptions& options, const std::string& default_name) {
  const bool named = options.robot_name && !options.robot_name->empty();
  DoorNames names;
  names.robot_name = safe_name(named ? *options.robot_name : default_name);
  // The fallback is the name after safe_name, not the raw option; a record id that was given is
  // taken as it stands.
  names.record_id = options.record_id && !options.record_id->empty() ? *options.record_id : names.robot_name;
  check_robot_name(names.robot_name, named);
  return names;
}

// Members initialise in the order the header declares them, so the folder is held before the
// earlier output is read; swapping the declarations would read it unheld.
HeldDoorOutput::HeldDoorOutput(const OutputStaging& staging, const std::filesystem::path& out_dir,
                               const std::string& robot_name, bool review, const OutputPolicy& policy)
    : folder(staging.out_dir(), policy.on_wait), earlier(earlier_output_for(out_dir, robot_name, review, policy)) {}

models::ConversionResult finish_door(const DoorNames& names, TailRecord record, Parts& parts, Joints& joints,
                                     const std::vector<models::PortFrame>& ports,
                                     const std::vector<std::string>& warnings, OutputStaging& staging,
                                     const PipelineOptions& options, const Stages& stages,
                                     const HeldDoorOutput& held, const OutputPolicy& policy,
                                     const InputRecord& input) {
  enter_step(stages, "finish");
  models::ConversionResult result = require_stage(stages.finalize, "the finish")(
      names.robot_name, parts, joints, staging.dir(), options, {}, ports, input);
  result.validation_warnings.insert(result.validation_warnings.end(), warnings.begin(), warnings.end());

  record.robot_name = names.robot_name;
  record.record_id = names.record_id;
  run_shared_tail(record, parts, joints, result, options, staging.dir(), staging.out_dir(), stages,
                  [&](const char* step) { enter_step(stages, step); });
  enter_step(stages, "moving the output into place");
  // The folder holds one conversion, as after `convert`: what earlier runs
  // wrote there and this one does not write again leaves with the move,
  // another robot's package included.
  staging.commit(owned_at_move(held.earlier, staging, names.robot_name, policy));
  // Until here the result's paths point into staging.dir(), where the finish wrote.
  move_paths(result, staging);
  if (auto line = replaced_robots_line(held.earlier, names.robot_name)) result.validation_warnings.push_back(std::move(*line));
  return result;
}

}  // namespace vantorel::pipeline
