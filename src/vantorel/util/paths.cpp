#include "vantorel/util/paths.h"

#include "vantorel/util/unicase.h"

namespace vantorel::util {

std::string path_name(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // A trailing separator names the directory itself, as a path object would.
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.filename().string();
}

std::string path_suffix(const std::filesystem::path& path) {
  const std::string name = path_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

std::string path_stem(const std::filesystem::path& path) {
  const std::string name = path_name(path);
  return name.substr(0, name.size() - path_suffix(path).size());
}

std::string lower_suffix(const std::filesystem::path& path) { return py_lower(path_suffix(path)); }

}  // namespace vantorel::util
