#pragma once
// Regression baselines of the release gate: one verdict of a workspace saved
// as its per-stage pass/fail results, and a later gate run against the same
// workspace compared with it stage by stage (what broke, what improved).
// Only the per-stage outcomes are compared, so a baseline recorded where the
// gate stops early and a check on a full ROS 2 machine meet on equal terms.
//
// The baseline file: one JSON object {"robot_name", "recorded_at" (UTC,
// ISO 8601 with +00:00), "stage_results" (stage -> passed, in first-seen
// order), "overall_passed"}, indent 2, ASCII, no final line feed.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"
#include "vantorel/util/clock.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// Stage -> passed, in the order the stages were first seen.
using StageResults = std::vector<std::pair<std::string, bool>>;

// A saved gate result to compare future runs against.
struct RegressionBaseline {
  std::string robot_name;
  std::string recorded_at;
  StageResults stage_results = {};
  bool overall_passed = false;

  Json to_dict() const;
  // The four keys must be there, with the types the writer gives them;
  // schema::ContractReadError naming the first one that is missing or of
  // another type; extra members are dropped.
  static RegressionBaseline from_dict(const Json& d);
  // Stamped with the current time; a later check of a stage replaces the
  // earlier result at the earlier position.
  static RegressionBaseline from_verdict(const schema::VerdictReport& verdict);
  bool operator==(const RegressionBaseline&) const = default;
};

// One stage's change between the baseline and a fresh run.
struct RegressionDiff {
  std::string stage;
  bool was_passing = false;
  bool now_passing = false;
  bool is_regression() const { return was_passing && !now_passing; }
  bool is_improvement() const { return !was_passing && now_passing; }
  Json to_dict() const;
  bool operator==(const RegressionDiff&) const = default;
};

struct RegressionReport {
  RegressionBaseline baseline;
  schema::VerdictReport current = {};
  std::vector<RegressionDiff> diffs = {};

  bool regressed() const;
  // "no change since baseline", or "REGRESSED: a, b; improved: c".
  std::string summary() const;
  // {"baseline", "current_passed", "diffs", "regressed", "summary"}.
  Json to_dict() const;
};

// The time stamp of a baseline (the one ISO form of util/clock.h).
using util::iso_utc;

// Per-stage results of `verdict`'s checks, first-seen order, the later check
// of a stage deciding.
StageResults stage_results_of(const schema::VerdictReport& verdict);

// Writes the baseline of `verdict` (whatever its outcome) to `out_path`,
// creating its folder; returns the path.
std::filesystem::path save_baseline(const schema::VerdictReport& verdict, const std::filesystem::path& out_path);

// Throws std::filesystem::filesystem_error, the JSON parse error, or
// schema::ContractReadError.
RegressionBaseline load_baseline(const std::filesystem::path& path);

// One release-gate run of a workspace for a plan.
using GateRun = std::function<schema::VerdictReport(const std::filesystem::path& ws_dir, const schema::StackPlan& plan)>;

// Loads the baseline first (so a missing one fails before any stage runs),
// runs the gate once, and diffs every stage of either run: the baseline's
// stages in its order (a stage the fresh run did not reach counts as
// failing now), then the fresh run's new stages.
RegressionReport check_regression(const std::filesystem::path& ws_dir, const schema::StackPlan& plan,
                                  const std::filesystem::path& baseline_path, const GateRun& run_gate);

}  // namespace vantorel::ros2::verify
