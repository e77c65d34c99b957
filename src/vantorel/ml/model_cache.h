#pragma once
// The per-directory cache every learned network's inference shares: loaded
// networks are kept per model directory text (the two most recently used),
// and only loaded ones, each with the stamp of the checkpoint it came from,
// so a directory without a checkpoint costs one file-status call per
// question, and a checkpoint written later or replaced (a promotion renames
// a new file into place) is loaded anew.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "vantorel/util/lru_cache.h"

namespace vantorel::ml {

// Which file a path named when it was read: a file renamed into place has a
// new inode even when its size and time match.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path`; nullopt when there is none.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

template <typename Model>
struct StampedModel {
  FileStamp stamp;
  std::shared_ptr<const Model> model;
};

template <typename Model>
using ModelCache = util::LruCache<std::string, StampedModel<Model>>;

// The network of `model_dir`: the cached one while <model_dir>/<file_name>
// is the file it was loaded from, else `load(checkpoint)` when that is a
// regular file, else nullptr. `load` may give nullptr too; what it throws
// propagates and nothing is cached.
template <typename Model, typename Load>
std::shared_ptr<const Model> cached_model(ModelCache<Model>& cache, const std::filesystem::path& model_dir,
                                          const char* file_name, Load&& load) {
  const std::filesystem::path file = model_dir / file_name;
  const std::optional<FileStamp> stamp = file_stamp(file);
  if (!stamp) return nullptr;
  const std::string key = model_dir.string();
  if (std::optional<StampedModel<Model>> hit = cache.get(key); hit && hit->stamp == *stamp) return hit->model;
  std::shared_ptr<const Model> loaded = load(file);
  if (loaded) cache.put(key, {*stamp, loaded});
  return loaded;
}

}  // namespace vantorel::ml
