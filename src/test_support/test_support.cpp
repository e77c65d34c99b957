/*
 * Gives tests guards that undo their effects, along with helpers for finding data, reading a
 * binary's dependencies and capturing errors. The guards save the old state on construction and
 * restore it on destruction, so nested ones unwind in reverse. Environment and working directory
 * belong to the whole process, so other threads see the changes too.
 */
#include "test_support/test_support.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <unistd.h>

#include "vantorel/util/env.h"

namespace vantorel::test_support {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("vantorel-test-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(rd()));
    // False means the name already exists, so another is tried; other failures throw. The
    // canonical path has symlinks resolved.
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::filesystem::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& text) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << text;
  return full;
}

// The old value is read before the body changes it; an empty `value` unsets the variable.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(util::get_env(name_)) {
  if (value) util::set_env(name_, *value);
  else util::unset_env(name_);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) util::set_env(name_, *previous_);
  else util::unset_env(name_);
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

std::filesystem::path source_dir() { return VANTOREL_SOURCE_DIR; }

std::optional<std::filesystem::path> shared_data_dir() {
  // A checkout elsewhere (a second worktree) names the data by the variable.
  const std::string configured = util::get_env_or("VANTOREL_SHARED_DATA", "");
  const auto dir = configured.empty() ? source_dir().parent_path() / "shared" / "data" : std::filesystem::path(configured);
  std::error_code ec;
  // A directory counts only if it contains `robots`; a missing one gives nullopt, not an
  // exception.
  if (std::filesystem::is_directory(dir / "robots", ec)) return dir;
  return std::nullopt;
}

std::vector<std::string> needed_libraries(const std::filesystem::path& elf) {
  std::vector<std::string> names;
  FILE* out = ::popen(("readelf -d '" + elf.string() + "' 2>/dev/null").c_str(), "r");
  if (out == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    const std::string text(line);
    const std::size_t open = text.find("Shared library: [");
    // 17 is the length of the searched text, so "Shared library: [libc.so.6]" yields "libc.so.6".
    if (open != std::string::npos) names.push_back(text.substr(open + 17, text.find(']', open) - open - 17));
  }
  ::pclose(out);
  return names;
}

// An empty result means nothing was thrown; exceptions not derived from std::exception pass
// through.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace vantorel::test_support
