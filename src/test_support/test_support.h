#pragma once
// Shared helpers for the unit tests: temporary directories, environment
// guards, and where the optional sample data lives.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::test_support {

// A fresh directory under the system temp dir, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `text` to `relative` (parents created) and returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// Sets or unsets one environment variable for a scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Changes the working directory for a scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

// The libraries an ELF file loads, by their DT_NEEDED names (readelf's
// answer; empty when it gives none).
std::vector<std::string> needed_libraries(const std::filesystem::path& elf);

// The message of what `call` throws, or "" when it returns.
std::string error_of(const std::function<void()>& call);

// The project's source directory.
std::filesystem::path source_dir();

// The shared sample data directory beside the checkout (holding robots/), or
// the one VANTOREL_SHARED_DATA names when it is set and not empty; nullopt
// when it is absent, and tests that need it skip.
std::optional<std::filesystem::path> shared_data_dir();

}  // namespace vantorel::test_support

// Skips the current test when the shared sample data is absent.
#define VANTOREL_REQUIRE_SHARED_DATA(var)                                         \
  const auto var##_opt = ::vantorel::test_support::shared_data_dir();             \
  if (!var##_opt) GTEST_SKIP() << "shared sample data is not present";           \
  const std::filesystem::path var = *var##_opt
