/*
 * Scores labelled robots against their known joints and renders the pooled results as JSON and
 * markdown. run_scorecard gathers cases from the catalogue and the STEP builder, then hands them
 * to evaluate_cases, which infers joints, scores them and adds each result to the buckets of a
 * Scorecard. The Scorecard only reads those buckets when it renders, so all cases must be added
 * first. Inference, gating, case building and console output go through ScorecardServices, which
 * lets a caller replace them.
 */
#include "vantorel/benchmark/scorecard.h"

#include <algorithm>
#include <iostream>
#include <numeric>
#include <utility>

#include "vantorel/benchmark/run.h"
#include "vantorel/benchmark/yardsticks.h"
#include "vantorel/joints/inference.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

// The header is what the table prints; the key is looked up in a row made from Bucket::report.
// "_label" is the exception: to_markdown adds it to the row itself.
struct Column {
  const char* header;
  const char* key;
};

// The order here is the order of the table's columns. A key the report does not hold raises no
// error; its column just reads "n/a".
constexpr Column kColumns[] = {
    {"input", "_label"},
    {"robots", "robots"},
    {"struct_recall", "structure_recall"},
    {"struct_prec", "structure_precision"},
    {"type_acc", "type_accuracy_on_matched"},
    {"rotary_recall", "rotary_recall"},
    {"axis_med_deg", "axis_median_deg"},
    {"hinge_med_m", "hinge_median_m"},
    {"corr/robot", "corrections_per_robot"},
};

constexpr const char* kLegend[] = {
    "* **struct_recall/prec** - kinematic structure (contact tree) vs ground truth.",
    "* **type_acc** - joint family correct among structurally-matched joints.",
    "* **rotary_recall** - fraction of true revolute/continuous joints recovered.",
    "* **axis_med_deg / hinge_med_m** - median axis-direction & hinge-location error.",
    "* **corr/robot** - joints the confidence gate routes to human review (the per-robot human-touch cost; "
    "limits/intent are never geometry-recoverable).",
};
// Added only when yardsticks were scored. The text is fixed and names the two labels set in
// default_scorecard_services, so a label changed there must be changed here too.
constexpr const char* kYardstickLegend =
    "* **all, contact screw alone / every joint revolute** - the same robots with each contact's screw alone, and "
    "with every contact a revolute joint about a world axis drawn at random: the yardsticks every figure is read "
    "beside.";

// A missing key and a null value both print "n/a", so a figure that could not be computed is never
// shown as a number. Only a missing label gives an empty cell. The key is wrapped in std::string
// because comparing two char pointers would compare addresses, not text.
std::string cell(const Json& row, const Column& column) {
  const auto found = row.find(column.key);
  if (found == row.end()) return std::string(column.key) == "_label" ? "" : "n/a";
  if (found->is_null()) return "n/a";
  return plain_text(*found);
}

}  // namespace

// Both collections grow together, one entry per robot, so the mean of corrections covers the same
// robots as the pooled scores.
void Bucket::add(const RobotScore& score, int num_corrections) {
  agg.add(score);
  corrections.push_back(num_corrections);
}

// Returning early avoids dividing by zero. The sum starts from 0.0 to stay a double: counts 2, 3
// and 3 give 8 / 3, reported as 2.667.
std::optional<double> Bucket::corrections_per_robot() const {
  if (corrections.empty()) return std::nullopt;
  const double sum = std::accumulate(corrections.begin(), corrections.end(), 0.0);
  return util::py_round(sum / static_cast<double>(corrections.size()), 3);
}

// An absent mean is written as null rather than left out, so the key is present even for an empty
// bucket.
Json Bucket::report() const {
  Json report = agg.report();
  const std::optional<double> per_robot = corrections_per_robot();
  report["corrections_per_robot"] = per_robot ? Json(*per_robot) : Json(nullptr);
  return report;
}

Json Scorecard::to_dict() const {
  Json by_input_type = Json::object();
  for (const auto& [label, bucket] : by_type) by_input_type[label] = bucket.report();
  Json doc{{"schema", "vantorel.scorecard/1"},
           {"overall", overall.report()},
           {"by_input_type", std::move(by_input_type)},
           {"per_robot", Json(per_robot)}};
  // Left out entirely when no yardstick ran, so a reader of the document must not expect the key.
  if (!yardsticks.empty()) {
    Json reports = Json::object();
    for (const auto& [label, bucket] : yardsticks) reports[label] = bucket.report();
    doc["yardsticks"] = std::move(reports);
  }
  return doc;
}

// Each row is a fresh report with its label added, so "_label" never reaches the buckets or the
// JSON document.
std::string Scorecard::to_markdown() const {
  std::vector<Json> rows;
  for (const auto& [label, bucket] : by_type) {
    rows.push_back(bucket.report());
    rows.back()["_label"] = label;
  }
  rows.push_back(overall.report());
  rows.back()["_label"] = "**all**";
  for (const auto& [label, bucket] : yardsticks) {
    rows.push_back(bucket.report());
    rows.back()["_label"] = "**all, " + label + "**";
  }
  std::vector<std::string> headers, separators;
  for (const Column& column : kColumns) {
    headers.emplace_back(column.header);
    separators.emplace_back("---");
  }
  std::string text = "# vantorel accuracy scorecard\n\n" + markdown_row(headers) + "\n" + markdown_row(separators) + "\n";
  for (const Json& row : rows) {
    std::vector<std::string> cells;
    for (const Column& column : kColumns) cells.push_back(cell(row, column));
    text += markdown_row(cells) + "\n";
  }
  text += "\n";
  for (const char* line : kLegend) text += std::string(line) + "\n";
  if (!yardsticks.empty()) text += std::string(kYardstickLegend) + "\n";
  // Counted from the per-robot rows, not from the buckets; a row without the field counts as not
  // in sample. An empty note adds nothing to the text.
  const auto in_sample = std::count_if(per_robot.begin(), per_robot.end(), [](const Json& row) {
    return row.value("in_sample", false);
  });
  if (const std::string note = in_sample_note(static_cast<std::size_t>(in_sample), per_robot.size()); !note.empty()) {
    text += "\n**" + note + "**\n";
  }
  return text;
}

// Rounding happens only in this row; the buckets receive the unrounded score. Rotary joints are
// given as two counts, found and true, not as a ratio.
Json scorecard_row(const ScorecardCase& c, const RobotScore& score, int corrections) {
  return Json{{"name", c.name},
              {"input_type", c.input_type},
              {"license", c.license_spdx},
              {"parts", score.num_parts},
              {"gt_joints", score.num_gt_joints},
              {"structure_recall", util::py_round(score.structure_recall(), 3)},
              {"type_acc", util::py_round(score.type_accuracy(), 3)},
              {"rotary_detected", score.rotary_detected},
              {"rotary_gt", score.rotary_gt},
              {"corrections", corrections},
              {"in_sample", c.in_sample}};
}

// The streams are held as plain pointers and not owned. A caller that puts its own streams here
// must keep them alive for as long as the services are used.
ScorecardServices default_scorecard_services() {
  return ScorecardServices{
      .catalogue = local_catalogue(),
      .infer_joints = [](std::vector<models::AssemblyPart>& parts) { return joints::infer_joints(parts); },
      .corrections =
          [](const std::vector<models::JointPrediction>& joints) {
            return static_cast<int>(review::gate_joints(joints).review_decisions().size());
          },
      .step_cases = [] { return build_step_cases(); },
      .out = &std::cout,
      .err = &std::cerr,
      .yardsticks = {{"contact screw alone", screw_alone_joints}, {"every joint revolute", revolute_baseline_joints}},
      .in_sample = default_in_sample(),
  };
}

Scorecard evaluate_cases(std::vector<ScorecardCase>& cases, const ScorecardServices& services) {
  Scorecard card;
  for (ScorecardCase& c : cases) {
    // Inference gets the case's own parts and may change them, so the part count and the yardstick
    // copies below are taken from the parts as it left them.
    const std::vector<models::JointPrediction> predictions = services.infer_joints(c.parts);
    // Predictions are brought to link level first, because the true joints run between links. Only
    // those across links are scored, while the corrections below are counted over all predictions.
    const RobotScore score = score_robot(c.name, c.license_spdx, static_cast<int>(c.parts.size()), c.gt_joints,
                                         predictions_by_link(c.link_of_part, predictions).across);
    const int corrections = services.corrections(predictions);
    // The first case of an input type creates its bucket. The same score also goes into the
    // overall bucket, which therefore pools robots, not the averages of the types.
    card.by_type[c.input_type].add(score, corrections);
    card.overall.add(score, corrections);
    card.per_robot.push_back(scorecard_row(c, score, corrections));
    for (const auto& [label, infer] : services.yardsticks) {
      // Each yardstick gets its own copy, so changes it makes reach neither the case nor the next
      // yardstick. Its results are pooled over all input types and add no per-robot row.
      std::vector<models::AssemblyPart> parts = c.parts;
      const std::vector<models::JointPrediction> answers = infer(parts);
      card.yardsticks[label].add(
          score_robot(c.name, c.license_spdx, static_cast<int>(parts.size()), c.gt_joints,
                      predictions_by_link(c.link_of_part, answers).across),
          services.corrections(answers));
    }
  }
  return card;
}

std::vector<ScorecardCase> cases_from_robot_descriptions(const std::optional<std::vector<std::string>>& tags,
                                                         long limit, bool run_all,
                                                         const ScorecardServices& services) {
  std::optional<std::set<std::string>> tag_set;
  // An absent list and an empty one both mean no filter; an empty set is never passed on.
  if (tags && !tags->empty()) tag_set = std::set<std::string>(tags->begin(), tags->end());
  std::vector<CatalogueRow> rows;
  try {
    rows = list_permissive_robots(services.catalogue, tag_set);
  } catch (const std::exception& e) {
    // Without robot folders there is nothing to harvest; the STEP cases
    // can still be scored.
    *services.err << "  (no harvested cases: " << e.what() << ")\n" << std::flush;
    return {};
  }
  // The limit applies to catalogue rows before loading, and failed robots are not replaced: with a
  // limit of 8 and two failures, six cases remain.
  const std::size_t take = slice_count(rows.size(), run_all ? std::nullopt : std::optional(limit));
  std::vector<ScorecardCase> cases;
  for (std::size_t i = 0; i < take; ++i) {
    const CatalogueRow& row = rows[i];
    // Caught per robot, so one bad description costs only its own case.
    try {
      RobotSample sample = load_robot_sample(services.catalogue, row.name, row.license_spdx);
      // link_of_part keeps its empty default, so each part counts as a link. The in-sample test is
      // checked for being set first, since calling an empty std::function throws.
      cases.push_back(ScorecardCase{row.name, "mesh", row.license_spdx, std::move(sample.parts),
                                    std::move(sample.gt_joints), services.in_sample && services.in_sample(row.name)});
    } catch (const std::exception& e) {
      *services.err << "  SKIP " << row.name << ": " << e.what() << "\n" << std::flush;
    }
  }
  return cases;
}

std::vector<ScorecardCase> synthetic_step_cases(const ScorecardServices& services) {
  // The try covers the whole loop: a failure part way gives no STEP cases at all, not a partial
  // list.
  try {
    std::vector<ScorecardCase> cases;
    for (StepCase& c : services.step_cases()) {
      cases.push_back(ScorecardCase{c.name, "step", "synthetic", std::move(c.parts), std::move(c.gt_joints)});
    }
    return cases;
  } catch (const std::exception& e) {
    *services.err << "  (synthetic STEP cases unavailable: " << e.what() << ")\n" << std::flush;
    return {};
  }
}

// Tags are mentioned only when harvesting was on, since otherwise they had no effect. With both
// sources switched off the line reads "No cases to score: --no-harvest left the catalogue's robots
// out; --no-step left the synthetic STEP cases out."
std::string nothing_to_score(const ScorecardRequest& request) {
  std::string robots = "no robot of the catalogue (VANTOREL_ROBOT_CATALOGUE) loaded";
  if (request.no_harvest) {
    robots = "--no-harvest left the catalogue's robots out";
  } else if (request.tags && !request.tags->empty()) {
    robots += " with the tags " + util::py_repr(Json(*request.tags));
  }
  const std::string step =
      request.no_step ? "--no-step left the synthetic STEP cases out" : "no synthetic STEP case was made";
  return "No cases to score: " + robots + "; " + step + ".\n";
}

// Exceptions from scoring or writing pass through to the caller; the return value 1 stands only
// for having no cases.
int run_scorecard(const ScorecardRequest& request, const ScorecardServices& services) {
  std::ostream& out = *services.out;
  std::vector<ScorecardCase> cases;
  if (!request.no_harvest) cases = cases_from_robot_descriptions(request.tags, request.limit, request.all, services);
  if (!request.no_step) {
    // Catalogue robots come first and STEP cases after them, which fixes the order of the
    // per-robot rows.
    for (ScorecardCase& c : synthetic_step_cases(services)) cases.push_back(std::move(c));
  }
  if (cases.empty()) {
    *services.err << nothing_to_score(request) << std::flush;
    return 1;
  }
  out << "Scoring " << cases.size() << " case(s)...\n" << std::flush;
  const Scorecard card = evaluate_cases(cases, services);
  // Rendered once, so the console and the markdown file show the same text.
  const std::string markdown = card.to_markdown();
  out << markdown << "\n";
  if (request.json) {
    // The message follows the write, so it is not printed if writing throws. JSON goes first: if
    // the markdown report then fails, the JSON file has already been written.
    write_report(*request.json, util::json_dumps(card.to_dict(), {.indent = 2}));
    out << "Wrote " << util::pure_path_text(*request.json) << "\n";
  }
  if (request.md) {
    write_report(*request.md, markdown);
    out << "Wrote " << util::pure_path_text(*request.md) << "\n";
  }
  out.flush();
  return 0;
}

}  // namespace vantorel::benchmark
