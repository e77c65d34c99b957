#pragma once
// The readers' file-name pieces (util/paths.h), and the one suffix test the
// STEP readers share.

#include <filesystem>
#include <string>

#include "vantorel/util/paths.h"

namespace vantorel::ingest::step {

using util::path_name;
using util::path_stem;
using util::path_suffix;

// The suffix in lower case is ".step" or ".stp".
inline bool has_step_suffix(const std::filesystem::path& path) {
  const std::string suffix = util::lower_suffix(path);
  return suffix == ".step" || suffix == ".stp";
}

}  // namespace vantorel::ingest::step
