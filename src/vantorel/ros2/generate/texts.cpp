#include "vantorel/ros2/generate/texts.h"

#include "vantorel/export/escape.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/escape.h"

namespace vantorel::ros2::generate {

namespace fs = std::filesystem;

std::string package_manifest(std::string_view pkg, std::string_view description,
                             const std::vector<std::string>& exec_depends) {
  std::string out = "<?xml version=\"1.0\"?>\n<package format=\"3\">\n";
  out += "  <name>" + xml::escape_text(pkg) + "</name>\n";
  out += "  <version>0.0.1</version>\n";
  out += "  <description>" + xml::escape_text(description) + "</description>\n";
  out += "  <maintainer email=\"" + xml::escape_attribute(kMaintainerEmail) + "\">vantorel</maintainer>\n";
  out += "  <license>TODO</license>\n";
  out += "  <buildtool_depend>ament_cmake</buildtool_depend>\n";
  for (const std::string& dep : exec_depends) out += "  <exec_depend>" + xml::escape_text(dep) + "</exec_depend>\n";
  out += "  <export>\n    <build_type>ament_cmake</build_type>\n  </export>\n</package>\n";
  return out;
}

std::string package_cmakelists(std::string_view pkg, std::string_view install_dirs) {
  std::string out = "cmake_minimum_required(VERSION 3.8)\nproject(" + exporters::cmake_argument(pkg) +
                    ")\n\nfind_package(ament_cmake REQUIRED)\n\n";
  if (!install_dirs.empty()) {
    out += "install(\n  DIRECTORY " + std::string(install_dirs) +
           "\n  DESTINATION share/${PROJECT_NAME}\n)\n\n";
  }
  return out + "ament_package()\n";
}

fs::path inside(const fs::path& root, std::string_view name) { return util::contained_path(root, name); }

fs::path write_stack_package(const fs::path& src_root, const StackPackageFiles& files) {
  const fs::path root = inside(src_root, files.pkg);
  fs::create_directories(root / "config");
  fs::create_directories(root / "launch");
  write_file(root / "package.xml", package_manifest(files.pkg, files.description, files.exec_depends));
  write_file(root / "CMakeLists.txt", package_cmakelists(files.pkg, "config launch"));
  write_file(root / "config" / files.config_name, files.config_text);
  write_file(root / "launch" / files.launch_name, files.launch_text);
  return root;
}

void write_file(const fs::path& path, std::string_view text) { util::write_text_file(path, text); }

std::string py_literal(std::string_view text) { return "'" + exporters::python_str_body(text) + "'"; }

std::string py_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += py_literal(items[i]);
  }
  return out + "]";
}

namespace {

// A string inside a flow collection: single-quoted when it is a plain name,
// double-quoted (escaped) otherwise.
std::string flow_string(const std::string& text) {
  if (!text.empty() && exporters::yaml_scalar(text) == text) return "'" + text + "'";
  return exporters::yaml_quoted(text);
}

std::string flow_item(const Json& value) {
  if (value.is_string()) return flow_string(value.get<std::string>());
  return yaml_value(value);
}

}  // namespace

std::string yaml_value(const Json& value) {
  if (value.is_string()) return exporters::yaml_scalar(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return util::float_repr(value.get<double>());
  if (value.is_null()) return "null";
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) out += (i > 0 ? ", " : "") + flow_item(value[i]);
    return out + "]";
  }
  std::string out = "{";
  bool first = true;
  for (const auto& [key, item] : value.items()) {
    out += (first ? "" : ", ") + flow_string(key) + ": " + flow_item(item);
    first = false;
  }
  return out + "}";
}

}  // namespace vantorel::ros2::generate
