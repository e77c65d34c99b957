#include "vantorel/cli/triage_command.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <stdexcept>

#include "vantorel/cli/handlers.h"
#include "vantorel/ingest/segment/cut_proposals.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKindOrder[] = {"multi_solid", "multi_shell", "monolith", "contract", "empty", "unread"};

void preview_cuts(const fs::path& path, const TriageServices& services, std::ostream& out) {
  try {
    const mesh::TriMesh mesh = services.load_mesh(path);
    if (!services.propose_cuts) throw std::runtime_error("monolith segmentation is not available in this build");
    const std::vector<CutPreview> cuts = services.propose_cuts(mesh);
    if (cuts.empty()) {
      out << "      no geometric cut signal (featureless shell -> paint manually / capture two poses)\n";
      return;
    }
    std::string listed;
    for (const auto& cut : cuts) listed += (listed.empty() ? "" : ", ") + cut.kind + "@" + util::format_fixed(cut.score, 2);
    out << "      " << cuts.size() << " suggested cut(s): " << listed << "\n";
  } catch (const std::exception& e) {
    out << "      cut proposal failed: " << e.what() << "\n";
  }
}

}  // namespace

const TriageServices& default_triage_services() {
  static const TriageServices services{
      [](const fs::path& path) { return ingest::triage_path(path); },
      [](const fs::path& path) { return mesh::load_mesh(path); },
      [](const mesh::TriMesh& m) {
        std::vector<CutPreview> previews;
        for (const auto& cut : ingest::segment::propose_cuts(m)) previews.push_back({cut.kind, cut.score});
        return previews;
      },
  };
  return services;
}

std::vector<fs::path> collect_triage_paths(const std::vector<std::string>& inputs) {
  std::vector<fs::path> paths;
  for (const auto& input : inputs) {
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
      paths.emplace_back(input);
      continue;
    }
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec)) found.push_back(it->path());
    }
    // path comparison goes component by component, each by its bytes.
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
  }
  return paths;
}

int run_triage(const Args& args, const TriageServices& services, std::ostream& out, std::ostream& err) {
  const std::vector<fs::path> paths = collect_triage_paths(std::get<std::vector<std::string>>(args.get("inputs")));
  if (paths.empty()) {
    err << "error: no input files found" << std::endl;
    return 1;
  }
  const bool cuts = args.flag("cuts");
  std::map<std::string, int> tally;
  for (const auto& path : paths) {
    const ingest::TriageResult result = services.triage_path(path);
    ++tally[result.kind];
    std::string evidence;
    if (result.kind == "monolith" || result.kind == "multi_shell") {
      evidence = "comps=" + std::to_string(result.n_components) + " wt=" + util::py_bool(result.watertight);
    } else if (result.kind == "contract" && !result.notes.empty()) {
      evidence = result.notes.front();  // what it declares: its parts and joints
    }
    out << "  " << util::ljust(util::path_name(path), 32) << " -> " << util::ljust(result.kind, 12) << " " << evidence
        << "\n";
    out << "      " << result.recommendation << "\n";
    if (cuts && result.is_monolith()) preview_cuts(path, services, out);
  }
  out << "\nDistribution:\n";
  const double total = static_cast<double>(paths.size());
  for (const char* kind : kKindOrder) {
    const auto it = tally.find(kind);
    if (it == tally.end()) continue;
    out << "  " << util::ljust(kind, 12) << " " << util::rjust(std::to_string(it->second), 4) << "  ("
        << util::format_fixed(100.0 * it->second / total, 0) << "%)\n";
  }
  out << std::flush;
  // Files no reader read are no finished triage.
  if (const auto unread = tally.find("unread"); unread != tally.end()) {
    err << "error: " << unread->second << " file(s) were not read: the reader could not be started" << std::endl;
    return 1;
  }
  return 0;
}

bool report_missing_inputs(const std::vector<std::string>& inputs, std::ostream& err) {
  bool missing = false;
  for (const std::string& input : inputs) {
    std::error_code ec;
    if (fs::exists(fs::status(input, ec))) continue;
    err << "error [input_not_found]: Input file not found: " << input << std::endl;
    missing = true;
  }
  return missing;
}

int cmd_triage(Args& args) {
  // A path that names nothing is the caller's mistake, not a file of kind
  // "empty": a run over it would look like a finished triage.
  if (report_missing_inputs(std::get<std::vector<std::string>>(args.get("inputs")), std::cerr)) return 2;
  return run_triage(args, default_triage_services(), std::cout, std::cerr);
}

}  // namespace vantorel::cli
