#include "vantorel/cli/validate_eval_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"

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

}  // namespace
}  // namespace vantorel::cli
