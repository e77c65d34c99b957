#include "vantorel/cli/train_gnn_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "test_support/test_support.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// Refused command lines stop at the parser: nothing read, nothing written.
TEST(TrainGnnCommand, RefusedOptionsTable) {
  test_support::TempDir tmp;
  const std::string out_dir = (tmp.path() / "out").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--device", "gpu"}, {"--epochs", "many"}, {"--width", "1.5"}, {"--gamma", "steep"}, {"--seed", "3"}};
  for (std::vector<std::string> argv : cases) {
    SCOPED_TRACE(argv[0] + " " + argv[1]);
    argv.insert(argv.end(), {"--out", out_dir});
    std::ostringstream out, err;
    EXPECT_EQ(train_gnn_main(argv, out, err), 2);
    EXPECT_NE(err.str().find("usage: vantorel-train-gnn"), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty());
  }
  EXPECT_FALSE(fs::exists(out_dir));
}

TEST(TrainGnnCommand, ZeroEpochsFailWithoutReport) {
  test_support::TempDir tmp;
  const std::string out_dir = (tmp.path() / "out").string();
  std::ostringstream out, err;
  const std::vector<std::string> argv = {"--graphs", (tmp.path() / "graphs.npz").string(), "--out", out_dir, "--epochs", "0"};
  EXPECT_THROW(train_gnn_main(argv, out, err), std::runtime_error);
  EXPECT_TRUE(out.str().empty());
  EXPECT_FALSE(fs::exists(out_dir));
}

}  // namespace
}  // namespace vantorel::cli
