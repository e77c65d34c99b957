// The unattended flywheel's flags: each one into the loop's record, and an
// argument error stopping the command before the loop runs.
#include "vantorel/cli/auto_flywheel_command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorel::cli {
namespace {

TEST(AutoFlywheelCommand, FlagsFillTheRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    flywheel::AutoFlywheelRequest want;
  };
  const Case cases[] = {
      {"defaults", {}, {.datasets = "datasets", .out = "dataset/corrections.jsonl", .min_new = 25, .no_retrain = false}},
      {"every flag",
       {"--datasets", "corpus", "--out", "new/dir/log.jsonl", "--min-new", "1", "--no-retrain"},
       {.datasets = "corpus", .out = "new/dir/log.jsonl", .min_new = 1, .no_retrain = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    int status = -1;
    const std::optional<flywheel::AutoFlywheelRequest> got = parse_auto_flywheel_request(c.argv, out, err, status);
    ASSERT_TRUE(got.has_value()) << err.str();
    EXPECT_EQ(got->datasets, c.want.datasets);
    EXPECT_EQ(got->out, c.want.out);
    EXPECT_EQ(got->min_new, c.want.min_new);
    EXPECT_EQ(got->no_retrain, c.want.no_retrain);
  }
}

TEST(AutoFlywheelCommand, ArgumentErrorStopsBeforeTheLoop) {
  bool asked = false;
  flywheel::AutoFlywheelSettings settings;
  settings.retrain = [&asked](const flywheel::RetrainOptions&) {
    asked = true;
    return flywheel::RetrainResult{};
  };
  std::ostringstream out, err;
  EXPECT_EQ(auto_flywheel_main(std::vector<std::string>{"--min-new", "x"}, out, err, settings), 2);
  EXPECT_NE(err.str().find("--min-new"), std::string::npos) << err.str();
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace vantorel::cli
