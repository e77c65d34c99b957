/*
 * Runs synth_main against temporary folders and checks its exit status, printed lines and robot
 * files, first with the defaults, then with options set and with arguments the parser must refuse.
 */
#include "vantorel/cli/synth_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "test_support/test_support.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

TEST(SynthCommand, DefaultsWriteFiftyRobotsUnderDatasetsSynthetic) {
  test_support::TempDir tmp;
  // The default --out is relative, so without this the dataset would land in the directory the
  // tests were started from.
  test_support::ScopedCwd cwd(tmp.path());
  std::ostringstream out, err;
  ASSERT_EQ(synth_main(std::vector<std::string>{}, out, err), 0) << err.str();
  // Numbering starts at 0, so fifty robots end at synth_0049 and synth_0050 must not exist.
  EXPECT_TRUE(fs::is_regular_file("datasets/synthetic/synth_0049/synth_0049.urdf"));
  EXPECT_FALSE(fs::exists("datasets/synthetic/synth_0050"));
  // 219: the joint total of the first fifty robots of seed 0, counted with the
  // interpreter's own generator.
  EXPECT_EQ(out.str(), "[OK] wrote 50 synthetic robots (219 joints) -> datasets/synthetic\n");
}

TEST(SynthCommand, OptionsAndUsageErrors) {
  test_support::TempDir tmp;
  std::ostringstream out, err;
  // Passed with a trailing slash, which the printed path must not keep.
  const std::string target = (tmp.path() / "s").string() + "/";
  ASSERT_EQ(synth_main(std::vector<std::string>{"--out", target, "--n", "2", "--seed", "3"}, out, err), 0);
  EXPECT_TRUE(out.str().ends_with(" joints) -> " + (tmp.path() / "s").string() + "\n")) << out.str();
  EXPECT_TRUE(fs::exists(tmp.path() / "s/synth_0001/synth_0001.urdf"));

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--n", "two"},
                                               std::vector<std::string>{"--bogus"},
                                               std::vector<std::string>{"positional"}}) {
    // Each case needs fresh streams, since starts_with would otherwise see the first case's usage
    // text again.
    std::ostringstream o, e;
    EXPECT_EQ(synth_main(bad, o, e), 2) << bad[0];
    EXPECT_TRUE(e.str().starts_with("usage: vantorel-synth")) << e.str();
    EXPECT_NE(e.str().find("vantorel-synth: error: "), std::string::npos) << e.str();
  }
}

}  // namespace
}  // namespace vantorel::cli
