#pragma once
// A self-contained .env loader: copies KEY=VALUE settings from the nearest
// ".env" (the working directory, then each parent) into the process
// environment without replacing variables that are already set.
//
// Entry points that need it (the language-model probes) load it once at
// start-up from the process's own working directory; job and upload code never
// calls it from a job's directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::dotenv {

// Parsed settings, keys in the order of first appearance; a repeated key
// keeps its first place and takes the last value.
using Settings = std::vector<std::pair<std::string, std::string>>;

// Applies the .env grammar to a whole file's text. Never fails: lines it does
// not understand are skipped.
Settings parse(std::string_view text);

// The nearest regular file named ".env" at or above `start` (the working
// directory when not given); nullopt when there is none. Errors other than
// "not there" (a missing permission, a vanished working directory) propagate.
std::optional<std::filesystem::path> find_dotenv(const std::optional<std::filesystem::path>& start = std::nullopt);

// Loads the nearest .env once per process (again each time when `override` is
// true, replacing values already set). Never reports an error: a failure stops
// the load silently, keeping what was set before it. A caller that arrives
// while another thread is loading waits for that load to finish.
void load_dotenv(bool override = false);

// The variable's value when it comes from the real environment; nullopt when
// it is unset or still holds the value a .env load put there. For settings
// that a file in the working directory must never supply (where requests go).
std::optional<std::string> get_real_env(const std::string& name);

// Forgets that a load happened, for tests only.
void reset_loaded_for_testing();

}  // namespace vantorel::dotenv

// The module at large (its place in the map, its rules and what it leans on):
//
// The `.env` loader.
