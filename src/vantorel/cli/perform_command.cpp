#include "vantorel/cli/perform_command.h"

#include <algorithm>
#include <iostream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "vantorel/cli/handlers.h"
#include "vantorel/export/humanoid/base.h"
#include "vantorel/export/humanoid/gazebo.h"
#include "vantorel/export/humanoid/motion.h"

namespace vantorel::cli {

namespace {

// "wave, squat, walk".
std::string comma_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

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
  // The package's player falls back to its own default on a motion it does
  // not hold, so a run line naming one would promise what never plays.
  const std::vector<std::string> known = exporters::known_motions();
  if (std::find(known.begin(), known.end(), request.options.default_motion) == known.end()) {
    throw std::invalid_argument("unknown motion '" + request.options.default_motion + "': the package holds " +
                                comma_list(known));
  }
  // A package named so would be written and then refused by every build.
  exporters::check_performance_package_name(
      exporters::performance_robot_name(request.export_dir, request.robot_name, request.options));
  const exporters::PerformancePackage package =
      exporters::generate_performance_package(request.export_dir, request.out_dir, request.robot_name, request.options);
  out << "[perform] wrote " << package.package_name << " (" << package.joints.size() << " joints) -> "
      << package.path.string() << "\n";
  out << "[perform] motions: " << comma_list(package.motions) << "\n";
  // The motions drive humanoid joints by name; a robot without them would
  // only stand there, which is said rather than left to be found in Gazebo.
  if (exporters::joints_the_motions_drive(package.joints).empty()) {
    const bool rail = !package.joints.empty() && package.joints.back() == exporters::WALK_RAIL_JOINT;
    out << "[perform] warning: no motion drives a joint of this robot: none of its "
        << package.joints.size() - (rail ? 1 : 0)
        << " movable joint(s) carries a humanoid joint's name (j_left_knee, j_right_elbow, ...), so the package only "
           "stands it still; convert a humanoid with --class humanoid\n";
  }
  out << "[perform] run: ros2 launch " << package.package_name
      << " perform.launch.py motion:=" << request.options.default_motion << "\n"
      << std::flush;
  return 0;
}

int cmd_perform(Args& args) { return run_perform(args, std::cout); }

}  // namespace vantorel::cli
