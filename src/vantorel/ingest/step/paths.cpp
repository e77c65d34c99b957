/*
 * Splits the last component of a path into stem and suffix, and tests for the STEP suffixes
 * regardless of case.
 */
#include "vantorel/ingest/step/paths.h"

#include "vantorel/util/pytext.h"

namespace vantorel::ingest::step {

std::string path_name(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // A trailing separator names the directory itself, as a path object would.
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.filename().string();
}

std::string path_suffix(const std::filesystem::path& path) {
  const std::string name = path_name(path);
  const std::size_t dot = name.rfind('.');
  // A dot at either end of the name starts no suffix: ".step" and "part." both give "", while
  // "a.b.stp" gives ".stp".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

std::string path_stem(const std::filesystem::path& path) {
  const std::string name = path_name(path);
  return name.substr(0, name.size() - path_suffix(path).size());
}

bool has_step_suffix(const std::filesystem::path& path) {
  const std::string suffix = util::ascii_lower(path_suffix(path));
  return suffix == ".step" || suffix == ".stp";
}

}  // namespace vantorel::ingest::step
