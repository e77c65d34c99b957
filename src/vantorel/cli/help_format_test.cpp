// Help pages at every terminal width: a narrow terminal still gets its help
// with status 0, names whose column does not fit stand on their own line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/cli/argparse.h"
#include "vantorel/cli/parser.h"

namespace vantorel::cli {
namespace {

TEST(HelpFormat, EveryWidthGivesTheHelpWithStatusZero) {
  const CommandLineSpec spec = build_parser();
  const std::vector<std::vector<std::string>> pages = {{"-h"}, {"convert", "-h"}, {"ros2-preview", "-h"}};
  for (const char* columns : {"1", "10", "24", "26", "27", "28", "40", "80", "300"}) {
    test_support::ScopedEnv width("COLUMNS", columns);
    for (const auto& argv : pages) {
      SCOPED_TRACE(std::string("COLUMNS=") + columns + " " + argv.front());
      const ParseOutcome outcome = parse_command_line(spec, argv);
      ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
      const ParseExit& exit = std::get<ParseExit>(outcome);
      EXPECT_EQ(exit.status, 0);
      EXPECT_TRUE(exit.out.starts_with("usage: orvanel-urdf")) << exit.out;
      EXPECT_NE(exit.out.find("\n  -h, --help"), std::string::npos) << exit.out;
    }
  }
}

TEST(HelpFormat, SubcommandNamesWiderThanTheirColumnStandAlone) {
  test_support::ScopedEnv width("COLUMNS", "26");
  const ParseOutcome outcome = parse_command_line(build_parser(), std::vector<std::string>{"-h"});
  const std::string& page = std::get<ParseExit>(outcome).out;
  // The help column starts four characters in, where the indented names of the
  // subcommands cannot fit beside it.
  EXPECT_NE(page.find("\n    perform\n    Build a Gazebo\n"), std::string::npos) << page;
}

}  // namespace
}  // namespace vantorel::cli
