#pragma once
// The one way to read and write process environment variables. A reader and a
// writer never race: .env loading may set variables while worker threads read
// switches.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::util {

// The variable's value; nullopt when it is not set (set to "" is a value).
std::optional<std::string> get_env(const std::string& name);

// The variable's value, or `fallback` when it is not set.
std::string get_env_or(const std::string& name, const std::string& fallback);

// Sets the variable; with `overwrite` false an existing value is kept. Throws
// std::invalid_argument for a name or value that cannot be set (empty name,
// "=" in the name, a NUL byte).
void set_env(const std::string& name, const std::string& value, bool overwrite = true);

void unset_env(const std::string& name);

// The process environment as "NAME=value" entries in its own order, with
// every pair of `overrides` set (replacing the variable, or appended when it
// is not set). For starting a child process with a changed environment.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

// A count setting: the variable's value read as a whole number of at least
// `minimum` (0 or 1), or `fallback` when it is unset or empty. Throws
// std::invalid_argument "<name> must be a positive whole number, got
// '<text>'" (or "a whole number" for a minimum of 0) otherwise.
std::uint64_t env_positive_count(const std::string& name, std::uint64_t fallback, std::uint64_t minimum = 1);

}  // namespace vantorel::util

// The module at large (its place in the map, its rules and what it leans on):
//
// Convention: Environment variables: read and written only through `util::get_env`/`set_env` (one
// lock), so `.env` loading never races a reader. `.env` is loaded by the entry points that need
// it, once, from the process's own working directory; job and upload code never loads it from a
// job's directory.
