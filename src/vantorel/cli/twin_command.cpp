#include "vantorel/cli/twin_command.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>

#include "vantorel/cli/handlers.h"
#include "vantorel/fleet/telemetry.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// An empty path counts as not given.
std::optional<std::string> given(const Args& args, std::string_view name) {
  std::optional<std::string> value = args.optional_text(name);
  if (value && value->empty()) value.reset();
  return value;
}

}  // namespace

int run_twin_check(Args& args, std::ostream& out, std::ostream& err) {
  fleet::TwinCheckReport report;
  try {
    report = fleet::check_twin(args.text("urdf"), args.text("log"), args.optional_text("topic"));
  } catch (const std::exception& e) {
    err << "error: twin-check failed: " << e.what() << std::endl;
    return 1;
  }
  out << "Twin check: " << report.summary() << "\n";
  for (const fleet::TwinFinding& f : report.findings) {
    out << "  [" << util::ljust(upper(f.severity), 7) << "] " << f.code << ": " << f.message << "\n";
  }
  if (const auto json = given(args, "as_json")) {
    const std::filesystem::path target(*json);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    util::write_text_file(target, util::json_dumps(report.to_dict(), {2}));
    out << "  report -> " << *json << "\n";
  }
  if (const auto path = given(args, "suggest_calibration")) {
    const bool violated = std::ranges::any_of(report.findings, [](const fleet::TwinFinding& f) {
      return f.code == "limit_violation";
    });
    if (!report.suggested) {
      out << (violated ? "  (no calibration suggested \u2014 the log's positions past the limits are not finite)\n"
                       : "  (no calibration suggested \u2014 the twin's limits already contain the log)\n");
    } else {
      report.suggested->save(*path);
      out << "  suggested calibration -> " << *path
          << "  (review it, then: orvanel-urdf unit-create <project> <this file>)\n";
    }
  }
  out << (report.ok() ? "[OK] twin consistent with the log" : "[FAIL] the twin disagrees with the machine") << "\n";
  out.flush();
  return report.ok() ? 0 : 1;
}

int cmd_twin_check(Args& args) { return run_twin_check(args, std::cout, std::cerr); }

}  // namespace vantorel::cli
