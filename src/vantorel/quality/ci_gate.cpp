#include "vantorel/quality/ci_gate.h"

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
  const auto found = overall.find(key);
  if (found == overall.end() || !found->is_number() || found->get<double>() == 0.0) return {0.0, "0.0"};
  return {found->get<double>(), util::py_repr(*found)};
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : separator) + items[i];
  return text;
}

void print_verdict(std::ostream& out, const char* failed_line, const GateOutcome& gate) {
  for (const std::string& failure : gate.failures) out << "  FAIL: " << failure << "\n";
  out << (gate.passed ? "  PASS" : failed_line) << "\n" << std::flush;
}

}  // namespace

Json Thresholds::to_json() const {
  return Json{{"min_structure_recall", min_structure_recall},
              {"min_type_accuracy", min_type_accuracy},
              {"max_corrections_per_robot", max_corrections_per_robot}};
}

CiGateServices default_ci_gate_services() {
  return CiGateServices{
      .step_cases =
          [](std::ostream& err) {
            benchmark::ScorecardServices services = benchmark::default_scorecard_services();
            services.err = &err;
            return benchmark::synthetic_step_cases(services);
          },
      .validation_cases = [](const fs::path& manifest,
                             std::ostream& err) { return load_validation_cases(manifest, default_load_parts(), err); },
      .score = default_score_cases(),
      .convert = default_convert(),
      .verify = [](const models::ConversionResult& result,
                   const fs::path& out_dir) { return validate::verify_result(result, out_dir); },
      .regression = [](const fs::path& work_root) { return run_regression(std::nullopt, false, work_root).to_json(); },
  };
}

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
  std::ostream& err = services.err != nullptr ? *services.err : std::cerr;
  std::vector<benchmark::ScorecardCase> cases = services.step_cases(err);
  std::error_code ec;
  if (validation_manifest && fs::is_regular_file(*validation_manifest, ec)) {
    try {
      for (benchmark::ScorecardCase& c : services.validation_cases(*validation_manifest, err)) {
        cases.push_back(std::move(c));
      }
    } catch (const std::exception& e) {
      err << "  (validation set skipped: " << e.what() << ")\n" << std::flush;
    }
  }
  if (cases.empty()) {
    return {false, Json{{"error", "no scorecard cases available"}}, {"no scorecard cases available"}};
  }
  ScoredCard card = services.score(cases);
  fs::create_directories(out_dir);
  write_json(out_dir / "scorecard.json", card.dict);
  util::write_text_file(out_dir / "scorecard.md", card.markdown);
  const Json overall = card.dict.value("overall", Json::object());
  const auto [recall, recall_text] = figure(overall, "structure_recall");
  const auto [accuracy, accuracy_text] = figure(overall, "type_accuracy_on_matched");
  std::vector<std::string> failures;
  if (recall < thresholds.min_structure_recall) {
    failures.push_back("structure_recall " + recall_text + " < " + util::float_repr(thresholds.min_structure_recall));
  }
  if (accuracy < thresholds.min_type_accuracy) {
    failures.push_back("type_accuracy " + accuracy_text + " < " + util::float_repr(thresholds.min_type_accuracy));
  }
  const auto corrections = overall.find("corrections_per_robot");
  if (corrections != overall.end() && corrections->is_number() &&
      corrections->get<double>() > thresholds.max_corrections_per_robot) {
    failures.push_back("corrections_per_robot " + util::py_repr(*corrections) + " > " +
                       util::float_repr(thresholds.max_corrections_per_robot));
  }
  const bool passed = failures.empty();
  return {passed, std::move(card.dict), std::move(failures)};
}

GateOutcome roundtrip_gate(const fs::path& out_dir, const CiGateServices& services) {
  const fs::path work = out_dir / "roundtrip";
  fs::create_directories(work);
  const pipeline::PipelineOptions options = roundtrip_options();
  Json results = Json::array();
  std::vector<std::string> failures;
  for (const char* fixture : ROUNDTRIP_FIXTURES) {
    std::error_code ec;
    if (!fs::is_regular_file(fixture, ec)) continue;
    const std::string name = util::path_stem(fixture);
    try {
      const fs::path target = work / name;
      const models::ConversionResult result = services.convert(fixture, target, options);
      const validate::RoundTripReport report = services.verify(result, target);
      Json row = report.to_dict();
      row["fixture"] = fixture;
      results.push_back(std::move(row));
      if (!report.ok()) failures.push_back(name + ": round-trip inconsistent (" + joined(report.notes, "; ") + ")");
    } catch (const std::exception& e) {
      failures.push_back(name + ": conversion/verify raised " + failure_text(e));
    }
  }
  if (results.empty()) failures.emplace_back("no round-trip fixtures available");
  write_json(out_dir / "roundtrip.json", results);
  const bool passed = failures.empty();
  return {passed, std::move(results), std::move(failures)};
}

GateOutcome regression_gate(const fs::path& out_dir, const CiGateServices& services) {
  std::ostream& out = services.out != nullptr ? *services.out : std::cout;
  Json report = services.regression(out_dir / "regression");
  write_json(out_dir / "regression.json", report);
  if (report.value("checked", Json::array()).empty()) {
    out << "  (no real files present; skipped " << report.value("skipped", Json::array()).size() << ")\n"
        << std::flush;
  }
  std::vector<std::string> failures;
  for (const Json& failure : report.value("failures", Json::array())) failures.push_back(util::py_str(failure));
  return {report.value("ok", false), std::move(report), std::move(failures)};
}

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
  write_json(out_dir / "ci_gate.json", Json{{"passed", passed},
                                            {"accuracy_passed", accuracy.passed},
                                            {"roundtrip_passed", roundtrip.passed},
                                            {"regression_passed", regression.passed},
                                            {"thresholds", thresholds.to_json()},
                                            {"accuracy_failures", accuracy.failures},
                                            {"roundtrip_failures", roundtrip.failures},
                                            {"regression_failures", regression.failures}});
  out << "\nArtifacts in " << util::pure_path_text(out_dir)
      << "/ (scorecard.md/json, roundtrip.json, regression.json, ci_gate.json)\n";
  out << "\n" << (passed ? "[CI GATE PASSED]" : "[CI GATE FAILED]") << "\n" << std::flush;
  return passed ? 0 : 1;
}

}  // namespace vantorel::quality
