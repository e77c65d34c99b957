#include "vantorel/cli/doctor_commands.h"

#include <iostream>
#include <vector>

#include "vantorel/cli/handlers.h"
#include "vantorel/export/sim/drake.h"
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/utf8.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
namespace doctor = ros2::doctor;

doctor::DoctorOptions options_of(const Args& args) {
  doctor::DoctorOptions options;
  if (const auto dirs = args.optional_list("mesh_dir")) {
    for (const std::string& dir : *dirs) options.mesh_search_paths.emplace_back(dir);
  }
  options.run_sim_check = !args.flag("no_sim_check");
  if (args.has("distro")) options.distro = args.text("distro");
  if (args.has("sim")) options.sim = args.text("sim");
  return options;
}

// The report, or the status of a run that produced none: 1 with "error:
// <command> failed: ..." when the doctor raised, 2 with "error: <why>" when
// the input could not be taken.
std::optional<doctor::DoctorReport> doctor_run(const std::string& command, const std::string& input, const Args& args,
                                               const DoctorCommandServices& services, std::ostream& err, int& status) {
  doctor::DoctorReport report{.source = input};
  try {
    report = services.run_doctor(input, args.text("output"), options_of(args));
  } catch (const std::exception& e) {
    err << "error: " << command << " failed: " << e.what() << std::endl;
    status = 1;
    return std::nullopt;
  }
  if (report.xacro_error && !report.xacro_error->empty()) {
    err << "error: " << *report.xacro_error << std::endl;
    status = 2;
    return std::nullopt;
  }
  // Warnings are no findings: they go to standard error, the report's
  // lines and verdict stay as they are.
  for (const std::string& warning : report.warnings) err << warning << "\n";
  err.flush();
  return report;
}

// The fixed file's path with its last suffix dropped and the one then last
// replaced: r.fixed.urdf -> r<suffix>.
fs::path beside(const fs::path& fixed, const std::string& suffix) {
  return fixed.parent_path() / (fs::path(util::path_stem(fixed)).stem().string() + suffix);
}

// The screen's line. MuJoCo that ran and would not take the fixed file is no
// missing engine: its reason is printed as the finding it is.
void print_sim_line(const doctor::DoctorReport& report, std::ostream& out) {
  if (!report.sim_check) return;
  const Json& check = *report.sim_check;
  const bool available = check.value("available", false);
  const Json error = check.value("error", Json());
  const std::string reason = error.is_string() ? error.get<std::string>() : std::string();
  // An engine that ran out of memory did not refuse the file.
  constexpr std::string_view kRefusal = "MuJoCo: ";
  if (!available && reason.starts_with(kRefusal) && !reason.starts_with("MuJoCo: no memory")) {
    out << "  sim check: MuJoCo refused the file: " << util::clip_quoted(reason.substr(kRefusal.size()), 1000) << "\n";
    return;
  }
  out << "  sim check: " << check.value("engine", std::string()) << " available=" << (available ? "True" : "False");
  if (!available && !reason.empty()) out << " (" << util::clip_quoted(reason, 1000) << ")";
  // What the screen found is the point of running it: a joint it failed is
  // named here rather than left in the report file under an "available".
  const Json results = check.value("results", Json::array());
  std::vector<const Json*> failed;
  if (results.is_array()) {
    for (const Json& r : results) {
      if (r.is_object() && r.value("passed", true) == false) failed.push_back(&r);
    }
  }
  if (!failed.empty()) out << ", " << failed.size() << " of " << results.size() << " joint(s) failed";
  out << "\n";
  for (const Json* r : failed) {
    out << "    [sim] " << r->value("joint_name", std::string()) << " (" << r->value("kind", std::string())
        << "): " << util::clip_quoted(r->value("reason", std::string()), 1000) << "\n";
  }
}

}  // namespace

const DoctorCommandServices& default_doctor_command_services() {
  static const DoctorCommandServices services{
      [](const fs::path& urdf, const fs::path& out_dir, const doctor::DoctorOptions& options) {
        return doctor::run_doctor(urdf, out_dir, options);
      },
      [] { return exporters::mjcf_available(); },
      [](const fs::path& urdf, const fs::path& mjcf) { return exporters::export_mjcf(urdf, mjcf); },
      [](const fs::path& urdf, const fs::path& dmd, const std::string& robot_name) {
        return exporters::export_drake(urdf, dmd, {.robot_name = robot_name});
      },
  };
  return services;
}

void print_doctor_lines(const doctor::DoctorReport& report, std::ostream& out) {
  for (const doctor::Finding& f : report.findings) {
    out << "    [" << f.severity << "] " << f.category << "/" << f.code << " (" << f.target.value_or("None")
        << "): " << f.message << "\n";
  }
  for (const doctor::RepairAction& r : report.repairs) {
    out << "    [" << (r.applied ? "applied" : "proposed") << "] " << r.action << " (" << r.target << "): " << r.detail
        << "\n";
  }
}

int run_doctor_command(const Args& args, const DoctorCommandServices& services, std::ostream& out, std::ostream& err) {
  int status = 0;
  const auto report = doctor_run("doctor", args.text("urdf"), args, services, err, status);
  if (!report) return status;
  // A file that still holds a fault no repair resolved (a kinematic fault,
  // a non-finite or absurd number) is written for review, not fixed.
  if (report->ok()) {
    out << "[OK] fixed URDF: " << util::pure_path_text(*report->fixed_urdf_path) << "\n";
  } else {
    out << "[ERROR] URDF written with faults no repair resolved (see below), not fixed: "
        << util::pure_path_text(*report->fixed_urdf_path) << "\n";
  }
  out << "  " << report->summary() << "\n";
  print_doctor_lines(*report, out);
  print_sim_line(*report, out);
  out.flush();
  return report->ok() ? 0 : 3;
}

int run_import_command(const Args& args, const DoctorCommandServices& services, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::string input = args.text("input");
  const auto report = doctor_run("import", input, args, services, err, status);
  if (!report) return status;
  const fs::path fixed = *report->fixed_urdf_path;
  out << (report->ok() ? "[OK]" : "[FAIL]") << " Imported '" << input << "'"
      << (report->ok() ? "" : " (the fixed URDF is not usable as it stands: see the errors below)") << "\n";
  out << "  doctor: " << report->summary() << "\n";
  out << "  fixed URDF: " << util::pure_path_text(fixed) << "\n";
  print_doctor_lines(*report, out);
  std::vector<std::string> produced = {"urdf (" + util::path_name(fixed) + ")"};
  if (!args.flag("no_formats")) {
    // Neither simulator is handed a file no URDF reader takes: what they
    // wrote from it would only fail where it is loaded.
    const ros2::doctor::Finding* none = ros2::doctor::no_robot_finding(report->findings);
    if (none != nullptr) {
      out << "  mjcf:  skipped (" << none->message << ")\n";
    } else if (report->mujoco_refusal) {
      out << "  mjcf:  skipped (" << *report->mujoco_refusal << ")\n";
    } else if (services.mjcf_available()) {
      try {
        produced.push_back("mjcf (" + util::path_name(services.export_mjcf(fixed, beside(fixed, ".mjcf.xml"))) + ")");
      } catch (const std::exception& e) {
        out << "  mjcf:  skipped (" << e.what() << ")\n";
      }
    } else {
      out << "  mjcf:  skipped (install 'mujoco' to enable MJCF export)\n";
    }
    if (none != nullptr) {
      out << "  drake: skipped (" << none->message << ")\n";
    } else {
      try {
        produced.push_back(
            "drake (" +
            util::path_name(services.export_drake(fixed, beside(fixed, ".dmd.yaml"), report->robot_name)) + ")");
      } catch (const std::exception& e) {
        out << "  drake: skipped (" << e.what() << ")\n";
      }
    }
  }
  out << "  formats: ";
  for (std::size_t i = 0; i < produced.size(); ++i) out << (i > 0 ? ", " : "") << produced[i];
  out << "\n";
  print_sim_line(*report, out);
  out.flush();
  return report->ok() ? 0 : 3;
}

int cmd_doctor(Args& args) { return run_doctor_command(args, default_doctor_command_services(), std::cout, std::cerr); }

int cmd_import(Args& args) { return run_import_command(args, default_doctor_command_services(), std::cout, std::cerr); }

}  // namespace vantorel::cli
