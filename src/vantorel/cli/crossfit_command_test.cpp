#include "vantorel/cli/crossfit_command.h"

#include <sstream>

#include <gtest/gtest.h>

namespace vantorel::cli {
namespace {

// The fold layout itself is tested beside the steps (benchmark/crossfit_steps_test.cpp).
TEST(CrossfitCommand, AnUnknownStepIsAnArgumentError) {
  std::ostringstream out, err;
  EXPECT_EQ(crossfit_main(std::vector<std::string>{"train"}, out, err), 2);
  EXPECT_NE(err.str().find("choose a step"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::cli
