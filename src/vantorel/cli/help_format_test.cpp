// Help pages at every terminal width: a narrow terminal still gets its help
// with status 0, names whose column does not fit stand on their own line;
// every program and subcommand asked for its help prints it on standard
// output and exits 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/cli/argparse.h"
#include "vantorel/cli/parser.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/files.h"
#include "vantorel/util/subprocess.h"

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

// Run as a user would: the program beside the library, its two streams
// apart. One program per source file of the applications.
TEST(HelpFormat, EveryProgramAndSubcommandPrintsItsHelpAndExitsZero) {
  namespace fs = std::filesystem;
  struct Run {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Run> runs;
  for (const auto& e : fs::directory_iterator(test_support::source_dir() / "src/apps")) {
    if (e.path().extension() == ".cpp") runs.push_back({e.path().stem().string(), {}});
  }
  ASSERT_FALSE(runs.empty());
  for (const CommandSpec& command : build_parser().commands) runs.push_back({"orvanel-urdf", {command.name}});
  test_support::TempDir tmp;
  for (const Run& run : runs) {
    for (const char* flag : {"--help", "-h"}) {
      std::vector<std::string> args = run.args;
      args.emplace_back(flag);
      const std::string shown = run.program + (run.args.empty() ? "" : " " + run.args.front()) + " " + flag;
      SCOPED_TRACE(shown);
      const util::ProcessOutcome outcome = util::run_process(
          {.program = util::program_beside_library(run.program.c_str(), ""),
           .args = args,
           // Nothing of the user's own settings is read or written.
           .env = {{"HOME", tmp.path().string()}, {"XDG_CONFIG_HOME", (tmp.path() / "config").string()}},
           .stdout_file = tmp.path() / "out.txt",
           .stderr_file = tmp.path() / "err.txt",
           .timeout_s = 120});
      const std::string out = util::read_text_file(tmp.path() / "out.txt");
      EXPECT_EQ(outcome.exit_code, 0) << outcome.describe();
      EXPECT_TRUE(out.starts_with("usage: " + run.program)) << out;
      EXPECT_EQ(util::read_text_file(tmp.path() / "err.txt"), "");
    }
  }
}

}  // namespace
}  // namespace vantorel::cli
