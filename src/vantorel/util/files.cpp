#include "vantorel/util/files.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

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

std::string read_text_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open for reading", path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read", path);
  return text;
}

}  // namespace vantorel::util
