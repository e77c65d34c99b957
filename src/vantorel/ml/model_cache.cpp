/*
 * Reduces a path to the identity of the regular file behind it, so that the cache can tell by
 * comparison when a checkpoint was replaced.
 */
#include "vantorel/ml/model_cache.h"

#include <sys/stat.h>

namespace vantorel::ml {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a linked checkpoint is stamped with its target's inode.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace vantorel::ml
