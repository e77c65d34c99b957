// The unattended flywheel's flags: each one into the loop's record, and an
// argument error stopping the command before the loop runs.
#include "vantorel/cli/auto_flywheel_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/test_support.h"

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

// With no settings of its own the command binds the staged retrain itself,
// so a run gets past the loop's seam check to its first real refusal (no
// credentials here: an empty folder and environment), and no request is sent.
TEST(AutoFlywheelCommand, DefaultSettingsBindTheRetrain) {
  const test_support::TempDir dir;
  const test_support::ScopedCwd cwd(dir.path());
  const test_support::ScopedEnv email("VANTOREL_ADMIN_EMAIL", std::nullopt);
  const test_support::ScopedEnv password("VANTOREL_ADMIN_PASSWORD", std::nullopt);
  std::ostringstream out, err;
  EXPECT_EQ(auto_flywheel_main(std::vector<std::string>{}, out, err), 2);
  EXPECT_NE(err.str().find("[auto-flywheel] no credentials."), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("retrain seam"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace vantorel::cli
