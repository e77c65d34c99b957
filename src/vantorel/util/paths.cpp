#include "vantorel/util/paths.h"

#include <stdexcept>
#include <string>

namespace vantorel::util {

namespace fs = std::filesystem;

fs::path contained_path(const fs::path& root, std::string_view name) {
  const auto refuse = [&] {
    return std::invalid_argument("'" + std::string(name) + "' would be written outside '" + root.string() + "'");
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

}  // namespace vantorel::util
