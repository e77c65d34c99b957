#pragma once
// What a generated ROS 2 package's launch scripts need, against what its
// manifest declares: every package a script imports a module of, starts a
// node from or looks up a share folder of must be a dependency, or the
// package fails on a machine that installs it by its manifest.

#include <filesystem>
#include <set>
#include <string>

namespace vantorel::test_support {

// The packages the scripts in `package_dir`/launch name: the top-level
// module of every "import"/"from" line (the standard library's os and sys
// left out), every package='...' and every
// get_package_share_directory('...'), the package's own name left out.
std::set<std::string> launch_dependencies(const std::filesystem::path& package_dir);

// The <depend>, <exec_depend> and <build_depend> names of the package's
// package.xml.
std::set<std::string> manifest_dependencies(const std::filesystem::path& package_dir);

}  // namespace vantorel::test_support
