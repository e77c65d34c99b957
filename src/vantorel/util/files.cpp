#include "vantorel/util/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include "vantorel/util/json_read.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/utf8.h"

namespace vantorel::util {

namespace {
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  const int err = errno != 0 ? errno : EIO;
  throw std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}
}  // namespace

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot open for writing", path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) fail("cannot write", path);
}

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  // Process and call number: two writers of one path never share a
  // temporary file.
  static std::atomic<unsigned> calls{0};
  return path.string() + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(calls.fetch_add(1));
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = temp_path_beside(path);
  try {
    write_text_file(temp, bytes);
    std::filesystem::rename(temp, path);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw;
  }
}

std::string read_text_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open for reading", path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read", path);
  return text;
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::string text;
  try {
    text = read_text_file(path);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json parsed = parse_json(text, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::vector<std::filesystem::path> tree_entries(const std::filesystem::path& root, const EnterFolder& enter) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  while (!ec && it != end) {
    found.push_back(it->path());
    std::error_code kind_ec;
    if (enter && it->is_directory(kind_ec) && !enter(it->path(), it.depth())) it.disable_recursion_pending();
    it.increment(ec);
    // An entry that vanished or a folder that cannot be read: go on with the next one.
    if (ec) ec.clear();
  }
  std::sort(found.begin(), found.end(), path_order_less);
  return found;
}

}  // namespace vantorel::util
