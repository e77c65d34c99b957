#include "vantorel/ml/model_dir.h"

#include <system_error>

#include "vantorel/util/env.h"
#include "vantorel/util/package_data.h"

namespace vantorel::ml {

std::filesystem::path resolve_model_dir(const std::optional<std::string>& variable, bool local_dir_exists,
                                        const std::filesystem::path& shipped) {
  if (variable) return variable->empty() ? std::filesystem::path(".") : std::filesystem::path(*variable);
  return local_dir_exists ? std::filesystem::path(kLocalModelDir) : shipped;
}

const std::filesystem::path& default_model_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    return resolve_model_dir(util::get_env("VANTOREL_MODEL_DIR"), std::filesystem::is_directory(kLocalModelDir, ec),
                             util::package_data_path("models"));
  }();
  return dir;
}

}  // namespace vantorel::ml
