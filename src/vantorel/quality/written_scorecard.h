#pragma once
// The accuracy gate's scorecard of what the converter writes. Every labelled
// input (a synthetic STEP case, a validation-set scene) is handed to the real
// converter in a process of its own, and the URDF it writes is read back and
// scored by the end-to-end evaluation (benchmark::convert_and_score), the
// same scoring `vantorel-convert-eval` reports. Pooled over the cases:
//
// - structure recall: true joints whose two links a written joint pairs,
//   beside the tree of nearest touches (each part hung on the part it
//   touches closest, the tree's trivial yardstick);
// - type accuracy: true joints paired or merged into one link whose kind
//   family the output has, beside every joint revolute (on the same matched
//   joints) and the contact screw alone (each contact the joint its screw
//   reads, fixed where it reads none);
// - corrections per robot: written joints the review sends to a person,
//   beside every written joint sent there.
//
// The yardsticks run on the input's parts as the loader reads them and are
// scored by the same evaluation, their joints written over those parts. A
// case the converter fails on counts its true joints as unpaired and is
// named; a case that could not be read is listed as skipped with why, never
// counted. When the contact screw alone types more joints right than the
// converter, the card says on which joints and from which of the
// converter's sources the difference comes.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/benchmark/convert_eval.h"
#include "vantorel/benchmark/scorecard.h"
#include "vantorel/models.h"
#include "vantorel/quality/validation_set.h"
#include "vantorel/util/json.h"

namespace vantorel::quality {

// The truth a labelled input is scored against: each part a link (its name,
// its mesh, in part order), or for a scene made one part per body each part
// mapped to its link (ScorecardCase::link_of_part), and each true joint in
// the world frame; an axis not given is +Z and an origin not given the world
// origin.
benchmark::RobotScene truth_scene(const benchmark::ScorecardCase& labelled);

// Joints written over the parts themselves (no conversion), read as the
// evaluation reads a conversion: each part a link, each joint with its kind,
// axis, origin, source and confidence, none auto-accepted.
benchmark::ConvertedRobot written_over_parts(const std::vector<models::AssemblyPart>& parts,
                                             const std::vector<models::JointPrediction>& joints);

// One case's scores.
struct WrittenCase {
  std::string name;
  std::string input_type;
  benchmark::RobotEval converter;  // `error` set when the conversion failed
  std::optional<benchmark::RobotEval> screw_alone = std::nullopt;   // none when the yardstick raised
  std::optional<benchmark::RobotEval> nearest_touch = std::nullopt;  // likewise
};

struct WrittenScorecard {
  std::vector<WrittenCase> cases;  // in input order
  std::vector<SkippedCase> skipped;

  // Keys "schema" ("vantorel.written-scorecard/1"), "scored" (what was
  // scored, in words), "overall" and "by_input_type" ({"cases", "converted",
  // "structure_recall", "structure_recall_nearest_touch",
  // "type_accuracy_on_matched", "type_accuracy_every_joint_revolute",
  // "type_accuracy_contact_screw_alone", "corrections_per_robot",
  // "corrections_every_joint_in_review", "root_right", "joints" (the pooled
  // tally)}; a share without cases is null), "screw_alone_ahead" (the
  // explanation, when the screw alone is ahead: null otherwise),
  // "failed" ([{"name", "error"}]), "skipped" ([{"name", "reason"}]) and
  // "per_case" (each case's evaluation with "input_type", "screw_alone" and
  // "nearest_touch").
  Json to_dict() const;
  // The figures per input type and over all beside their yardsticks, the
  // explanation, the failed and the skipped cases.
  std::string to_markdown() const;
};

struct WrittenScoring {
  // The converter and how it is run (program, environment, flags, time-out);
  // work_dir holds one folder per case.
  benchmark::EvalOptions convert;
  int jobs = 1;  // conversions at once
  // false: each case's conversion goes once it is scored (a failed one
  // stays, with the converter's console beside it)
  bool keep_outputs = true;
  std::function<std::vector<models::JointPrediction>(std::vector<models::AssemblyPart>&)> screw_alone;
  std::function<std::vector<models::JointPrediction>(std::vector<models::AssemblyPart>&)> nearest_touch;
};
// The yardsticks of benchmark/yardsticks.h, one job.
WrittenScoring default_written_scoring(const std::filesystem::path& program, const std::filesystem::path& work_dir);

// Converts and scores every input (jobs at a time; one progress line per
// case on `progress` when given). `skipped` is carried into the card.
WrittenScorecard score_written(const std::vector<LabelledInput>& inputs, std::vector<SkippedCase> skipped,
                               const WrittenScoring& scoring, std::ostream* progress = nullptr);

}  // namespace vantorel::quality
