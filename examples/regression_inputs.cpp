// Writes the inputs of the validation set and the golden regression suite
// that are made from the shared robot descriptions: one rest-pose GLB scene
// per description (`make regression-inputs`). Optionally it also rewrites the
// validation manifest from the same scenes, and writes the pin-joint STEP
// fixture of the export round-trip gate (the first pin assembly of the
// synthetic STEP grid). With --bodies it also writes each description one
// part per body ("<stem>_bodies.glb", as a CAD export gives it), and with
// --bodies-manifest the validation entries of those scenes into a manifest
// of their own.
//
//   regression_inputs ROBOTS_DIR OUT_DIR [--manifest PATH] [--bodies] [--bodies-manifest PATH]
//                     [--pin-fixture PATH]
//
// The manifest names each scene as OUT_DIR/<stem>.glb, OUT_DIR as given
// (relative to the repository root, where the tools run).

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/benchmark/step_cases.h"
#include "vantorel/quality/validation_inputs.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: regression_inputs ROBOTS_DIR OUT_DIR [--manifest PATH] [--bodies] [--bodies-manifest PATH] "
    "[--pin-fixture PATH]\n";

struct Request {
  std::vector<std::string> positionals;
  std::optional<std::string> manifest;
  std::optional<std::string> bodies_manifest;
  std::optional<std::string> pin_fixture;
  bool bodies = false;
};

void write_manifest(const fs::path& manifest, std::vector<vantorel::Json> entries) {
  if (manifest.has_parent_path()) fs::create_directories(manifest.parent_path());
  vantorel::util::write_file_atomic(
      manifest,
      vantorel::util::json_dumps(vantorel::quality::validation_manifest(std::move(entries)), {.indent = 2}) + "\n");
  std::cout << "wrote " << manifest.string() << "\n";
}

// nullopt for a usage error or a request for help.
std::optional<Request> parse(const std::vector<std::string>& args) {
  Request request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "--manifest" || arg == "--pin-fixture" || arg == "--bodies-manifest") && i + 1 < args.size()) {
      (arg == "--manifest" ? request.manifest : arg == "--pin-fixture" ? request.pin_fixture : request.bodies_manifest) =
          args[++i];
    } else if (arg == "--bodies") {
      request.bodies = true;
    } else if (arg.starts_with("-")) {
      return std::nullopt;
    } else {
      request.positionals.push_back(arg);
    }
  }
  if (request.positionals.size() != 2) return std::nullopt;
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::optional<Request> request = parse(args);
  if (!request) {
    const bool asked = args.size() == 1 && (args[0] == "-h" || args[0] == "--help");
    (asked ? std::cout : std::cerr) << kUsage;
    return asked ? 0 : 2;
  }
  try {
    const fs::path robots = request->positionals[0];
    const std::string out_dir = vantorel::util::pure_path_text(request->positionals[1]);
    std::cout << "Writing rest-pose scenes of " << robots.string() << " into " << out_dir << "\n";
    std::vector<vantorel::Json> entries =
        vantorel::quality::write_validation_scenes(robots, out_dir, out_dir, std::cout);
    if (request->manifest) write_manifest(*request->manifest, std::move(entries));
    if (request->bodies || request->bodies_manifest) {
      std::cout << "Writing the same one part per body\n";
      std::vector<vantorel::Json> bodies = vantorel::quality::write_validation_scenes(
          robots, out_dir, out_dir, std::cout, {}, vantorel::benchmark::SceneMode::kBodies);
      if (request->bodies_manifest) write_manifest(*request->bodies_manifest, std::move(bodies));
    }
    if (request->pin_fixture) {
      vantorel::benchmark::pin_assembly(*request->pin_fixture, vantorel::benchmark::GRID[0]);
      std::cout << "wrote " << *request->pin_fixture << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
