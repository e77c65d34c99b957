// The `retrain` subcommand over the staged retrain's fixture: the due rule's
// lines, the result lines and the failure status.
#include "vantorel/cli/staged_retrain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/parser.h"
#include "vantorel/flywheel/staged_retrain_fixtures_test.h"

namespace vantorel::cli {
namespace {

using flywheel::testing::kNow;
using flywheel::testing::StagedRetrain;

// The runs share the fixture's state, so their order matters: the 0.75 promoted by the second run
// is the old score of the third.
TEST_F(StagedRetrain, RetrainSubcommandLines) {
  auto command = [this](std::vector<std::string> extra) {
    std::vector<std::string> argv = {"retrain", "--datasets", options_.datasets, "--out", options_.out.string(),
                                     "--state", options_.state_path.string(), "--corrections",
                                     options_.corrections_path.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ParseOutcome parsed = parse_command_line(build_parser(), argv);
    std::ostringstream out, err;
    // std::get throws if the parse gave something other than Args, so an option the parser refuses
    // ends the test here.
    const int status = retrain_report(std::get<Args>(parsed), out, err, seams_);
    return std::tuple{status, out.str(), err.str()};
  };
  corrections(3);
  ml::RetrainState state;
  // 86400 seconds is one day, hence `1d old` in the reason; with three new corrections, neither
  // the count nor the age makes the retrain due.
  state.last_run = kNow - 86400.0;
  ml::save_state(state, options_.state_path);
  auto [skip_status, skip_out, skip_err] = command({"--if-stale"});
  EXPECT_EQ(skip_status, 0);
  EXPECT_EQ(skip_out, "[skip] retrain not due: only 3 new correction(s); 1d old \xE2\x80\x94 not due\n");
  // When the due rule says no, the fixture's seams must have recorded no call.
  EXPECT_TRUE(calls_.empty());

  live("joint_type.joblib", "0.5");
  // Both staged files count towards `2 model file(s)`, metrics.json included, while the expected
  // scores match the texts given for joint_type.joblib.
  staged_ = {{"joint_type.joblib", "0.75"}, {"metrics.json", "{}"}};
  auto [ok_status, ok_out, ok_err] = command({});
  EXPECT_EQ(ok_status, 0);
  EXPECT_EQ(ok_out, "[OK] retrain: promoted; score 0.5 -> 0.75 (2 model file(s))\n");
  EXPECT_NE(ok_err.find("warning: "), std::string::npos) << "the promoted models are not the ones inference loads";

  staged_ = {{"joint_type.joblib", "0.25"}};
  // --force overrides --if-stale: the due rule is not asked, so the output is the [OK] line alone,
  // with no `[retrain] due` line before it.
  auto [kept_status, kept_out, kept_err] = command({"--if-stale", "--force"});
  EXPECT_EQ(kept_out, "[OK] retrain: kept current models (no improvement); score 0.75 -> 0.25 (0 model file(s))\n");

  status_ = 3;
  auto [bad_status, bad_out, bad_err] = command({});
  EXPECT_EQ(bad_status, 1);
  // The whole of `err` is compared, so a failed run may print no warning beside its error line.
  EXPECT_EQ(bad_err, "error: retrain failed: retrain rc=3\n");
}

// Losing a binding here would fail every real retrain with "no training
// chain" or "no validation table builder", while the fixtures' own seams
// keep the other tests green.
TEST(RetrainSeamDefaults, EveryCommandLineSeamIsBound) {
  const flywheel::RetrainSeams seams = default_retrain_seams();
  EXPECT_TRUE(static_cast<bool>(seams.chain));
  EXPECT_TRUE(static_cast<bool>(seams.build_tables));
  for (const flywheel::ScoreFn& scorer : seams.scorers) EXPECT_TRUE(static_cast<bool>(scorer));
  EXPECT_FALSE(static_cast<bool>(seams.retrain)) << "the chain runs in this process unless a caller says otherwise";
}

}  // namespace
}  // namespace vantorel::cli
