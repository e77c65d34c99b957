#pragma once
// The command line run in-process with its standard streams captured, for
// the command tests.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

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

}  // namespace vantorel::cli::testing_cli
