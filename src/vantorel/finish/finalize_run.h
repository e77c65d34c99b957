#pragma once
// The working state of one finish, shared by the files that hold its steps.
// Internal to the pipeline module.

#include <string>
#include <vector>

#include "vantorel/collision/rest_clearance.h"
#include "vantorel/finish/finalize.h"

namespace vantorel::finish::detail {

struct FinishRun {
  const std::string& robot_name;
  std::vector<models::AssemblyPart>& parts;
  std::vector<models::JointPrediction>& joints;  // the caller's list, changed in place
  Path out_dir;
  Path mesh_dir;
  const PipelineOptions& options;
  const std::optional<std::vector<models::JointPrediction>>& loop_joints;
  AssemblyArgs assembly;
  const FinishServices& services;
  // Anchored or free and the root link's frame, decided once before the
  // first assembly and written into every format.
  BaseDecision base = {};
  // Link pairs whose collision geometry overlaps at rest and cannot be
  // trimmed apart: every format that can excludes their contacts.
  std::vector<std::pair<std::string, std::string>> excluded_contacts = {};
  // Part pairs the joint stage found touching at rest with no joint between
  // them (a loop the chain could not move in): excluded as well.
  std::vector<std::pair<std::string, std::string>> rest_contacts = {};

  std::vector<std::string> collision_warnings = {};
  // What steps 6 and 7 attached to the first result.
  std::vector<Json> sensors = {};
  std::optional<Json> mobility_report = std::nullopt;
  std::optional<models::ConversionResult> result = std::nullopt;
  Path urdf_path = {};

  // Assembles with `js` and makes the fresh result current, carrying over
  // what the first pass attached to the result (collision warnings at the
  // head, sensors, mobility report) so a re-export loses none of it.
  Path reexport(const std::vector<models::JointPrediction>& js);
  // The first assembly; puts the collision warnings in front.
  void first_assembly();
};

// Steps 2 to 4: decimation, display meshes, collision geometry.
void prepare_meshes(FinishRun& run);
void collision_stage(FinishRun& run);
// Collision pieces of links that may collide trimmed apart where they
// overlap at rest; what cannot be trimmed becomes `excluded_contacts`.
void clearance_stage(FinishRun& run);
// Writes fixed each joint guessed for want of evidence (a "guess:" source)
// whose child overlaps at rest, beyond what a trim can take, a link other
// than its parent, or whose motion runs into the cut from its parent
// (`cleared`): as written it could only lock or be thrown about. Its axis
// and limits go, its source stays (it stays in review). Returns the
// children changed.
std::vector<std::string> fix_guesses_held_by_overlaps(std::vector<models::JointPrediction>& joints,
                                                      const collision::ClearanceResult& cleared);
// Step 8.
void simulation_stage(FinishRun& run);
// Steps 9 to 14.
void export_stage(FinishRun& run);
// Steps 15 to 21.
void closing_stage(FinishRun& run);

}  // namespace vantorel::finish::detail
