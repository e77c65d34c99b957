/*
 * Runs three checks on the converter in turn (accuracy on labelled inputs, round trip of the
 * exported formats, regression on real files) and turns them into one exit code. Each gate does
 * its work through the callbacks in CiGateServices, writes its own JSON artefact under the output
 * directory and returns a GateOutcome holding verdict, report, failures and unchecked names.
 * run_ci_gate prints each outcome as it arrives, then sums them up in ci_gate.json. It passes only
 * when all three gates do; names left unchecked travel beside the failures and are printed, but do
 * not enter that decision.
 */
#include "vantorel/quality/ci_gate.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "vantorel/pipeline/convert.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;

void write_json(const fs::path& path, const Json& value) {
  util::write_text_file(path, util::json_dumps(value, {.indent = 2}));
}

// A figure of the scorecard's "overall" as the failure line shows it, and
// its value: absent, null and zero count as 0.0.
std::pair<double, std::string> figure(const Json& overall, const char* key) {
  // A value that is present but no number, such as a string, takes this branch too, so callers can
  // compare the result without testing types themselves.
  const auto found = overall.find(key);
  if (found == overall.end() || !found->is_number() || found->get<double>() == 0.0) return {0.0, "0.0"};
  return {found->get<double>(), util::py_repr(*found)};
}

// The separator goes in front of every item but the first, so one item stands alone and an empty
// list gives an empty text.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : separator) + items[i];
  return text;
}

// The verdict, and over what: a gate that left something unchecked names it
// and never passes it.
void print_verdict(std::ostream& out, const char* failed_line, const GateOutcome& gate) {
  for (const std::string& failure : gate.failures) out << "  FAIL: " << failure << "\n";
  if (!gate.skipped.empty()) {
    out << "  NOT CHECKED (" << gate.skipped.size() << "): " << joined(gate.skipped, ", ") << "\n";
  }
  // The verdict follows gate.passed alone, not whether the failure list is empty, because the
  // regression gate takes its verdict from its report.
  if (!gate.passed) {
    out << failed_line << "\n" << std::flush;
    return;
  }
  // With two names skipped, a passing gate prints "PASS on what was checked, 2 not checked"; with
  // none skipped it prints a plain "PASS".
  out << "  PASS" << (gate.skipped.empty() ? "" : " on what was checked, " + std::to_string(gate.skipped.size()) +
                                                         " not checked")
      << "\n" << std::flush;
}

// Conversions the accuracy gate runs at once, and how long one may take:
// enough for the largest scene on a loaded machine, short of hanging the
// gate on one that never ends.
constexpr int kWrittenJobs = 4;
constexpr double kWrittenTimeoutS = 900.0;

// The synthetic STEP cases, written into `dir`, as labelled inputs.
StepInputs written_step_cases(const fs::path& dir) {
  StepInputs out;
  try {
    // The builder returns before the first pass of the loop, so if it throws, no synthetic input
    // is added and one skipped entry stands for the whole set. The gate can then still run on
    // validation inputs.
    for (benchmark::StepCase& c : benchmark::build_step_cases(dir)) {
      // Parts and joints are moved out of the case, while its name is copied; c.file is still
      // intact for the next line.
      benchmark::ScorecardCase labelled{c.name, "step", "synthetic", std::move(c.parts), std::move(c.gt_joints)};
      out.inputs.push_back({std::move(labelled), c.file});
    }
  } catch (const std::exception& e) {
    out.skipped.push_back({"synthetic STEP cases", failure_text(e)});
  }
  return out;
}

// The overall figures against the thresholds and the yardsticks beside
// them: every failure names the figure and what it fell short of.
std::vector<std::string> threshold_failures(const Json& overall, const Thresholds& thresholds) {
  std::vector<std::string> failures;
  const auto [recall, recall_text] = figure(overall, "structure_recall");
  const auto [nearest, nearest_text] = figure(overall, "structure_recall_nearest_touch");
  // At most one recall failure is reported. With a floor of 0.75 and a nearest-touch figure of
  // 0.85, a recall of 0.7 fails on the floor and 0.8 fails on the yardstick; 0.85 passes, since
  // both comparisons are strict.
  if (recall < thresholds.min_structure_recall) {
    failures.push_back("structure_recall " + recall_text + " < " + util::float_repr(thresholds.min_structure_recall));
  } else if (recall < nearest) {
    failures.push_back("structure_recall " + recall_text + " < " + nearest_text +
                       ", the tree of nearest touches on the same joints");
  }
  const auto [accuracy, accuracy_text] = figure(overall, "type_accuracy_on_matched");
  const auto [revolute, revolute_text] = figure(overall, "type_accuracy_every_joint_revolute");
  // To the scorecard's four places, so that a figure equal to the floor
  // passes.
  const double above_revolute = std::round((revolute + kTypeAccuracyMargin) * 1e4) / 1e4;
  // The stricter of two floors applies: the configured minimum, or the all-revolute score plus the
  // margin. If these are 0.8 and 0.85, an accuracy of 0.82 fails and the line shows 0.8500. The
  // margin is mentioned only when it sets the floor, not when the two are equal.
  if (accuracy < std::max(thresholds.min_type_accuracy, above_revolute)) {
    const bool margin_binds = above_revolute > thresholds.min_type_accuracy;
    failures.push_back("type_accuracy " + accuracy_text + " < " +
                       util::format_fixed(std::max(thresholds.min_type_accuracy, above_revolute), 4) +
                       " (every joint revolute scores " + revolute_text + " on the same joints" +
                       (margin_binds ? "; the floor is at least " + util::format_fixed(kTypeAccuracyMargin, 2) +
                                           " above it"
                                     : "") +
                       ")");
  }
  // A missing or non-numeric corrections figure is no failure here, whereas a missing recall or
  // accuracy counts as 0.0 and falls below any positive floor.
  const auto corrections = overall.find("corrections_per_robot");
  if (corrections != overall.end() && corrections->is_number() &&
      corrections->get<double>() > thresholds.max_corrections_per_robot) {
    failures.push_back("corrections_per_robot " + util::py_repr(*corrections) + " > " +
                       util::float_repr(thresholds.max_corrections_per_robot));
  }
  return failures;
}

}  // namespace

// These keys appear under "thresholds" in ci_gate.json, so a stored result shows the limits it was
// judged by.
Json Thresholds::to_json() const {
  return Json{{"min_structure_recall", min_structure_recall},
              {"min_type_accuracy", min_type_accuracy},
              {"max_corrections_per_robot", max_corrections_per_robot}};
}

// The converter path is captured by value, so the returned services stay usable after the caller's
// path is gone. The output streams are not set here; a gate that finds a null stream falls back to
// std::cout or std::cerr.
CiGateServices default_ci_gate_services(const fs::path& converter) {
  return CiGateServices{
      .step_cases = [](const fs::path& dir, std::ostream&) { return written_step_cases(dir); },
      .validation_cases = [](const fs::path& manifest,
                             std::ostream& err) { return load_validation_inputs(manifest, default_load_parts(), err); },
      .score =
          [converter](const std::vector<LabelledInput>& inputs, std::vector<SkippedCase> skipped, const fs::path& work,
                      std::ostream& progress) {
            // The defaults come first and are then overridden for the gate. Only the card's JSON
            // and Markdown leave this function.
            WrittenScoring scoring = default_written_scoring(converter, work);
            scoring.jobs = kWrittenJobs;
            scoring.keep_outputs = false;
            scoring.convert.timeout_s = kWrittenTimeoutS;
            const WrittenScorecard card = score_written(inputs, std::move(skipped), scoring, &progress);
            return ScoredCard{card.to_dict(), card.to_markdown()};
          },
      .convert = default_convert(),
      .verify = [](const models::ConversionResult& result,
                   const fs::path& out_dir) { return validate::verify_result(result, out_dir); },
      .regression = [](const fs::path& work_root) { return run_regression(std::nullopt, false, work_root).to_json(); },
  };
}

// Every round-trip fixture is converted with this one set. Options not assigned here keep the
// PipelineOptions defaults, so changing a default can change what the gate converts.
pipeline::PipelineOptions roundtrip_options() {
  pipeline::PipelineOptions options;
  options.export_sdf = true;
  options.export_usd = true;
  options.export_mjcf = true;
  options.export_drake = true;
  options.write_zip = false;
  options.validate_sim = false;
  options.log_dataset = false;
  options.collect_uploads = false;
  options.write_review = false;
  return options;
}

GateOutcome accuracy_gate(const fs::path& out_dir, const Thresholds& thresholds,
                          const std::optional<fs::path>& validation_manifest, const CiGateServices& services) {
  std::ostream& out = services.out != nullptr ? *services.out : std::cout;
  std::ostream& err = services.err != nullptr ? *services.err : std::cerr;
  StepInputs step = services.step_cases(out_dir / "written" / "inputs", err);
  std::vector<LabelledInput> inputs = std::move(step.inputs);
  std::vector<SkippedCase> skipped = std::move(step.skipped);
  std::error_code ec;
  if (validation_manifest && fs::is_regular_file(*validation_manifest, ec)) {
    try {
      // If loading throws, nothing has been appended yet, so the synthetic inputs gathered above
      // remain and are still scored.
      ValidationInputs validation = services.validation_cases(*validation_manifest, err);
      for (LabelledInput& input : validation.inputs) inputs.push_back(std::move(input));
      for (SkippedCase& s : validation.skipped) skipped.push_back(std::move(s));
    } catch (const std::exception& e) {
      err << "  (validation set skipped: " << e.what() << ")\n" << std::flush;
      skipped.push_back({"validation set", e.what()});
    }
  } else if (validation_manifest) {
    // Passed over as documented, but named as not checked like an
    // unreadable one: a misspelt path would otherwise pass the gate on the
    // synthetic cases alone under a plain PASS.
    const std::string reason = "no such file '" + validation_manifest->string() + "'";
    err << "  (validation set skipped: " << reason << ")\n" << std::flush;
    skipped.push_back({"validation set", reason});
  }
  // The names are copied now because the skipped list itself is moved into the scoring call below,
  // and the outcome still needs them.
  std::vector<std::string> skipped_names;
  for (const SkippedCase& s : skipped) skipped_names.push_back(s.name);
  // Having nothing to score is a failure, not an empty pass. This return comes before any
  // scorecard is written, and it keeps the skipped names so that the verdict can tell what was
  // left out.
  if (inputs.empty()) {
    return {false, Json{{"error", "no scorecard cases available"}}, {"no scorecard cases available"}, skipped_names};
  }
  out << "  converting " << inputs.size() << " labelled input(s) and scoring what the converter writes\n"
      << std::flush;
  fs::create_directories(out_dir);
  ScoredCard card = services.score(inputs, std::move(skipped), out_dir / "written", out);
  // Both scorecard files are written before the thresholds are applied, so a failing run leaves
  // the figures behind for inspection.
  write_json(out_dir / "scorecard.json", card.dict);
  util::write_text_file(out_dir / "scorecard.md", card.markdown);
  // A card without "overall" is judged as an empty object, which makes recall and accuracy 0.0.
  std::vector<std::string> failures = threshold_failures(card.dict.value("overall", Json::object()), thresholds);
  // Each failed conversion fails the gate on its own, even when the overall figures clear every
  // threshold.
  for (const Json& failed : card.dict.value("failed", Json::array())) {
    failures.push_back(util::py_str(failed.value("name", Json(""))) +
                       ": conversion failed: " + util::py_str(failed.value("error", Json(""))));
  }
  const bool passed = failures.empty();
  return {passed, std::move(card.dict), std::move(failures), std::move(skipped_names)};
}

GateOutcome roundtrip_gate(const fs::path& out_dir, const CiGateServices& services) {
  const fs::path work = out_dir / "roundtrip";
  fs::create_directories(work);
  const pipeline::PipelineOptions options = roundtrip_options();
  Json results = Json::array();
  std::vector<std::string> failures;
  for (const char* fixture : ROUNDTRIP_FIXTURES) {
    std::error_code ec;
    // An absent fixture adds neither a row nor a failure; the check after the loop deals with the
    // case where no row results.
    if (!fs::is_regular_file(fixture, ec)) continue;
    const std::string name = util::path_stem(fixture);
    try {
      // The file stem names the working folder, so fixtures need distinct stems to keep their
      // outputs apart.
      const fs::path target = work / name;
      const models::ConversionResult result = services.convert(fixture, target, options);
      const validate::RoundTripReport report = services.verify(result, target);
      Json row = report.to_dict();
      row["fixture"] = fixture;
      // The row is stored before the report is judged, so an inconsistent fixture appears in
      // roundtrip.json as well as in the failures. One that throws leaves only a failure, and the
      // loop goes on to the next.
      results.push_back(std::move(row));
      if (!report.ok()) failures.push_back(name + ": round-trip inconsistent (" + joined(report.notes, "; ") + ")");
    } catch (const std::exception& e) {
      failures.push_back(name + ": conversion/verify raised " + failure_text(e));
    }
  }
  // Without a single verified fixture the gate fails instead of passing with nothing tested.
  if (results.empty()) failures.emplace_back("no round-trip fixtures available");
  write_json(out_dir / "roundtrip.json", results);
  const bool passed = failures.empty();
  return {passed, std::move(results), std::move(failures)};
}

// Creates no directory itself; in a full run roundtrip_gate has already created out_dir.
GateOutcome regression_gate(const fs::path& out_dir, const CiGateServices& services) {
  std::ostream& out = services.out != nullptr ? *services.out : std::cout;
  Json report = services.regression(out_dir / "regression");
  write_json(out_dir / "regression.json", report);
  // This message is information only. The verdict still comes from the report's "ok".
  if (report.value("checked", Json::array()).empty()) {
    out << "  (no real files present; skipped " << report.value("skipped", Json::array()).size() << ")\n"
        << std::flush;
  }
  std::vector<std::string> failures;
  for (const Json& failure : report.value("failures", Json::array())) failures.push_back(util::py_str(failure));
  std::vector<std::string> skipped;
  for (const Json& name : report.value("skipped", Json::array())) skipped.push_back(util::py_str(name));
  // Braced initialisers are evaluated left to right, so "ok" is read before the report is moved
  // from; keep that order. A report without "ok" counts as failed.
  return {report.value("ok", false), std::move(report), std::move(failures), std::move(skipped)};
}

// A failed gate does not stop the later ones, so one run shows every gate's failures. An exception
// that escapes a gate does end the run, before ci_gate.json is written.
int run_ci_gate(const fs::path& out_dir, const Thresholds& thresholds,
                const std::optional<fs::path>& validation_manifest, const CiGateServices& services) {
  std::ostream& out = services.out != nullptr ? *services.out : std::cout;
  out << "== Accuracy gate ==\n" << std::flush;
  const GateOutcome accuracy = accuracy_gate(out_dir, thresholds, validation_manifest, services);
  print_verdict(out, "  -> accuracy gate FAILED", accuracy);
  out << "== Export round-trip gate ==\n" << std::flush;
  const GateOutcome roundtrip = roundtrip_gate(out_dir, services);
  print_verdict(out, "  -> round-trip gate FAILED", roundtrip);
  out << "== Real-file regression gate ==\n" << std::flush;
  const GateOutcome regression = regression_gate(out_dir, services);
  print_verdict(out, "  -> regression gate FAILED", regression);
  const bool passed = accuracy.passed && roundtrip.passed && regression.passed;
  // Holds verdicts, failure texts and skipped names only; the detailed figures and rows stay in
  // each gate's own file.
  write_json(out_dir / "ci_gate.json", Json{{"passed", passed},
                                            {"accuracy_passed", accuracy.passed},
                                            {"roundtrip_passed", roundtrip.passed},
                                            {"regression_passed", regression.passed},
                                            {"thresholds", thresholds.to_json()},
                                            {"accuracy_failures", accuracy.failures},
                                            {"roundtrip_failures", roundtrip.failures},
                                            {"regression_failures", regression.failures},
                                            {"skipped", Json{{"accuracy", accuracy.skipped},
                                                             {"regression", regression.skipped}}}});
  out << "\nArtifacts in " << util::pure_path_text(out_dir)
      << "/ (scorecard.md/json, roundtrip.json, regression.json, ci_gate.json)\n";
  // One name skipped by the accuracy gate and three by the regression gate give "4 input(s) not
  // checked". The count changes the closing line, not the exit code.
  const std::size_t unchecked = accuracy.skipped.size() + regression.skipped.size();
  out << "\n" << (passed ? "[CI GATE PASSED]" : "[CI GATE FAILED]")
      << (unchecked == 0 ? "" : " (" + std::to_string(unchecked) + " input(s) not checked, named above)") << "\n"
      << std::flush;
  return passed ? 0 : 1;
}

}  // namespace vantorel::quality
