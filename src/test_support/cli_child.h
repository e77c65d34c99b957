#pragma once
// orvanel-urdf as a child process, for the kill tests of the project store:
// stopped at a named crash point, or killed with everything it started at a
// moment into its run; and the check that every JSON file a killed run left
// still parses.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::test_support {

struct ChildRun {
  int status = 0;  // exit code, or minus the signal
  std::string err;
};

// Runs orvanel-urdf with `args` in `cwd` (its standard error kept in
// <cwd>/err.txt), ended at `crash_point` when given, and killed with its
// process group `kill_after` into its run when it still runs then.
ChildRun run_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::string& crash_point = "",
                 std::optional<std::chrono::milliseconds> kill_after = std::nullopt);

// The JSON files below `dir` that do not parse; hidden ".vantorel-*" folders
// and objects/ are not looked into.
std::vector<std::filesystem::path> unparsable_json_files(const std::filesystem::path& dir);

}  // namespace vantorel::test_support
