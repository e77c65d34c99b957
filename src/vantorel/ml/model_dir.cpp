#include "vantorel/ml/model_dir.h"

#include "vantorel/util/env.h"

namespace vantorel::ml {

const std::filesystem::path& default_model_dir() {
  static const std::filesystem::path dir = [] {
    const auto value = util::get_env("VANTOREL_MODEL_DIR");
    if (!value) return std::filesystem::path("out/corpus/models");
    return value->empty() ? std::filesystem::path(".") : std::filesystem::path(*value);
  }();
  return dir;
}

}  // namespace vantorel::ml
