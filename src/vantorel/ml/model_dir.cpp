#include "vantorel/ml/model_dir.h"

#include <system_error>

#include "vantorel/util/env.h"
#include "vantorel/util/package_data.h"

namespace vantorel::ml {

std::filesystem::path choose_model_dir(const std::optional<std::string>& env_value,
                                       const std::filesystem::path& local_dir,
                                       const std::filesystem::path& shipped_dir) {
  if (env_value) return env_value->empty() ? std::filesystem::path(".") : std::filesystem::path(*env_value);
  std::error_code ec;
  return std::filesystem::is_directory(local_dir, ec) ? local_dir : shipped_dir;
}

const std::filesystem::path& default_model_dir() {
  static const std::filesystem::path dir =
      choose_model_dir(util::get_env("VANTOREL_MODEL_DIR"), LOCAL_MODEL_DIR, util::package_data_path("models"));
  return dir;
}

}  // namespace vantorel::ml
