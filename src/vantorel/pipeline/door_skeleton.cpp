#include "vantorel/pipeline/door_skeleton.h"

#include "vantorel/pipeline/convert.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/pipeline/preflight.h"

namespace vantorel::pipeline {

DoorNames door_names(const PipelineOptions& options, const std::string& default_name) {
  const bool named = options.robot_name && !options.robot_name->empty();
  DoorNames names;
  names.robot_name = safe_name(named ? *options.robot_name : default_name);
  names.record_id = options.record_id && !options.record_id->empty() ? *options.record_id : names.robot_name;
  check_robot_name(names.robot_name, named);
  return names;
}

models::ConversionResult finish_door(const DoorNames& names, TailRecord record, Parts& parts, Joints& joints,
                                     const std::vector<models::PortFrame>& ports,
                                     const std::vector<std::string>& warnings, OutputStaging& staging,
                                     const PipelineOptions& options, const Stages& stages,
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
  staging.commit(finish::description_file_names(names.robot_name));
  move_paths(result, staging);
  return result;
}

}  // namespace vantorel::pipeline
