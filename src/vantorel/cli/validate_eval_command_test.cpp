#include "vantorel/cli/validate_eval_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/measured_run.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// A selection that leaves no robot, or a --robots name that keeps none, is
// refused before any work: the empty tables it printed read as a run that
// found nothing wrong, and no work folder is made for it.
TEST(ValidateEvalCommand, NoRobotToEvaluateFailsBeforeAnyWork) {
  test_support::TempDir tmp;
  tmp.write("robots/arm/arm.urdf",
            "<robot name='arm'><link name='a'/><link name='b'/>"
            "<joint name='j' type='revolute'><parent link='a'/><child link='b'/></joint></robot>");
  fs::create_directories(tmp.path() / "empty");
  const std::string work = (tmp.path() / "work").string();
  const struct {
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {{"--root", (tmp.path() / "empty").string()},
       "vantorel-validate-eval: no robot to evaluate: the folders given hold no robot description\n"},
      {{"--root", (tmp.path() / "robots").string(), "--robots", "amr", "--robots", "leg"},
       "vantorel-validate-eval: --robots ['amr', 'leg'] name no robot description found\n"},
      // One misspelt name beside a right one: the run would leave it out
      // unsaid.
      {{"--root", (tmp.path() / "robots").string(), "--robots", "arm", "--robots", "amr"},
       "vantorel-validate-eval: --robots ['amr'] name no robot description found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.end(), {"--work", work});
    std::ostringstream out, err;
    EXPECT_EQ(validate_eval_main(argv, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.err);
    EXPECT_FALSE(fs::exists(work));
  }
}

// A beam the search cannot use is a usage error before any work, not a
// failed conversion in every row.
TEST(ValidateEvalCommand, ABeamOutsideOneToIntMaxIsAUsageError) {
  test_support::TempDir tmp;
  const std::string work = (tmp.path() / "work").string();
  // 4294967296 would wrap round to a beam of 0 in the search.
  const struct {
    const char* beam;
    const char* bound;
  } cases[] = {{"0", "at least 1"}, {"-3", "at least 1"}, {"4294967296", "at most 2147483647"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beam);
    std::ostringstream out, err;
    const std::vector<std::string> argv = {"--urdf", (tmp.path() / "arm.urdf").string(), "--beam", c.beam,
                                           "--work", work};
    EXPECT_EQ(validate_eval_main(argv, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().starts_with("usage: vantorel-validate-eval ")) << err.str();
    EXPECT_TRUE(err.str().ends_with("vantorel-validate-eval: error: argument --beam: the beam width must be " +
                                    std::string(c.bound) + ", got " + c.beam + "\n"))
        << err.str();
    EXPECT_FALSE(fs::exists(work));
  }
}

// A failed conversion is a row of the report and the run goes on; a run in
// which every conversion failed evaluated nothing and must not exit as one
// that did. Both reports are still written.
TEST(ValidateEvalCommand, ARunInWhichEveryConversionFailedExitsNonZero) {
  test_support::TempDir tmp;
  // No geometry: its scene holds nothing to convert.
  tmp.write("robots/bare/bare.urdf",
            "<robot name='bare'><link name='a'/><link name='b'/>"
            "<joint name='j' type='revolute'><parent link='a'/><child link='b'/><axis xyz='0 0 1'/>"
            "<limit lower='-1' upper='1' effort='1' velocity='1'/></joint></robot>");
  tmp.write("robots/arm/arm.urdf",
            "<robot name='arm'><link name='a'><visual><geometry><box size='0.2 0.2 0.1'/></geometry></visual></link>"
            "<link name='b'><visual><origin xyz='0 0 0.3'/><geometry><box size='0.05 0.05 0.4'/></geometry>"
            "</visual></link><joint name='j' type='revolute'><parent link='a'/><child link='b'/>"
            "<origin xyz='0 0 0.05'/><axis xyz='0 0 1'/><limit lower='-1' upper='1' effort='1' velocity='1'/>"
            "</joint></robot>");
  const struct {
    std::vector<std::string> robots;
    int status;
  } cases[] = {{{"bare"}, 1}, {{"bare", "arm"}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.robots));
    fs::remove_all(tmp.path() / "work");
    std::vector<std::string> argv = {"--root", "robots", "--work", "work", "--no-sim-search", "--json", "rows.json"};
    for (const std::string& robot : c.robots) argv.insert(argv.end(), {"--robots", robot});
    const test_support::MeasuredRun run = test_support::run_measured("vantorel-validate-eval", argv, tmp.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.out.find("| bare/bare | conversion failed: "), std::string::npos) << run.out;
    EXPECT_NE(util::read_text_file(tmp.path() / "rows.json").find("\"error\""), std::string::npos);
    EXPECT_EQ(run.err.find("vantorel-validate-eval: every conversion failed (1 of 1): no export was evaluated\n") !=
                  std::string::npos,
              c.status == 1)
        << run.err;
  }
}

}  // namespace
}  // namespace vantorel::cli
