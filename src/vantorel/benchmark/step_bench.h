#pragma once
// How much a STEP file's B-Rep features lift joint inference over its mesh
// alone: every row of the two synthetic grids is written, read back twice
// and inferred once with the B-Rep features and once without; the command
// prints a line per row and the recall of each mode and the B-Rep axis
// median per grid. The files stay in out/step_bench.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/benchmark/step_cases.h"
#include "vantorel/models.h"

namespace vantorel::benchmark {

using InferJoints = std::function<std::vector<models::JointPrediction>(std::vector<models::AssemblyPart>& parts)>;

// The neighbours the lift benchmark calls: joint inference on the parts
// alone, the STEP reader with its defaults, and the console (`err` for
// argument errors).
struct StepBenchServices {
  InferJoints infer_joints;
  std::function<std::vector<models::AssemblyPart>(const std::filesystem::path&)> load_step;
  std::ostream* out;
  std::ostream* err;
};
StepBenchServices default_step_bench_services();

// The upper median rounded to 2 places; absent for no values.
std::optional<double> med(std::vector<double> xs);

// The first predicted joint's kind text ("none" when nothing is predicted)
// and its sign-free angle to `known_axis` in degrees (absent without an axis).
std::pair<std::string, std::optional<double>> predict(std::vector<models::AssemblyPart>& parts,
                                                      const models::Vec3& known_axis, const InferJoints& infer);

struct GridResult {
  int mesh_recall = 0;
  int brep_recall = 0;
  std::vector<double> brep_axis_errors = {};  // degrees, row order, right-kind B-Rep predictions only
};

// Runs every row of one grid in both modes, printing its header and row
// lines. Nothing is caught.
GridResult run_grid(const std::string& label, const std::string& prefix, const std::vector<AssemblyWriter>& rows,
                    const std::string& expected_kind, const std::filesystem::path& out_dir,
                    const StepBenchServices& services);

// The command: both grids into out/step_bench under the working directory,
// then the aggregate. It takes no options: -h/--help prints the usage and
// returns 0, any other word is a usage error (status 2), and neither runs a
// row. Returns 0 after a run; failures pass out.
int step_bench_main(std::span<const std::string> argv,
                    const StepBenchServices& services = default_step_bench_services());

}  // namespace vantorel::benchmark
