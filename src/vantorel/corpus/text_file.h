#pragma once
// Whole-file text as the description readers take it: decoded as UTF-8 with
// every malformed byte sequence dropped (the document's own encoding
// declaration plays no part).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::corpus {

// A file that cannot be opened or read; what() reads like Python's OSError
// text ("[Errno 2] No such file or directory: 'a.urdf'").
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's bytes as they are. Throws ReadError; a directory fails with
// "Is a directory".
std::string read_file_bytes(const std::filesystem::path& path);

// The same decoded. Throws ReadError.
std::string read_text_dropping_invalid(const std::filesystem::path& path);

}  // namespace vantorel::corpus
