#include "vantorel/dotenv.h"

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::dotenv {
namespace {

std::atomic<bool> g_loaded{false};
std::mutex g_load_mutex;
// What the loads set, by name (guarded by g_load_mutex).
std::map<std::string, std::string> g_set_by_file;

bool starts_with_export(std::string_view line) {
  static constexpr std::string_view kPrefix = "export ";
  if (line.size() < kPrefix.size()) return false;
  return util::ascii_lower(line.substr(0, kPrefix.size())) == kPrefix;
}

void load_from_cwd(bool override) {
  const auto file = find_dotenv();
  if (!file) return;
  std::string text;
  try {
    text = util::read_text_file(*file);
  } catch (const std::filesystem::filesystem_error&) {
    return;
  }
  if (!util::is_valid_utf8(text)) return;
  for (const auto& [key, value] : parse(text)) {
    if (override || !util::get_env(key)) {
      util::set_env(key, value, /*overwrite=*/true);
      g_set_by_file[key] = value;
    }
  }
}

}  // namespace

Settings parse(std::string_view text) {
  Settings out;
  for (std::string_view raw : util::py_splitlines(text)) {
    std::string_view line = util::py_strip(raw);
    if (line.empty() || line.front() == '#') continue;
    if (starts_with_export(line)) line = util::py_lstrip(line.substr(7));
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(util::py_strip(line.substr(0, eq)));
    std::string_view value = util::py_strip(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '\'' || value.front() == '"')) {
      value = value.substr(1, value.size() - 2);
    }
    if (key.empty()) continue;
    bool replaced = false;
    for (auto& entry : out) {
      if (entry.first == key) {
        entry.second = std::string(value);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(key, std::string(value));
  }
  return out;
}

std::optional<std::filesystem::path> find_dotenv(const std::optional<std::filesystem::path>& start) {
  namespace fs = std::filesystem;
  fs::path dir = start ? fs::weakly_canonical(fs::absolute(*start)) : fs::weakly_canonical(fs::current_path());
  while (true) {
    const fs::path candidate = dir / ".env";
    std::error_code ec;
    // is_regular_file follows links; a missing entry, a non-directory on the
    // way or a link loop simply fails the test.
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
        ec != std::errc::too_many_symbolic_link_levels) {
      throw fs::filesystem_error("cannot test .env candidate", candidate, ec);
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

void load_dotenv(bool override) {
  if (g_loaded.load(std::memory_order_acquire) && !override) return;
  std::lock_guard lock(g_load_mutex);
  if (g_loaded.load(std::memory_order_relaxed) && !override) return;
  try {
    load_from_cwd(override);
  } catch (...) {
    // A failed load is silent by design; what was set before the failure stays.
  }
  g_loaded.store(true, std::memory_order_release);
}

std::optional<std::string> get_real_env(const std::string& name) {
  std::lock_guard lock(g_load_mutex);
  auto value = util::get_env(name);
  const auto it = g_set_by_file.find(name);
  if (value && it != g_set_by_file.end() && it->second == *value) return std::nullopt;
  return value;
}

void reset_loaded_for_testing() {
  std::lock_guard lock(g_load_mutex);
  g_loaded.store(false, std::memory_order_release);
}

}  // namespace vantorel::dotenv
