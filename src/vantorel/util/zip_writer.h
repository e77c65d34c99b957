#pragma once
// A ZIP archive written in one go from files on disk: members are listed
// first, then close() reads and deflates the files on the shared pool (a
// bounded batch at a time, so memory stays near the batch's size) and
// writes every member in the order listed. The archive is the same bytes
// whatever the number of threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vantorel::util {

class ZipWriter {
 public:
  // Creates (or truncates) the archive at `path`; members are deflated at
  // zlib's `level` (0-9). Throws std::runtime_error when it cannot be made.
  explicit ZipWriter(const std::filesystem::path& path, int level = 6);
  // Discards the archive unless close() succeeded.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A member holding the bytes of `file` at close(), named `name` (UTF-8),
  // its time `mtime` (seconds since the epoch) when given, else the file's
  // modification time. Throws std::runtime_error "cannot add <name>: ..."
  // for a name the archive refuses.
  void add_file(const std::filesystem::path& file, const std::string& name,
                std::optional<std::int64_t> mtime = std::nullopt);
  // A folder member "name" (a trailing "/" is added by the archive), its time
  // `mtime` when given, else now.
  void add_dir(const std::string& name, std::optional<std::int64_t> mtime = std::nullopt);
  // Reads, deflates and writes every member. Throws std::runtime_error
  // naming the file that cannot be read, or the archive that cannot be
  // written; the archive is then discarded.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::util
