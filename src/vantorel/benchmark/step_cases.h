#pragma once
// Synthetic STEP assemblies with one known joint each: a lever on a pin
// (revolute about the pin) and a key in a through-slot (prismatic along the
// slot). Each is built with its joint on +Z through the origin, turned as a
// whole by one grid row's rotation and written in millimetres; the rotated
// +Z is the ground-truth axis. The kernel work runs in the reader worker
// (step_cases_occt.cpp), like every other kernel call of this library.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/benchmark/samples.h"
#include "vantorel/models.h"

namespace vantorel::benchmark {

// One pin assembly: the rotation (axis not normalised, angle in degrees),
// the lever's width (x) and depth (y) and the pin's radius, mm.
struct PinRow {
  std::array<int, 3> rot_axis;
  double angle_deg;
  double lever_w;
  double lever_d;
  double pin_r;
};

// One slider assembly: the rotation and the key's width (x) and depth (y), mm.
struct SliderRow {
  std::array<int, 3> rot_axis;
  double angle_deg;
  double key_w;
  double key_d;
};

inline constexpr std::array<PinRow, 8> GRID = {{
    {{0, 0, 1}, 0.0, 30, 8, 3.0},
    {{1, 0, 0}, 30.0, 26, 10, 2.5},
    {{0, 1, 0}, 45.0, 34, 7, 3.5},
    {{1, 1, 0}, 60.0, 28, 9, 3.0},
    {{1, 0, 1}, 25.0, 24, 12, 2.0},
    {{0, 1, 1}, 75.0, 32, 8, 4.0},
    {{1, 1, 1}, 50.0, 30, 6, 3.0},
    {{2, 1, 0}, 35.0, 22, 11, 2.5},
}};

inline constexpr std::array<SliderRow, 8> PRIS_GRID = {{
    {{0, 0, 1}, 0.0, 10, 6},
    {{1, 0, 0}, 30.0, 12, 8},
    {{0, 1, 0}, 45.0, 9, 5},
    {{1, 1, 0}, 60.0, 11, 7},
    {{1, 0, 1}, 25.0, 8, 6},
    {{0, 1, 1}, 75.0, 10, 4},
    {{1, 1, 1}, 50.0, 12, 9},
    {{2, 1, 0}, 35.0, 9, 6},
}};

// Write the assembly to `out` (a compound of the base, then the moving
// part) and return the known axis. Any file already at `out` is removed
// first, and a transfer or write the kernel reports as failed throws
// std::runtime_error, so a failed run never leaves an older file to be read
// as this one. The kernel's own failures arrive as StepIngestError or
// std::runtime_error.
models::Vec3 pin_assembly(const std::filesystem::path& out, const PinRow& row);
models::Vec3 slider_assembly(const std::filesystem::path& out, const SliderRow& row);

// A writer bound to one grid row: writes the file, returns the known axis.
using AssemblyWriter = std::function<models::Vec3(const std::filesystem::path& out)>;
std::vector<AssemblyWriter> pin_writers();
std::vector<AssemblyWriter> slider_writers();

// "<prefix>_<ii>" with the row index in two digits.
std::string case_name(const std::string& prefix, std::size_t index);

// One labelled case: the parts as the STEP reader returned them, the one
// ground-truth joint (first part parent, second part child) and the file
// they were read from.
struct StepCase {
  std::string name;
  std::vector<models::AssemblyPart> parts;
  std::vector<GroundTruthJoint> gt_joints;
  std::filesystem::path file = {};
};

// What the cases are made with: a writer per grid row (pin rows, then
// slider rows) and the STEP reader.
struct StepCaseSources {
  std::vector<AssemblyWriter> pins;
  std::vector<AssemblyWriter> sliders;
  std::function<std::vector<models::AssemblyPart>(const std::filesystem::path&)> load;
};
// The two grids' writers and ingest::step::load_step_assembly.
StepCaseSources default_step_case_sources();

// Writes and reads back the first `limit` rows of each grid (slice
// semantics: absent takes all, a negative limit drops that many from the
// end), pin cases first. `out_dir` absent: a new temporary directory whose
// name begins "vantorel_step_bench_". The directory is created with its
// parents. A file that reads back as fewer than two parts gives no case;
// every other failure passes out.
std::vector<StepCase> build_step_cases(const std::optional<std::filesystem::path>& out_dir = std::nullopt,
                                       std::optional<long> limit = 4,
                                       const StepCaseSources& sources = default_step_case_sources());

}  // namespace vantorel::benchmark
