#pragma once
// A program run to its end as a child process, with what it cost: its wall
// time and the peak resident memory of the child (the kernel's own count,
// from wait4), for tests that bound a command's time and memory on hostile
// input, and its standard error for the tests that bound its lines.

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::test_support {

struct MeasuredRun {
  int status = 0;  // exit code, or minus the signal
  std::string out;
  std::string err;
  double seconds = 0.0;
  double peak_mb = 0.0;  // peak resident set of the child, MiB
};

// Runs `program` (a name beside the library, as util::program_beside_library
// finds it) with `args` in `cwd`; its output and error are kept in files
// there.
MeasuredRun run_measured(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd);

// The longest line of `text`, in bytes.
std::size_t longest_line(const std::string& text);

}  // namespace vantorel::test_support
