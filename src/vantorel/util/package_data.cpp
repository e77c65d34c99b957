/*
 * Locates the data folder and run-time modules from the place of the loaded library, and reads
 * files with errors that name the path. The library's file yields its directory, which yields the
 * default data folder; both are computed once and kept. The environment override is looked up
 * afresh on each call and wins over that default.
 */
#include "vantorel/util/package_data.h"

#include <dlfcn.h>

#include <atomic>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::util {

// Found once: dladdr searches the whole symbol table of so large a library.
const std::optional<std::filesystem::path>& library_file() {
  static const std::optional<std::filesystem::path> file = []() -> std::optional<std::filesystem::path> {
    Dl_info info{};
    // The function's own address serves as the probe: dladdr names the loaded object containing
    // it, and returns 0 on failure.
    if (dladdr(reinterpret_cast<const void*>(&library_file), &info) != 0 && info.dli_fname != nullptr) {
      return std::filesystem::path(info.dli_fname);
    }
    return std::nullopt;
  }();
  return file;
}

// The data folder is found wherever the library is built, installed or
// bundled with the Python module, whatever the working directory.
std::filesystem::path library_dir() {
  static const std::filesystem::path dir = []() -> std::filesystem::path {
    const std::optional<std::filesystem::path>& file = library_file();
    if (!file) return {};
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(*file, ec);
    // Symbolic links are resolved first, so the folder is the one holding the real file; if that
    // fails, the loader's name is used.
    return (ec ? *file : canonical).parent_path();
  }();
  return dir;
}

ModuleEntry open_module_entry(const std::filesystem::path& path, const char* symbol) {
  // An empty or bare name stops here, because dlopen would search the loader's paths for a name
  // without a slash.
  if (!path.is_absolute()) return {nullptr, "its folder is unknown"};
  // RTLD_NOW makes unresolved symbols fail here, not at a later call; RTLD_LOCAL keeps the
  // module's symbols from libraries loaded afterwards.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* why = ::dlerror();
    return {nullptr, why != nullptr ? why : "unknown error"};
  }
  void* entry = ::dlsym(module, symbol);
  if (entry == nullptr) return {nullptr, path.filename().string() + " has no entry " + symbol};
  return {entry, ""};
}

std::filesystem::path package_data_dir() {
  if (const auto dir = get_env("VANTOREL_DATA_DIR"); dir && !dir->empty()) {
    say_data_dir_warning_once(std::cerr);
    return *dir;
  }
  static const std::filesystem::path beside_library = library_dir() / kPackageDataFolder;
  return beside_library;
}

std::optional<std::string> data_dir_warning() {
  const auto dir = get_env("VANTOREL_DATA_DIR");
  if (!dir || dir->empty()) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_directory(*dir, ec)) return std::nullopt;
  return "warning: VANTOREL_DATA_DIR names no folder (" + *dir +
         "): the package data tables (priors, catalogues, materials) are not read";
}

void say_data_dir_warning_once(std::ostream& out) {
  static std::atomic<bool> said{false};
  if (said.load()) return;
  const std::optional<std::string> warning = data_dir_warning();
  // The flag is set only when there is a warning, so a call under a good override does not use it
  // up. Of several threads arriving together, exchange lets one print.
  if (!warning || said.exchange(true)) return;
  out << *warning << std::endl;
}

std::filesystem::path package_data_path(std::string_view relative) {
  // `relative` must not be absolute: the path operator would then drop the data folder.
  return package_data_dir() / std::filesystem::path(relative);
}

std::string read_file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code, a failed lookup counts as no directory, and the read below reports it.
  if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("Is a directory: '" + path.string() + "'");
  try {
    return read_text_file(path);
  } catch (const std::filesystem::filesystem_error& error) {
    if (error.code() == std::errc::invalid_argument) {
      throw std::runtime_error("Not a regular file: '" + path.string() + "'");
    }
    throw std::runtime_error("No such file or directory: '" + path.string() + "'");
  }
}

}  // namespace vantorel::util
