#pragma once
// The benchmark runner: chooses robots from the catalogue (by tag, count or
// name), loads each as a sample, runs joint inference on its parts alone,
// scores the predictions, prints one line per robot and the pooled report,
// and on request writes the JSON report. The `vantorel-benchmark` executable
// reaches it through the command line's `cli::benchmark_main`.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/benchmark/in_sample.h"
#include "vantorel/benchmark/metrics.h"

namespace vantorel::benchmark {

// The neighbours the runner calls: the catalogue and joint inference (the
// project's infer_joints on the parts alone by default; whether learned
// models take part is VANTOREL_USE_ML's business). Output goes to `out`
// (report lines) and `err` (SKIP lines, argument errors).
struct RunnerServices {
  Catalogue catalogue;
  std::function<std::vector<models::JointPrediction>(std::vector<models::AssemblyPart>& parts)> infer_joints;
  std::ostream* out;
  std::ostream* err;
  // Told of every scored robot with its sample and predictions, after it is
  // added to the aggregate; empty by default.
  std::function<void(const RobotSample& sample, const std::vector<models::JointPrediction>& predictions,
                     const RobotScore& score)>
      on_scored = {};
  // Whether a robot is one the serving learned models were trained on; such
  // robots are marked "(in sample)". Empty: none is.
  InSampleTest in_sample = {};
};
RunnerServices default_runner_services();

// What one run asks for, as the command line gives it: list the permissive
// robots, or run the named robots, or the first `limit` matching robots (all
// of them with `all`; a negative limit drops that many from the end).
struct RunRequest {
  bool list = false;
  std::optional<std::vector<std::string>> robots;
  std::optional<std::vector<std::string>> tags;
  long limit = 8;
  bool all = false;
  std::optional<std::string> json;
};

// Lists or runs as `request` says. Returns 0; failures outside loading and
// inference (listing, writing the report) are thrown to the caller. The
// command line (`cli::benchmark_main`) is the front end.
int run_request(const RunRequest& request, const RunnerServices& services = default_runner_services());

// Runs, scores and reports the (name, licence) pairs in order; writes the
// JSON report to `json_out` when given. Returns 0.
int run(const std::vector<std::pair<std::string, std::string>>& names, const std::optional<std::string>& json_out,
        const RunnerServices& services);

// One robot's record in the JSON report, "in_sample" last.
Json per_robot_record(const RobotScore& score, bool in_sample = false);

// Writes `text` to the file `path` (its parent directories created, an
// existing file replaced); throws std::runtime_error when it cannot.
void write_report(const std::string& path, const std::string& text);

// A value as the console shows it: text as is, integers in decimal, reals
// as Python's repr, null as None.
std::string plain_text(const Json& value);

// One markdown table row, "| a | b |", without its line break.
std::string markdown_row(const std::vector<std::string>& cells);

}  // namespace vantorel::benchmark
