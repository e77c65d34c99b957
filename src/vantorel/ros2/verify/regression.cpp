/*
 * Records the outcome of a gate run as a JSON baseline and later compares a fresh run with it,
 * stage by stage. save_baseline turns a verdict into a RegressionBaseline and writes it;
 * check_regression reads it back, runs the gate through the callable it is given, and lists one
 * diff for each stage known to either side. Both sides pass through stage_results_of, so a stage
 * appears once per run before they are compared. A baseline with a missing key or a wrong type is
 * refused with ContractReadError rather than filled in with defaults.
 */
#include "vantorel/ros2/verify/regression.h"

#include <chrono>
#include <cstdio>

#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::verify {
namespace {

// Overwrites in place, so the last result of a stage wins while the stage keeps its first
// position: build false, bringup true, build true gives build true, bringup true.
void set_result(StageResults& results, const std::string& stage, bool passed) {
  for (auto& [name, value] : results) {
    if (name == stage) {
      value = passed;
      return;
    }
  }
  results.emplace_back(stage, passed);
}

// Returns a pointer so that callers can tell a stage that failed (points to false) from one that
// is absent (null). It points into `results` and is valid only while that list is unchanged.
const bool* find_result(const StageResults& results, const std::string& stage) {
  for (const auto& [name, value] : results) {
    if (name == stage) return &value;
  }
  return nullptr;
}

// The reference points into `d`, which has to outlive it.
const Json& member(const Json& d, const char* key) {
  const auto found = d.find(key);
  if (found == d.end()) throw schema::ContractReadError(std::string("regression baseline has no '") + key + "'");
  return *found;
}

[[noreturn]] void wrong_type(const char* key, const char* expected) {
  throw schema::ContractReadError(std::string("regression baseline '") + key + "' must be " + expected);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

StageResults stage_results_of(const schema::VerdictReport& verdict) {
  StageResults results;
  for (const auto& check : verdict.checks) set_result(results, check.stage, check.passed);
  return results;
}

Json RegressionBaseline::to_dict() const {
  Json stages = Json::object();
  for (const auto& [name, passed] : stage_results) stages[name] = passed;
  Json d = Json::object();
  d["robot_name"] = robot_name;
  d["recorded_at"] = recorded_at;
  d["stage_results"] = std::move(stages);
  d["overall_passed"] = overall_passed;
  return d;
}

RegressionBaseline RegressionBaseline::from_dict(const Json& d) {
  if (!d.is_object()) throw schema::ContractReadError("a regression baseline must be a JSON object");
  // All four keys are fetched before the first type check, so a missing key is reported ahead of a
  // wrong type in another one.
  const Json& name = member(d, "robot_name");
  const Json& at = member(d, "recorded_at");
  const Json& stages = member(d, "stage_results");
  const Json& overall = member(d, "overall_passed");
  if (!name.is_string()) wrong_type("robot_name", "a string");
  if (!at.is_string()) wrong_type("recorded_at", "a string");
  if (!stages.is_object()) wrong_type("stage_results", "an object of booleans");
  if (!overall.is_boolean()) wrong_type("overall_passed", "a boolean");
  RegressionBaseline out{.robot_name = name.get<std::string>(), .recorded_at = at.get<std::string>()};
  for (const auto& [stage, passed] : stages.items()) {
    // Checked for each stage, with no conversion: a 1 or "true" in place of a boolean rejects the
    // whole baseline.
    if (!passed.is_boolean()) wrong_type("stage_results", "an object of booleans");
    out.stage_results.emplace_back(stage, passed.get<bool>());
  }
  out.overall_passed = overall.get<bool>();
  return out;
}

RegressionBaseline RegressionBaseline::from_verdict(const schema::VerdictReport& verdict) {
  return RegressionBaseline{.robot_name = verdict.robot_name,
                            .recorded_at = iso_utc(std::chrono::system_clock::now()),
                            .stage_results = stage_results_of(verdict),
                            .overall_passed = verdict.passed()};
}

Json RegressionDiff::to_dict() const {
  Json d = Json::object();
  d["stage"] = stage;
  d["was_passing"] = was_passing;
  d["now_passing"] = now_passing;
  d["is_regression"] = is_regression();
  d["is_improvement"] = is_improvement();
  return d;
}

// One regressed stage is enough; improvements elsewhere do not offset it.
bool RegressionReport::regressed() const {
  for (const auto& diff : diffs) {
    if (diff.is_regression()) return true;
  }
  return false;
}

// With build regressed and static improved the text is "REGRESSED: build; improved: static".
// Stages that are neither are left out, so a stage that keeps failing still reads as no change.
std::string RegressionReport::summary() const {
  std::vector<std::string> regressions, improvements;
  for (const auto& diff : diffs) {
    if (diff.is_regression()) regressions.push_back(diff.stage);
    if (diff.is_improvement()) improvements.push_back(diff.stage);
  }
  if (regressions.empty() && improvements.empty()) return "no change since baseline";
  std::string out;
  if (!regressions.empty()) out = "REGRESSED: " + join(regressions);
  // The explicit std::string is needed because two plain character pointers cannot be added.
  if (!improvements.empty()) out += (out.empty() ? "" : "; ") + std::string("improved: ") + join(improvements);
  return out;
}

// The baseline is written in full, but the current run only as its overall flag; its stages show
// up through the diffs.
Json RegressionReport::to_dict() const {
  Json list = Json::array();
  for (const auto& diff : diffs) list.push_back(diff.to_dict());
  Json d = Json::object();
  d["baseline"] = baseline.to_dict();
  d["current_passed"] = current.passed();
  d["diffs"] = std::move(list);
  d["regressed"] = regressed();
  d["summary"] = summary();
  return d;
}

std::filesystem::path save_baseline(const schema::VerdictReport& verdict, const std::filesystem::path& out_path) {
  // A bare file name has an empty parent path, which create_directories cannot create, so the step
  // is skipped and the file goes to the working folder.
  if (out_path.has_parent_path()) std::filesystem::create_directories(out_path.parent_path());
  util::write_text_file(out_path, util::json_dumps(RegressionBaseline::from_verdict(verdict).to_dict(),
                                                   {.indent = 2, .ensure_ascii = true}));
  return out_path;
}

RegressionBaseline load_baseline(const std::filesystem::path& path) {
  return RegressionBaseline::from_dict(util::json_loads(util::read_text_file(path)));
}

RegressionReport check_regression(const std::filesystem::path& ws_dir, const schema::StackPlan& plan,
                                  const std::filesystem::path& baseline_path, const GateRun& run_gate) {
  // Loaded before the gate runs, so an unreadable baseline fails at once and not after a whole
  // build.
  RegressionReport report{.baseline = load_baseline(baseline_path)};
  report.current = run_gate(ws_dir, plan);
  const StageResults fresh = stage_results_of(report.current);
  for (const auto& [stage, was] : report.baseline.stage_results) {
    const bool* now = find_result(fresh, stage);
    // A stage the fresh run never reached counts as not passing. If the baseline has static, build
    // and bringup passing and the gate now stops at build, bringup is recorded as true, then
    // false.
    report.diffs.push_back({stage, was, now != nullptr && *now});
  }
  // Stages the baseline does not know come last, in the order of the fresh run, and are treated as
  // not passing before: a new passing stage becomes false, then true.
  for (const auto& [stage, now] : fresh) {
    if (!find_result(report.baseline.stage_results, stage)) report.diffs.push_back({stage, false, now});
  }
  return report;
}

}  // namespace vantorel::ros2::verify
