#pragma once
// The command line run in-process with its standard streams captured, for
// the command tests.

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/parser.h"

namespace vantorel::cli::testing_cli {

struct Ran {
  int status;
  std::string out;
  std::string err;
};

inline Ran run(const std::vector<std::string>& argv) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = main(std::span<const std::string>(argv));
  std::string out = ::testing::internal::GetCapturedStdout();
  return {status, std::move(out), ::testing::internal::GetCapturedStderr()};
}

// The record the command line makes of `argv`; a usage error or help
// throws with its text.
inline Args parsed(const std::vector<std::string>& argv) {
  ParseOutcome outcome = parse_command_line(build_parser(), argv);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) throw std::runtime_error(exit->err);
  return std::get<Args>(std::move(outcome));
}

// The same for the subcommand `command` followed by `words`.
inline Args parsed_as(std::string command, std::vector<std::string> words) {
  words.insert(words.begin(), std::move(command));
  return parsed(words);
}

// The warning that loose part 'cube_<i>' was joined to 'arm', one of the
// many a scene of loose parts gives.
inline std::string group_join_warning(int i) {
  return "[WARNING] parts that touch nowhere were joined: 'cube_" + std::to_string(i) +
         "' and 'arm' on a guessed joint (in review)";
}

// The console's line for 500 of them.
inline const std::string kFoldedGroupJoins =
    "    - [WARNING] parts that touch nowhere were joined 500 times (each in the report); the first: 'cube_0' and "
    "'arm' on a guessed joint (in review)\n";

}  // namespace vantorel::cli::testing_cli
