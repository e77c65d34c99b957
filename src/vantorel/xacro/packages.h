#pragma once
// How `$(find pkg)` finds a package folder, per expansion and never through
// the environment of the moment: the caller's map of package names to
// folders first, then the folders below the caller's search paths that hold
// a package.xml whose <name> is the package (ROS_PACKAGE_PATH's crawl: a
// package's own folder is not searched for further packages, hidden folders
// are passed over, first path and path order win), then the ROS 2 ament
// index of AMENT_PREFIX_PATH (util/ament_index.h).

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantorel::xacro {

class PackageResolver {
 public:
  PackageResolver() = default;
  PackageResolver(std::map<std::string, std::filesystem::path> packages,
                  std::vector<std::filesystem::path> search_paths, bool ament_index = true);

  // The folder of package `name`, or nullopt.
  std::optional<std::filesystem::path> find(const std::string& name) const;

  const std::vector<std::filesystem::path>& search_paths() const { return search_paths_; }

  // Whether `name` is in the caller's map (a package the caller vouches
  // for, as against one found below the search paths).
  bool given(const std::string& name) const { return packages_.contains(name); }

  // This resolver with `packages` as the caller's map, sharing its scan.
  PackageResolver with_packages(std::map<std::string, std::filesystem::path> packages) const;

 private:
  struct Scan;
  std::map<std::string, std::filesystem::path> packages_;
  std::vector<std::filesystem::path> search_paths_;
  bool ament_index_ = true;
  // The packages below the search paths, walked once on the first lookup
  // that needs them and shared by copies of this resolver.
  std::shared_ptr<Scan> scan_;
};

// The <name> of the package.xml in `folder` (white space trimmed), or nullopt
// when there is none or it does not parse.
std::optional<std::string> package_name(const std::filesystem::path& folder);

// The packages the package.xml in `folder` depends on: the text of every
// <depend>, <build_depend>, <exec_depend>, <run_depend>, <test_depend>, ...
// (any tag ending in "depend"), white space trimmed; none when there is no
// manifest or it does not parse.
std::set<std::string> declared_dependencies(const std::filesystem::path& folder);

// The nearest folder at or above `start` that holds a package.xml, or
// nullopt (at most eight levels up).
std::optional<std::filesystem::path> enclosing_package(const std::filesystem::path& start);

}  // namespace vantorel::xacro
