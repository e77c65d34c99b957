#include "vantorel/util/paths.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::util {

std::optional<std::string> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::optional<std::string> real = real_path(path);
  const std::optional<std::string> real_root = real_path(root);
  return real && real_root && real_path_inside(*real, *real_root);
}

bool real_path_inside(const std::string& real, const std::string& real_root) {
  const std::string prefix = real_root == "/" ? "/" : real_root + "/";
  return real.size() > prefix.size() && real.starts_with(prefix);
}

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


namespace fs = std::filesystem;

fs::path contained_path(const fs::path& root, std::string_view name) {
  const auto refuse = [&] {
    return std::invalid_argument("'" + clip_quoted(name) + "' would be written outside '" + root.string() + "'");
  };
  if (name.empty() || name.find('\0') != std::string_view::npos) throw refuse();
  const fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) throw refuse();
  // Walk the components: the depth below root must never drop to zero or
  // below, and the last component must name something (not "." or "..").
  int depth = 0;
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    if (text == "..") {
      if (--depth < 0) throw refuse();
    } else if (!text.empty() && text != ".") {
      ++depth;
    }
  }
  if (depth <= 0) throw refuse();
  const std::string last = relative.lexically_normal().filename().string();
  if (last.empty() || last == "." || last == "..") throw refuse();
  return root / relative;
}

std::string pure_path_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string out = text.starts_with("/") ? "/" : "";
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t slash = std::min(text.find('/', pos), text.size());
    const std::string_view part = std::string_view(text).substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    pos = slash + 1;
  }
  return out.empty() ? "." : out;
}

std::string pure_parent_text(const std::filesystem::path& path) {
  const std::string text = pure_path_text(path);
  if (text == "/" || text == ".") return text;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return text.substr(0, slash);
}

std::string pure_name(const std::filesystem::path& path) {
  const std::string text = pure_path_text(path);
  if (text == "/" || text == ".") return "";
  return text.substr(text.rfind('/') + 1);
}

bool path_order_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    const int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
  }
  return ia == a.end() && ib != b.end();
}

}  // namespace vantorel::util
