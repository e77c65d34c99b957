/*
 * Turns grid rows into STEP files with a known joint axis, and those files into labelled cases.
 * Each writer holds one row and sends it as a request to the reader worker, which builds the
 * solids, writes the file and replies with the rotated axis. append_cases runs a writer, loads the
 * file it wrote and pairs the parts with that axis as ground truth.
 */
#include "vantorel/benchmark/step_cases.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/files.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

// Asks the reader worker to build and write one assembly; returns the known
// axis it reports.
models::Vec3 write_in_worker(const fs::path& out, const std::string& shape, const std::array<int, 3>& rot_axis,
                             double angle_deg, const std::vector<double>& sizes) {
  // The path is made absolute because the worker refuses a relative one. The sizes are positional,
  // and the worker checks their number: three for a pin, two for a slider.
  const Json request{{"op", "step_assembly"},
                     {"shape", shape},
                     {"path", fs::absolute(out).string()},
                     {"rot_axis", rot_axis},
                     {"angle_deg", angle_deg},
                     {"sizes", sizes}};
  Json head;
  try {
    mesh::run_in_reader_worker(request, mesh::reader_limits(), [&](mesh::ReplyReader& reply) {
      head = reply.head();
      reply.finish();
    });
  } catch (const mesh::ReaderWorkerFailure& failure) {
    // Here the worker itself failed and gave no usable reply; an error it could report arrives in
    // the head instead.
    throw std::runtime_error("OCCT failed to write '" + out.filename().string() + "' (the reader worker " + failure.what() +
                             ")");
  }
  // The pair is [type, message]. Only StepIngestError keeps its type across the process boundary;
  // any other becomes std::runtime_error.
  if (head.contains("error")) {
    const std::string message = head["error"].at(1).get<std::string>();
    if (head["error"].at(0) == "StepIngestError") throw ingest::step::StepIngestError(message);
    throw std::runtime_error(message);
  }
  const auto axis = head.at("axis").get<std::array<double, 3>>();
  return models::Vec3(axis[0], axis[1], axis[2]);
}

// Writes and reads back the first `count` writers' assemblies as cases.
void append_cases(std::vector<StepCase>& cases, const fs::path& dir, const std::string& prefix,
                  const std::vector<AssemblyWriter>& writers, std::optional<long> limit, const std::string& joint_type,
                  const StepCaseSources& sources) {
  // The limit applies to each grid on its own, so a limit of 4 gives up to eight cases.
  const std::size_t count = slice_count(writers.size(), limit);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = case_name(prefix, i);
    const fs::path path = dir / (name + ".step");
    const models::Vec3 axis = writers[i](path);
    std::vector<models::AssemblyPart> parts = sources.load(path);
    // The index still advances, so later cases keep the names of their rows.
    if (parts.size() < 2) continue;
    // The names are read before parts is moved into the case.
    GroundTruthJoint joint{.parent = parts[0].mesh.name,
                           .child = parts[1].mesh.name,
                           .joint_type = joint_type,
                           .world_axis = axis};
    cases.push_back(StepCase{name, std::move(parts), {std::move(joint)}, path});
  }
}

}  // namespace

models::Vec3 pin_assembly(const fs::path& out, const PinRow& row) {
  return write_in_worker(out, "pin", row.rot_axis, row.angle_deg, {row.lever_w, row.lever_d, row.pin_r});
}

models::Vec3 slider_assembly(const fs::path& out, const SliderRow& row) {
  return write_in_worker(out, "slider", row.rot_axis, row.angle_deg, {row.key_w, row.key_d});
}

std::vector<AssemblyWriter> pin_writers() {
  std::vector<AssemblyWriter> writers;
  // The row is captured by value, so a writer carries its own copy.
  for (const PinRow& row : GRID) writers.push_back([row](const fs::path& out) { return pin_assembly(out, row); });
  return writers;
}

std::vector<AssemblyWriter> slider_writers() {
  std::vector<AssemblyWriter> writers;
  for (const SliderRow& row : PRIS_GRID) {
    writers.push_back([row](const fs::path& out) { return slider_assembly(out, row); });
  }
  return writers;
}

std::string case_name(const std::string& prefix, std::size_t index) {
  char digits[32];
  // Two digits is a minimum: 3 gives "03" and 100 gives "100".
  std::snprintf(digits, sizeof digits, "%02zu", index);
  return prefix + "_" + digits;
}

StepCaseSources default_step_case_sources() {
  return StepCaseSources{.pins = pin_writers(),
                         .sliders = slider_writers(),
                         .load = [](const fs::path& path) { return ingest::step::load_step_assembly(path); }};
}

std::vector<StepCase> build_step_cases(const std::optional<fs::path>& out_dir, std::optional<long> limit,
                                       const StepCaseSources& sources) {
  // The temporary folder is made only when out_dir is absent. It is not removed here, and each
  // case's file points into it.
  const fs::path dir = out_dir ? *out_dir : util::make_temp_folder("vantorel_step_bench_");
  fs::create_directories(dir);
  std::vector<StepCase> cases;
  append_cases(cases, dir, "pin", sources.pins, limit, "revolute", sources);
  append_cases(cases, dir, "sld", sources.sliders, limit, "prismatic", sources);
  return cases;
}

}  // namespace vantorel::benchmark
