/*
 * Keeps the process environment behind one reader/writer lock. Lookups and the snapshot in
 * environment_with take it shared; set_env and unset_env take it alone, after check_settable has
 * passed the name. get_env_or and env_positive_count lock only through get_env, so no function
 * takes the lock while already holding it, which a shared_mutex does not allow.
 */
#include "vantorel/util/env.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include <unistd.h>

namespace vantorel::util {
namespace {

std::shared_mutex& env_mutex() {
  // Built on first use, so a call made while other files' statics are initialised still finds a
  // working mutex.
  static std::shared_mutex mutex;
  return mutex;
}

void check_settable(const std::string& name, const std::string* value) {
  // A std::string can hold a NUL, but c_str() readers stop there: "A\0B" would set the variable
  // "A".
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    throw std::invalid_argument("illegal environment variable name");
  }
  if (value != nullptr && value->find('\0') != std::string::npos) {
    throw std::invalid_argument("embedded null byte in environment variable '" + name + "'");
  }
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  std::shared_lock lock(env_mutex());
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied while the lock is held: a later setenv may overwrite or move the text that getenv
  // points to.
  return std::string(value);
}

std::string get_env_or(const std::string& name, const std::string& fallback) {
  auto value = get_env(name);
  return value ? *value : fallback;
}

void set_env(const std::string& name, const std::string& value, bool overwrite) {
  check_settable(name, &value);
  std::unique_lock lock(env_mutex());
  if (::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) != 0) {
    throw std::invalid_argument("cannot set environment variable '" + name + "'");
  }
}

void unset_env(const std::string& name) {
  check_settable(name, nullptr);
  std::unique_lock lock(env_mutex());
  ::unsetenv(name.c_str());
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  // The last value given for a name wins, as when setting them in turn.
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& [name, value] : overrides) {
    check_settable(name, &value);
    auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == name; });
    if (same == wanted.end()) {
      wanted.emplace_back(name, value);
    } else {
      same->second = value;
    }
  }
  std::vector<std::string> entries;
  std::vector<char> placed(wanted.size(), 0);
  std::shared_lock lock(env_mutex());
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    // Names in `wanted` are unique by now, so at most one matches.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i].first != name) continue;
      text = name + "=" + wanted[i].second;
      placed[i] = 1;
    }
    entries.push_back(std::move(text));
  }
  // With A=1 and B=2 in the environment, the overrides B=3, C=4, C=5 give A=1, B=3, C=5.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!placed[i]) entries.push_back(wanted[i].first + "=" + wanted[i].second);
  }
  return entries;
}

std::uint64_t env_positive_count(const std::string& name, std::uint64_t fallback, std::uint64_t minimum) {
  const std::optional<std::string> text = get_env(name);
  if (!text || text->empty()) return fallback;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars takes no leading space or sign, stops at the first non-digit and reports overflow,
  // so " 5", "-1", "12x" and 2^64 all throw; so does "0" under a minimum of 1.
  if (error != std::errc() || end != text->data() + text->size() || value < minimum) {
    const char* what = minimum > 0 ? " must be a positive whole number, got '" : " must be a whole number, got '";
    throw std::invalid_argument(name + what + *text + "'");
  }
  return value;
}

}  // namespace vantorel::util
