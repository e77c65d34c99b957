#include "vantorel/cli/live_gate.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorel::cli {
namespace {

using ros2::verify::PreflightIssue;

TEST(LiveGateSupport, TheSwitchDecidesTheExecutorAndThePreflightLines) {
  const PreflightIssue blocking{"sim_launchable", true, "no gz"};
  const PreflightIssue warning{"transport_consistency", false, "two majors"};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> fields;
    std::vector<PreflightIssue> issues;
    bool executor;
    std::string printed;
  };
  const Case cases[] = {
      {"no switch declared", {}, {blocking}, false, ""},
      {"switch off", {{"live_native", false}}, {blocking}, false, ""},
      {"clean host", {{"live_native", true}}, {}, true, "  [preflight] OK -- ros2/colcon/Gazebo all resolvable\n"},
      {"blocking still gives the executor", {{"live_native", true}}, {blocking, warning}, true,
       "  [preflight/BLOCKING] sim_launchable: no gz\n  [preflight/warning] transport_consistency: two majors\n"},
  };
  for (const Case& c : cases) {
    Args args{.command = "ros2-regress", .fields = c.fields};
    std::ostringstream out;
    int probes = 0;
    const auto executor = live_executor_for_cli(args, ros2::schema::StackPlan{}, out, [&](const auto&) {
      ++probes;
      return c.issues;
    });
    EXPECT_EQ(executor != nullptr, c.executor) << c.name;
    EXPECT_EQ(probes, c.executor ? 1 : 0) << c.name;
    EXPECT_EQ(out.str(), c.printed) << c.name;
    if (executor) {
      EXPECT_EQ(executor->ros_domain_id, std::nullopt) << c.name;
    }
  }
}

TEST(LiveGateSupport, PrintPreflightAnswersWhetherAnythingBlocks) {
  const auto answer = [](std::vector<PreflightIssue> issues) {
    std::ostringstream out;
    const bool blocks = print_preflight(ros2::schema::StackPlan{}, out, [&](const auto&) { return issues; });
    return std::make_pair(blocks, out.str());
  };
  EXPECT_EQ(answer({{"transport_consistency", false, "w"}}),
            std::make_pair(false, std::string("  [preflight/warning] transport_consistency: w\n")));
  EXPECT_EQ(answer({}).first, false);
  EXPECT_EQ(answer({{"a", false, "w"}, {"control_plugin", true, "b"}}).first, true);
}

}  // namespace
}  // namespace vantorel::cli
