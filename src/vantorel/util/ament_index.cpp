#include "vantorel/util/ament_index.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

#include "vantorel/util/env.h"
#include "vantorel/util/paths.h"

namespace vantorel::util {

namespace fs = std::filesystem;

std::optional<fs::path> ament_package_share(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  const std::optional<std::string> prefixes = get_env("AMENT_PREFIX_PATH");
  if (!prefixes) return std::nullopt;
  std::size_t start = 0;
  while (start <= prefixes->size()) {
    const std::size_t colon = std::min(prefixes->find(':', start), prefixes->size());
    const fs::path prefix = prefixes->substr(start, colon - start);
    start = colon + 1;
    if (prefix.empty()) continue;
    try {
      const fs::path marker = contained_path(prefix / "share" / "ament_index" / "resource_index" / "packages", name);
      std::error_code ec;
      if (fs::exists(marker, ec)) return contained_path(prefix / "share", name);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vantorel::util
