/*
 * Chooses the checkpoint folder from an environment variable or the package data; the rule takes
 * its inputs as arguments, apart from the one-time lookup that supplies them.
 */
#include "vantorel/ml/model_dir.h"

#include "vantorel/util/env.h"
#include "vantorel/util/package_data.h"

namespace vantorel::ml {

std::filesystem::path resolve_model_dir(const std::optional<std::string>& variable,
                                        const std::filesystem::path& shipped) {
  if (variable) return variable->empty() ? std::filesystem::path(".") : std::filesystem::path(*variable);
  return shipped;
}

const std::filesystem::path& default_model_dir() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const std::filesystem::path dir =
      resolve_model_dir(util::get_env("VANTOREL_MODEL_DIR"), util::package_data_path("models"));
  return dir;
}

}  // namespace vantorel::ml
