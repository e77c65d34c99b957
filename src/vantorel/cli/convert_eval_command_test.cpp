#include "vantorel/cli/convert_eval_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTwoLinkArm = R"(<robot name="two">
  <link name="base"><visual><geometry><box size="0.2 0.2 0.1"/></geometry></visual></link>
  <link name="arm"><visual><origin xyz="0 0 0.3"/><geometry><box size="0.05 0.05 0.4"/></geometry></visual></link>
  <joint name="j" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="0 0 0.05"/>
    <axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
</robot>
)";

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran run(const std::vector<std::string>& argv) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = convert_eval_main(argv, out, err);
  return {status, out.str(), err.str()};
}

// A run that scored no robot measured nothing: its table of dashes and
// zeros is printed, and the exit status and a line say that it is no result.
TEST(ConvertEvalCommand, ARunThatScoresNoRobotFails) {
  test_support::TempDir tmp;
  const fs::path empty = tmp.path() / "empty";
  const fs::path robots = tmp.path() / "robots";
  fs::create_directories(empty);
  tmp.write("robots/two/two.urdf", kTwoLinkArm);
  const std::string work = (tmp.path() / "work").string();
  struct Case {
    std::vector<std::string> argv;
    std::string why;
  };
  const Case cases[] = {
      {{"--root", empty.string()}, "no robot description"},
      {{"--root", robots.string(), "--robots", "nosuch"}, "no robot description"},
      {{"--root", robots.string(), "--program", "/bin/false"}, "1 failed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.end(), {"--work", work});
    const Ran ran = run(argv);
    EXPECT_EQ(ran.status, 1) << c.argv[1] << ran.err;
    EXPECT_NE(ran.out.find("| **all** | 0/"), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find("no robot was scored"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(c.why), std::string::npos) << ran.err;
  }
}

// The JSON report is written after every robot converted: a path no file
// can take is refused before the first conversion.
TEST(ConvertEvalCommand, AnUnwritableJsonPathIsRefusedBeforeTheRun) {
  test_support::TempDir tmp;
  tmp.write("robots/two/two.urdf", kTwoLinkArm);
  const fs::path file = tmp.write("file", "");
  const fs::path work = tmp.path() / "work";
  for (const fs::path& json : {file / "report.json", tmp.path() / "missing" / "report.json"}) {
    SCOPED_TRACE(json.string());
    const Ran ran = run({"--root", (tmp.path() / "robots").string(), "--program", "/bin/false", "--work",
                         work.string(), "--json", json.string()});
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("vantorel-convert-eval: error: argument --json: "), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(fs::exists(work));
  }
  // Without --work a refused run makes no temporary folder either.
  const fs::path temp = tmp.path() / "temp";
  fs::create_directories(temp);
  const test_support::ScopedEnv tmpdir("TMPDIR", temp.string());
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"--root", (tmp.path() / "robots").string(), "--json", (file / "r.json").string()},
        std::vector<std::string>{"--root", (tmp.path() / "nosuch").string()}}) {
    SCOPED_TRACE(argv[1]);
    EXPECT_EQ(run(argv).status, 2);
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

}  // namespace
}  // namespace vantorel::cli
