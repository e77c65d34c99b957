#pragma once
// The triage subcommand: classifies every upload file (directories stand for
// every file below them) into multi_solid, multi_shell, monolith or empty,
// optionally previews cut proposals for monoliths, and prints the distribution
// of kinds.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "vantorel/cli/args.h"
#include "vantorel/ingest/triage.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::cli {

// One geometric cut proposal as the preview prints it.
struct CutPreview {
  std::string kind;  // "neck" or "step"
  double score = 0.0;
};

// What the triage command calls. `propose_cuts` is monolith segmentation's
// cut proposals (ingest::segment::propose_cuts, at most 6); left empty, the
// preview of each monolith reports "cut proposal failed: monolith
// segmentation is not available in this build".
struct TriageServices {
  std::function<ingest::TriageResult(const std::filesystem::path&)> triage_path;
  std::function<mesh::TriMesh(const std::filesystem::path&)> load_mesh;
  std::function<std::vector<CutPreview>(const mesh::TriMesh&)> propose_cuts;
};

const TriageServices& default_triage_services();

// The files to triage, in input order: a directory contributes every regular
// file at any depth below it, sorted component by component (symbolic links
// to directories are not followed); anything else is taken as given.
std::vector<std::filesystem::path> collect_triage_paths(const std::vector<std::string>& inputs);

// The handler with its services and streams: 1 with "error: no input files
// found" when no file is left, else 0.
int run_triage(const Args& args, const TriageServices& services, std::ostream& out, std::ostream& err);

// Whether any input names nothing on disk (a link to nothing included):
// each such input gets "error [input_not_found]: Input file not found:
// <input>" on `err`. The command checks this first and exits 2, as a
// conversion of a missing input does, triaging nothing.
bool report_missing_inputs(const std::vector<std::string>& inputs, std::ostream& err);

}  // namespace vantorel::cli
