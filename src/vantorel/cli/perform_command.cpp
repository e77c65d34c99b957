#include "vantorel/cli/perform_command.h"

#include <iostream>
#include <numbers>
#include <stdexcept>
#include <system_error>

#include "vantorel/cli/handlers.h"

namespace vantorel::cli {

PerformRequest perform_request(const Args& args) {
  PerformRequest request{args.text("export_dir"), args.text("output"), args.optional_text("name").value_or(""), {}};
  const bool walk = args.flag("walk");
  const std::string& motion = args.text("motion");
  request.options.default_motion = walk && motion == "wave" ? "walk" : motion;
  request.options.pin_base = !args.flag("no_pin");
  request.options.driver = args.text("driver");
  request.options.walk = walk;
  request.options.face_yaw = args.flag("reverse") ? std::numbers::pi : 0.0;
  return request;
}

int run_perform(const Args& args, std::ostream& out) {
  const PerformRequest request = perform_request(args);
  // A folder that is not there is said as the user named it, with what to
  // give instead, not as a file-system error.
  std::error_code ec;
  if (!std::filesystem::is_directory(request.export_dir, ec)) {
    throw std::invalid_argument("no export folder '" + request.export_dir.string() +
                                "': give the folder a conversion wrote (orvanel-urdf convert <cad> -o <folder>)");
  }
  const exporters::PerformancePackage package =
      exporters::generate_performance_package(request.export_dir, request.out_dir, request.robot_name, request.options);
  std::string motions;
  for (const std::string& motion : package.motions) motions += (motions.empty() ? "" : ", ") + motion;
  out << "[perform] wrote " << package.package_name << " (" << package.joints.size() << " joints) -> "
      << package.path.string() << "\n";
  out << "[perform] motions: " << motions << "\n";
  out << "[perform] run: ros2 launch " << package.package_name
      << " perform.launch.py motion:=" << request.options.default_motion << "\n"
      << std::flush;
  return 0;
}

int cmd_perform(Args& args) { return run_perform(args, std::cout); }

}  // namespace vantorel::cli
