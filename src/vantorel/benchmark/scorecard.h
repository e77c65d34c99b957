#pragma once
// The accuracy scorecard: labelled robots scored by joint inference, pooled
// per input type ("mesh", "step", or a caller's own label) and over all,
// with the joints the confidence gate sends to a person counted per robot.
// Rendered as the "vantorel.scorecard/1" JSON document and a markdown
// table. Cases come from the robot-description catalogue (input type
// "mesh") and from the synthetic STEP assemblies (input type "step").

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/benchmark/in_sample.h"
#include "vantorel/benchmark/metrics.h"
#include "vantorel/benchmark/step_cases.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::benchmark {

// One labelled robot, tagged with the input type it stands for; built by
// position in this field order.
struct ScorecardCase {
  std::string name;
  std::string input_type;
  std::string license_spdx;
  std::vector<models::AssemblyPart> parts;
  std::vector<GroundTruthJoint> gt_joints;
  bool in_sample = false;  // a robot the serving learned models were trained on
  // Per part, the link it belongs to, for a scene made one part per body
  // (the joints between links, predictions scored by link:
  // predictions_by_link); empty when every part is a link.
  std::map<std::string, std::string> link_of_part = {};
};

// The pooled scores of one input type (or of all robots) and each robot's
// corrections count, in the order of addition.
struct Bucket {
  Aggregate agg = {};
  std::vector<int> corrections = {};

  void add(const RobotScore& score, int num_corrections);
  // Mean corrections per robot to 3 places; absent with no robots.
  std::optional<double> corrections_per_robot() const;
  // The aggregate's report, then "corrections_per_robot".
  Json report() const;
};

struct Scorecard {
  std::map<std::string, Bucket> by_type = {};  // byte order of the label
  Bucket overall = {};
  std::vector<Json> per_robot = {};
  // The same robots scored by each yardstick, by its label.
  std::map<std::string, Bucket> yardsticks = {};

  // Keys "schema" ("vantorel.scorecard/1"), "overall", "by_input_type",
  // "per_robot", then "yardsticks" when any was scored.
  Json to_dict() const;
  // Title, the nine-column table (each input type, then "**all**", then
  // "**all, <yardstick>**" for each yardstick), legend, and the in-sample
  // note when a row is in sample.
  std::string to_markdown() const;
};

// One case's row of the document: name, input_type, license, parts,
// gt_joints, structure_recall, type_acc (3 places), rotary_detected,
// rotary_gt, corrections, in_sample.
Json scorecard_row(const ScorecardCase& c, const RobotScore& score, int corrections);

// The neighbours the scorecard calls. `corrections` counts the decisions of
// the confidence gate (flat threshold, no physics report) that need a
// person; `step_cases` builds the synthetic STEP cases.
struct ScorecardServices {
  Catalogue catalogue;
  std::function<std::vector<models::JointPrediction>(std::vector<models::AssemblyPart>& parts)> infer_joints;
  std::function<int(const std::vector<models::JointPrediction>& joints)> corrections;
  std::function<std::vector<StepCase>()> step_cases;
  std::ostream* out;
  std::ostream* err;
  // The yardsticks every figure is read beside, by label; none by default
  // here, the two of yardsticks.h in default_scorecard_services().
  std::vector<std::pair<std::string, std::function<std::vector<models::JointPrediction>(
                                         std::vector<models::AssemblyPart>& parts)>>>
      yardsticks = {};
  // Whether a catalogue robot is one the serving learned models were
  // trained on. Empty: none is.
  InSampleTest in_sample = {};
};
// The local catalogue, infer_joints, review::gate_joints and
// build_step_cases with their defaults, the standard streams, the
// yardsticks "contact screw alone" and "every joint revolute", and the
// in-sample test of the models that serve.
ScorecardServices default_scorecard_services();

// Infers, scores and gates every case in order into a new scorecard, and
// scores each yardstick on a copy of the case's parts. Inference may update
// the cases' parts, as it does in a conversion. Nothing is caught.
Scorecard evaluate_cases(std::vector<ScorecardCase>& cases,
                         const ScorecardServices& services = default_scorecard_services());

// Permissive catalogue robots (sharing a tag with `tags` when non-empty),
// all with `run_all`, else the first `limit` (slice semantics), as "mesh"
// cases. A robot that fails to load prints "  SKIP <name>: <error>" on the
// error stream. A catalogue that cannot be listed (no robot folders here)
// prints "  (no harvested cases: <error>)" there and gives no cases.
std::vector<ScorecardCase> cases_from_robot_descriptions(const std::optional<std::vector<std::string>>& tags,
                                                         long limit, bool run_all,
                                                         const ScorecardServices& services);

// The synthetic STEP cases as "step" cases with licence "synthetic"; when
// they cannot be built, "  (synthetic STEP cases unavailable: <error>)" on
// the error stream and no cases.
std::vector<ScorecardCase> synthetic_step_cases(const ScorecardServices& services);

// What the command asks for.
struct ScorecardRequest {
  std::optional<std::vector<std::string>> tags = std::nullopt;
  long limit = 8;
  bool all = false;
  bool no_step = false;
  bool no_harvest = false;
  std::optional<std::string> json = std::nullopt;
  std::optional<std::string> md = std::nullopt;
};

// The line run_scorecard prints when it has nothing to score: why each kind
// of case is missing, as far as the request tells ("No cases to score:
// <robots>; <step cases>.").
std::string nothing_to_score(const ScorecardRequest& request);

// Gathers the cases, scores them, prints the markdown and writes the
// reports asked for. Returns 1 when there is nothing to score (with
// nothing_to_score's line on the error stream), else 0.
int run_scorecard(const ScorecardRequest& request, const ScorecardServices& services = default_scorecard_services());

}  // namespace vantorel::benchmark
