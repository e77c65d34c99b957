/*
 * Collects two sets of package names, one matched by regular expression in the text of the launch
 * scripts and one read from the manifest's XML, so that a caller can compare them.
 */
#include "test_support/launch_dependencies.h"

#include "vantorel/util/files.h"
#include "vantorel/util/regex.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::test_support {

namespace fs = std::filesystem;

std::set<std::string> launch_dependencies(const fs::path& package_dir) {
  // Multiline mode lets ^ match at each line start. The capture stops at the first dot, so "from
  // launch_ros.actions import Node" gives launch_ros.
  static const util::Regex imported(R"(^\s*(?:from|import)\s+([A-Za-z_][A-Za-z0-9_]*))", util::Regex::kMultiline);
  static const util::Regex named(R"((?:package=|get_package_share_directory\()'([^']+)')");
  const std::string own = package_dir.filename().string();
  std::set<std::string> packages;
  std::error_code ec;
  // With the error code passed in, a launch folder that cannot be opened yields no entries, and so
  // an empty set instead of an exception.
  for (const auto& entry : fs::directory_iterator(package_dir / "launch", ec)) {
    if (entry.path().extension() != ".py") continue;
    const std::string text = util::read_text_file(entry.path());
    for (const auto& m : imported.find_all(text)) packages.insert(*m.group(1));
    for (const auto& m : named.find_all(text)) packages.insert(*m.group(1));
  }
  for (const char* left_out : {"os", "sys"}) packages.erase(left_out);
  packages.erase(own);
  return packages;
}

std::set<std::string> manifest_dependencies(const fs::path& package_dir) {
  const xml::Element manifest = xml::parse(util::read_text_file(package_dir / "package.xml"));
  std::set<std::string> names;
  for (const auto& child : manifest.children) {
    if (child.tag == "depend" || child.tag == "exec_depend" || child.tag == "build_depend") names.insert(child.text);
  }
  return names;
}

}  // namespace vantorel::test_support
