#pragma once
// Running an outside program and collecting what it prints: started with
// posix_spawn from its own path with an argument vector, never through a
// shell and never looked up on PATH, so no text of ours is ever parsed as a
// command.

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::util {

struct ProgramRun {
  int exit_status = -1;   // the program's exit status, -1 when a signal ended it
  int signal = 0;         // the signal that ended it, 0 when it exited
  std::string out;        // everything it wrote to standard output
  std::string err;        // everything it wrote to standard error
  bool succeeded() const { return exit_status == 0; }
};

// Runs `program` (a path; it must be executable) with `arguments` after its
// own name, standard input from /dev/null, the caller's environment, and
// waits for it to end. Throws std::runtime_error "cannot start '<program>':
// <reason>" when it cannot be started.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The last line of `text` that holds anything but blanks, trimmed; empty
// when there is none.
std::string last_line(const std::string& text);

}  // namespace vantorel::util
