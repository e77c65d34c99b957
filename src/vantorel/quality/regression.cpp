/*
 * Converts the manifest's entries one after another and either checks each signature against the
 * golden table or merges it into a copy that is written back after the loop. The table is read
 * once, before any conversion, so a whole run compares against one state of the file. A conversion
 * that throws becomes a report line and the loop goes on, while errors in reading or writing the
 * golden file leave as exceptions. regression_command wraps this in a temporary folder of its own
 * and turns the report into text and an exit status.
 */
#include "vantorel/quality/regression.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;

// The golden table, or an empty one while the file is absent. Nothing is
// caught: a damaged baseline must stop the run before anything is converted.
Json read_golden(const fs::path& path) {
  // With an error code passed, a lookup that fails returns false instead of throwing, so it counts
  // as an absent file.
  std::error_code ec;
  if (!fs::exists(path, ec)) return Json::object();
  Json golden = util::json_loads(util::read_text_file(path));
  // Valid JSON is not enough: "[1, 2]" parses, but the entries are looked up by name and need an
  // object.
  if (!golden.is_object()) {
    throw std::runtime_error("golden baseline '" + path.string() + "' does not hold a JSON object");
  }
  return golden;
}

// Needs the three counts to be present, since at() throws on a missing key; it is called on fresh
// signatures, which carry them. Two links and one revolute joint give "2L/1J (1 movable)".
std::string counts_text(const Json& sig) {
  return sig.at("num_links").dump() + "L/" + sig.at("num_joints").dump() + "J (" + sig.at("num_movable").dump() +
         " movable)";
}

void write_golden(const fs::path& path, const Json& golden) {
  // The first recording may find no benchmark folder yet; one that already exists is no error.
  fs::create_directories(path.parent_path());
  util::write_file_atomic(path, util::json_dumps(golden, {.indent = 2, .sort_keys = true}) + "\n");
}

}  // namespace

fs::path repo_root() {
  const std::optional<std::string> given = util::get_env("VANTOREL_REPO_ROOT");
  if (given && !given->empty()) return *given;
  return VANTOREL_SOURCE_DIR;
}

fs::path golden_path(const fs::path& root) { return root / "benchmark" / "regression_golden.json"; }

Json RegressionReport::to_json() const {
  return Json{{"ok", ok()}, {"failures", failures}, {"skipped", skipped}, {"checked", checked}};
}

RegressionReport run_regression(const std::optional<std::string>& only, bool update,
                                const std::optional<fs::path>& work_root, const RegressionServices& services) {
  std::ostream& out = services.out != nullptr ? *services.out : std::cout;
  const fs::path golden_file = golden_path(services.root);
  const Json golden = read_golden(golden_file);
  // Made after the golden file is read, so a damaged baseline leaves no folder here.
  const fs::path root = work_root ? *work_root : util::make_temp_folder("vantorel_reg_");
  // Recording starts from a full copy, which is how entries not converted in this run keep their
  // value.
  Json fresh = golden;
  RegressionReport report;
  for (const ManifestEntry& entry : MANIFEST) {
    const std::string name = entry.name;
    // Tested before the file lookup, so entries passed over by name do not appear as skipped.
    if (only && !only->empty() && *only != name) continue;
    const fs::path input = services.root / entry.path;
    std::error_code ec;
    if (!fs::exists(input, ec)) {
      report.skipped.push_back(name);
      continue;
    }
    Json sig;
    try {
      sig = convert_signature(input, root / name, services.convert);
    } catch (const std::exception& e) {
      report.failures.push_back("[" + name + "] conversion FAILED: " + failure_text(e));
      continue;
    }
    // Noted before the comparison: an entry that drifted or has no baseline stands in both checked
    // and failures.
    report.checked.push_back(name);
    if (update) {
      fresh[name] = sig;
      out << "[" << name << "] golden updated: " << counts_text(sig) << "\n" << std::flush;
      continue;
    }
    const auto recorded = golden.find(name);
    if (recorded == golden.end()) {
      report.failures.push_back("[" + name + "] no golden baseline (run --update to record it)");
      continue;
    }
    const std::vector<std::string> drift = signature_diff(*recorded, sig);
    if (drift.empty()) {
      out << "[" << name << "] OK: " << counts_text(sig) << "\n" << std::flush;
      continue;
    }
    std::string text = "[" + name + "] REGRESSION:";
    for (const std::string& line : drift) text += "\n" + line;
    report.failures.push_back(std::move(text));
  }
  if (update) {
    // Reached even after failed conversions, whose entries still hold their old value in the copy.
    write_golden(golden_file, fresh);
    out << "\nWrote golden baseline -> " << golden_file.string() << "\n" << std::flush;
  }
  return report;
}

int regression_command(const std::optional<std::string>& only, bool update, const RegressionServices& services) {
  std::ostream& out = services.out != nullptr ? *services.out : std::cout;
  // This folder exists before the golden file is read, so a throw from that read also has to pass
  // through the cleanup below.
  const fs::path work = util::make_temp_folder("vantorel_reg_");
  // Kept only where an entry failed, for its conversions to be read; a run
  // that throws or passes leaves nothing behind.
  const auto remove_work = [&] {
    // The error code keeps a failed removal from throwing, which would replace the exception being
    // passed on or the command's status.
    std::error_code ec;
    fs::remove_all(work, ec);
  };
  RegressionReport report;
  try {
    report = run_regression(only, update, work, services);
  } catch (...) {
    remove_work();
    throw;
  }
  if (report.failures.empty()) remove_work();
  if (!report.skipped.empty()) {
    out << "\nSkipped (file not present locally): ";
    for (std::size_t i = 0; i < report.skipped.size(); ++i) out << (i == 0 ? "" : ", ") << report.skipped[i];
    out << "\n";
  }
  if (!report.failures.empty()) {
    // Recording fails only on conversions; they are shown and fail the
    // command too, so a baseline that lost an entry is never taken as whole.
    out << "\n=== REGRESSIONS ===\n";
    for (const std::string& failure : report.failures) out << failure << "\n";
    out << "\nConversions kept in " << work.string() << "\n" << std::flush;
    return 1;
  }
  if (update) return 0;
  // An unknown name in `only` ends here too, as it matches no entry.
  if (report.checked.empty()) {
    out << "\nNo manifest files present locally — nothing checked.\n" << std::flush;
    return 0;
  }
  out << "\nAll " << report.checked.size() << " checked file(s) match the golden baseline.\n" << std::flush;
  return 0;
}

}  // namespace vantorel::quality
