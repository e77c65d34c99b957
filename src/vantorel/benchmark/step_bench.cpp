/*
 * Writes synthetic pin and slider assemblies as STEP files, reads each one back twice, and
 * compares joint inference with B-Rep features against inference with those features removed.
 * step_bench_main parses the options and calls run_grid once per joint family; run_grid returns
 * hit counts and axis errors, which the main function prints as an aggregate. Loading, inference
 * and both streams come through StepBenchServices, so a caller can replace them.
 */
#include "vantorel/benchmark/step_bench.h"

#include <algorithm>
#include <iostream>

#include "vantorel/benchmark/metrics.h"
#include "vantorel/benchmark/run.h"
#include "vantorel/corpus/command_line.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDescription =
    "Writes the sixteen synthetic pin and slider assemblies to out/step_bench and compares joint inference from "
    "the mesh alone with inference from the B-Rep features.";

// Each component is rounded to two places for display only, so a diagonal axis of 0.57735 prints
// as (0.58, 0.58, 0.58); errors are computed from the unrounded axis.
std::string axis_text(const models::Vec3& axis) {
  std::string text = "(";
  for (int k = 0; k < 3; ++k) text += (k ? ", " : "") + util::float_repr(util::py_round(axis[k], 2));
  return text + ")";
}

std::string median_text(const std::vector<double>& errors) {
  // An empty list prints None, since 0.0 would read as a perfect axis.
  const std::optional<double> m = med(errors);
  return m ? util::float_repr(*m) : "None";
}

}  // namespace

StepBenchServices default_step_bench_services() {
  return StepBenchServices{
      .infer_joints = [](std::vector<models::AssemblyPart>& parts) { return joints::infer_joints(parts); },
      .load_step = [](const fs::path& path) { return ingest::step::load_step_assembly(path); },
      .out = &std::cout,
      .err = &std::cerr,
  };
}

// Takes the list by value so that it can be moved on without touching the caller's errors;
// rounding to two places comes after the median is chosen.
std::optional<double> med(std::vector<double> xs) {
  const std::optional<double> m = upper_median(std::move(xs));
  if (!m) return std::nullopt;
  return util::py_round(*m, 2);
}

std::pair<std::string, std::optional<double>> predict(std::vector<models::AssemblyPart>& parts,
                                                      const models::Vec3& known_axis, const InferJoints& infer) {
  const std::vector<models::JointPrediction> joints = infer(parts);
  // Only the first joint is judged. No joint gives the kind "none", and a joint without an axis
  // gives its kind but no error, so callers must test the error separately.
  if (joints.empty()) return {"none", std::nullopt};
  const models::JointPrediction& first = joints.front();
  std::optional<double> error;
  if (first.axis) error = axis_angle_deg(*first.axis, known_axis);
  return {std::string(models::to_string(first.kind)), error};
}

GridResult run_grid(const std::string& label, const std::string& prefix, const std::vector<AssemblyWriter>& rows,
                    const std::string& expected_kind, const fs::path& out_dir, const StepBenchServices& services) {
  std::ostream& out = *services.out;
  GridResult result;
  out << "\n--- " << label << " (expected: " << expected_kind << ", n=" << rows.size() << ") ---\n" << std::flush;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string name = case_name(prefix, i);
    const fs::path path = out_dir / (name + ".step");
    // The writer creates the file and returns the true axis, so it has to run before either load.
    // The output directory must already exist; step_bench_main creates it.
    const models::Vec3 known_axis = rows[i](path);
    // Each mode starts from its own read: nothing one inference does to its
    // parts, nor stripping the features, reaches the other.
    std::vector<models::AssemblyPart> brep_parts = services.load_step(path);
    const auto [brep_kind, brep_error] = predict(brep_parts, known_axis, services.infer_joints);
    std::vector<models::AssemblyPart> mesh_parts = services.load_step(path);
    // The features have to go before predict runs, or the mesh-only result would also draw on the
    // B-Rep data.
    for (models::AssemblyPart& part : mesh_parts) part.mesh.brep.reset();
    const std::string mesh_kind = predict(mesh_parts, known_axis, services.infer_joints).first;
    if (mesh_kind == expected_kind) ++result.mesh_recall;
    std::string suffix;
    if (brep_kind == expected_kind) {
      ++result.brep_recall;
      // An axis error is kept only for a joint of the right kind that has an axis, so the median
      // may rest on fewer values than brep_recall counts.
      if (brep_error) {
        result.brep_axis_errors.push_back(*brep_error);
        suffix = " (" + util::format_fixed(*brep_error, 1) + " deg)";
      }
    }
    out << "  " << name << " axis=" << util::ljust(axis_text(known_axis), 18) << " mesh=" << util::ljust(mesh_kind, 9)
        << " brep=" << util::ljust(brep_kind, 9) << suffix << "\n"
        << std::flush;
  }
  return result;
}

int step_bench_main(std::span<const std::string> argv, const StepBenchServices& services) {
  std::ostream& out = *services.out;
  int status = 0;
  // A false result means the run ends here, with the exit code that the parser left in status.
  if (!corpus::parse_options("vantorel-step-bench", kDescription, {}, {argv.begin(), argv.end()}, out, *services.err,
                             status)) {
    return status;
  }
  const fs::path out_dir = fs::path("out") / "step_bench";
  fs::create_directories(out_dir);
  const GridResult rev = run_grid("REVOLUTE pin joints", "pin", pin_writers(), "revolute", out_dir, services);
  const GridResult pris = run_grid("PRISMATIC slider joints", "sld", slider_writers(), "prismatic", out_dir, services);
  // The denominators are the grid sizes, not the number of rows run, so the writers must supply
  // one row per grid entry for the ratios to hold.
  const std::string nr = std::to_string(GRID.size());
  const std::string np = std::to_string(PRIS_GRID.size());
  out << "\n=== AGGREGATE ===\n"
      << "  REVOLUTE : mesh-only recall " << rev.mesh_recall << "/" << nr << "   B-Rep recall " << rev.brep_recall
      << "/" << nr << "  axis_median_deg=" << median_text(rev.brep_axis_errors) << "\n"
      << "  PRISMATIC: mesh-only recall " << pris.mesh_recall << "/" << np << "   B-Rep recall " << pris.brep_recall
      << "/" << np << "  axis_median_deg=" << median_text(pris.brep_axis_errors) << "\n"
      << std::flush;
  // Low recall does not change the exit code: the benchmark reports figures and sets no pass mark.
  return 0;
}

}  // namespace vantorel::benchmark
