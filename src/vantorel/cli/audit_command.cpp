/*
 * Runs the licence audit over the listed packages and turns it into a table, an optional JSON
 * report and an exit status. The report is written before the table is printed, and the table rows
 * are read back from that same JSON, so both show the same data. The verdict and the status come
 * from the audit's flagged records instead.
 */
#include "vantorel/cli/audit_command.h"

#include <iostream>
#include <optional>

#include "vantorel/cli/handlers.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// Each mark is three characters wide, which keeps the name column aligned. A class not named here,
// such as "review", gets the question marks.
const char* mark_of(const std::string& classification) {
  if (classification == "permissive") return "ok ";
  if (classification == "copyleft" || classification == "noncommercial") return "!! ";
  return "?? ";
}

}  // namespace

int run_audit(Args& args, const provenance::PackageLister& lister, std::ostream& out) {
  // nullopt lifts the scope, so every listed package is audited; otherwise only the runtime
  // dependencies are.
  const std::optional<std::vector<std::string>> only =
      args.flag("all_deps") ? std::nullopt : std::optional(provenance::runtime_deps());
  const provenance::LicenseAudit audit = provenance::audit_licenses(only, lister);
  const Json report = audit.to_dict();
  const std::optional<std::string> json_path = args.optional_text("json");
  // An empty path counts as no report.
  if (json_path && !json_path->empty()) {
    const fs::path path(*json_path);
    // A bare file name such as audit.json has no parent, so there is no directory to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    util::write_text_file(path, util::json_dumps(report, {.indent = 2}));
    out << "Wrote " << *json_path << "\n";
  }
  out << "License audit (" << util::py_repr(report.at("counts")) << "):\n";
  for (const Json& dep : report.at("dependencies")) {
    const std::string classification = dep.at("classification").get<std::string>();
    // The mark follows the class alone: a cleared copyleft package still shows "!!", with its note
    // at the end of the row, yet is not among the flagged ones below.
    out << "  " << mark_of(classification) << util::ljust(dep.at("name").get<std::string>(), 24) << " "
        << util::ljust(dep.at("version").get<std::string>(), 12) << " " << util::ljust(classification, 13) << " "
        << dep.at("license").get<std::string>();
    if (dep.contains("note")) out << "  (" << dep.at("note").get<std::string>() << ")";
    out << "\n";
  }
  const std::vector<provenance::DependencyRecord> flagged = audit.flagged();
  if (flagged.empty()) {
    out << "\n[OK] No unmitigated copyleft / non-commercial dependencies." << std::endl;
    return 0;
  }
  out << "\n[FAIL] " << flagged.size() << " flagged dependency(ies) need review:\n";
  for (const provenance::DependencyRecord& dep : flagged) {
    out << "    - " << dep.name << " " << dep.version << ": " << dep.license << " (" << dep.classification << ")\n";
  }
  out << std::flush;
  return 1;
}

int cmd_audit(Args& args) {
  return run_audit(args, [] { return provenance::dpkg_packages(); }, std::cout);
}

}  // namespace vantorel::cli
