#pragma once
// The per-directory cache every learned network's inference shares: loaded
// networks are kept per model directory text (the two most recently used),
// and only loaded ones, so a directory without a checkpoint costs one
// file-status call per question and a checkpoint written later is seen.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "vantorel/ml/torch_plugin.h"
#include "vantorel/util/lru_cache.h"

namespace vantorel::ml {

template <typename Model>
using ModelCache = util::LruCache<std::string, std::shared_ptr<const Model>>;

// The network of `model_dir`: the cached one, else `load(api, checkpoint)`
// when <model_dir>/<file_name> is a regular file and the tensor plugin is
// there (the file is looked for first, so no checkpoint never loads the
// tensor library), else nullptr. `load` may give nullptr too; what it throws
// propagates and nothing is cached.
template <typename Model, typename Load>
std::shared_ptr<const Model> cached_model(ModelCache<Model>& cache, const std::filesystem::path& model_dir,
                                          const char* file_name, Load&& load) {
  const std::string key = model_dir.string();
  if (std::optional<std::shared_ptr<const Model>> hit = cache.get(key)) return *hit;
  const std::filesystem::path file = model_dir / file_name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
  const vt_torch_api* api = torch_plugin();
  if (api == nullptr) return nullptr;
  std::shared_ptr<const Model> loaded = load(*api, file);
  if (loaded) cache.put(key, loaded);
  return loaded;
}

}  // namespace vantorel::ml
