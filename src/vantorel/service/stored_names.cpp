/*
 * Cuts a client's file name to its last component, then keeps it whole or joins its suffix to the
 * caller's stem, throwing if a NUL would remain.
 */
#include "vantorel/service/stored_names.h"

#include <filesystem>

#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::service {

std::string stored_upload_name(std::string_view filename) {
  // Copying the view by length keeps an embedded NUL for the check below.
  const std::string name = util::pure_name(std::filesystem::path(std::string(filename)));
  // Such a name would make the target a directory, or cut the name short.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    throw UploadNameRefused(util::py_repr_str(filename) + " names no file an upload can be stored as.");
  }
  return name;
}

std::string pose_file_name(std::string_view stem, std::string_view filename) {
  // Only the suffix is kept and checked, so a NUL earlier in the name is dropped, not refused.
  const std::string suffix = util::path_suffix(util::pure_name(std::filesystem::path(std::string(filename))));
  if (suffix.find('\0') != std::string::npos) {
    throw UploadNameRefused(util::py_repr_str(filename) + " names no file an upload can be stored as.");
  }
  return std::string(stem) + suffix;
}

}  // namespace vantorel::service
