#include "vantorel/ros2/generate/generate.h"

#include "vantorel/errors.h"
#include "vantorel/export/ros2_package.h"
#include "vantorel/ros2/generate/texts.h"

namespace vantorel::ros2::generate {

namespace fs = std::filesystem;

namespace {

void generate_minimal_stub(const schema::StackPlan& plan, const fs::path& src_root) {
  std::vector<std::string> names = plan.packages;
  if (names.empty()) names.push_back(exporters::ros2_package_name(plan.robot_name));
  for (const std::string& name : names) {
    const fs::path dir = inside(src_root, name);
    fs::create_directories(dir);
    write_file(dir / "package.xml", skeleton_package_xml(name, plan.robot_name));
    write_file(dir / "CMakeLists.txt", skeleton_cmakelists(name));
  }
}

}  // namespace

std::string skeleton_package_xml(std::string_view pkg, std::string_view robot_name) {
  return package_manifest(pkg, "Auto-generated ROS 2 workspace package for " + std::string(robot_name) +
                                   " (vantorel ros2 workflow).",
                          {});
}

std::string skeleton_cmakelists(std::string_view pkg) { return package_cmakelists(pkg); }

Workspace generate_workspace(const schema::StackPlan& plan, const fs::path& out_dir, const WorkspaceInputs& inputs) {
  plan.validate();
  const bool full = inputs.urdf_path.has_value() && inputs.joints.has_value();
  if (full) {
    throw errors::NotAvailableError("the full workspace (a URDF with its joints) is not available in this build");
  }
  Workspace out;
  out.root = inside(out_dir, plan.robot_name + "_ws");
  const fs::path src_root = out.root / "src";
  fs::create_directories(src_root);
  generate_minimal_stub(plan, src_root);
  return out;
}

}  // namespace vantorel::ros2::generate
