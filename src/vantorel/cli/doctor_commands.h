#pragma once
// The doctor and import subcommands: both run the URDF doctor on one
// description and print its report (finding lines, then repair lines, then
// the physics screen); import then exports the repaired URDF as MJCF
// (through MuJoCo) and Drake model directives beside it. Exit statuses: 0
// when the report is ok, 1 when the doctor raised an error, 2 when the input
// could not be read, expanded or parsed, 3 when the report is not ok.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "vantorel/cli/args.h"
#include "vantorel/ros2/doctor/doctor.h"

namespace vantorel::cli {

// What the two commands call; the defaults are the doctor and the exporters.
struct DoctorCommandServices {
  std::function<ros2::doctor::DoctorReport(const std::filesystem::path& urdf, const std::filesystem::path& out_dir,
                                           const ros2::doctor::DoctorOptions& options)>
      run_doctor;
  std::function<bool()> mjcf_available;
  std::function<std::filesystem::path(const std::filesystem::path& urdf, const std::filesystem::path& mjcf)> export_mjcf;
  std::function<std::filesystem::path(const std::filesystem::path& urdf, const std::filesystem::path& dmd,
                                      const std::string& robot_name)>
      export_drake;
};
const DoctorCommandServices& default_doctor_command_services();

// The finding, repair and screen lines both commands print, in report order.
void print_doctor_lines(const ros2::doctor::DoctorReport& report, std::ostream& out);

int run_doctor_command(const Args& args, const DoctorCommandServices& services, std::ostream& out, std::ostream& err);
int run_import_command(const Args& args, const DoctorCommandServices& services, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
