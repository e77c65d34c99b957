#pragma once
// What the front doors that load their own way (declared kinematics, two
// poses) share around their own steps: the names settled before anything is
// written, and, after their steps, the finish into the staging folder, the
// shared tail and the move into place.

#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/earlier_output.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/finish/staging.h"

namespace vantorel::pipeline {

struct DoorNames {
  std::string robot_name;
  std::string record_id;
};

// The robot name is safe_name(options.robot_name) when that is set and not
// empty, else safe_name(`default_name`); the record id options.record_id
// when set and not empty, else the robot name. Throws
// errors::OutputRefusedError for a robot name too long for the output's
// file names.
DoorNames door_names(const PipelineOptions& options, const std::string& default_name);

// The output folder a door writes into, held (HeldOutputFolder) from when
// its robot is named until its output is in place, and what earlier runs
// left there; with policy.keep_user_files, refused as `convert` refuses
// (earlier_output_for) before anything is finished.
struct HeldDoorOutput {
  // `out_dir` as the caller named it: the refusals name files below it.
  HeldDoorOutput(const OutputStaging& staging, const std::filesystem::path& out_dir, const std::string& robot_name,
                 bool review, const OutputPolicy& policy);
  HeldOutputFolder folder;
  EarlierOutput earlier;
};

// The finish of `parts` and `joints` into the staging folder (told what was
// done to the input by `input`), `warnings` after the finish's own, the
// shared tail (`record` takes the names), then everything moved into place;
// the result with its final paths. What the run records in the output folder
// name (earlier_output.h; `held`) and this run does not write again is
// removed with the move, refused first as `policy` asks (owned_at_move), and
// a warning names the other robots replaced. Errors pass through and leave
// the output folder as it was.
models::ConversionResult finish_door(const DoorNames& names, TailRecord record, Parts& parts, Joints& joints,
                                     const std::vector<models::PortFrame>& ports,
                                     const std::vector<std::string>& warnings, OutputStaging& staging,
                                     const PipelineOptions& options, const Stages& stages,
                                     const HeldDoorOutput& held, const OutputPolicy& policy,
                                     const InputRecord& input = {});

}  // namespace vantorel::pipeline
