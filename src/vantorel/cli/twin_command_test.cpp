// The twin-check command: the summary, one padded line per finding and the
// verdict last; the report and the suggestion files on request (the
// suggestion read back as a calibration file, the report by Python's json);
// empty paths not given; a bag read by topic; the error line; the exit
// status.
#include "vantorel/cli/twin_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/cli/parser.h"
#include "vantorel/fleet/bag_fixtures_test.h"
#include "vantorel/fleet/calibration.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const fs::path& cwd, std::vector<std::string> argv) {
  argv.insert(argv.begin(), "twin-check");
  Args args = testing_cli::parsed(argv);
  const test_support::ScopedCwd guard(cwd);
  std::ostringstream out, err;
  const int status = run_twin_check(args, out, err);
  return {status, out.str(), err.str()};
}

const char* const kUrdf = R"(<robot name="arm"><link name="base"/><link name="a"/><link name="b"/>
  <joint name="elbow" type="revolute"><parent link="base"/><child link="a"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="wrist" type="revolute"><parent link="a"/><child link="b"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
</robot>)";

TEST(TwinCheckCommand, LinesFilesAndStatus) {
  const TempDir tmp;
  tmp.write("arm_sn1.urdf", kUrdf);
  tmp.write("inside.csv", "time,elbow,wrist\n0,-0.9,0\n1,0.9,0\n");
  tmp.write("outside.csv", "time,elbow,wrist\n0,-0.9,-0.8\n1,1.2,0.8\n");
  tmp.write("full.csv", "time,elbow,wrist\n0,-0.9,-0.8\n1,0.9,0.8\n");
  const std::string none = "  (no calibration suggested \u2014 the twin's limits already contain the log)\n";
  const std::string hint =
      "  suggested calibration -> cal.json  (review it, then: orvanel-urdf unit-create <project> <this file>)\n";
  const struct {
    std::vector<std::string> argv;
    int status;
    std::string out;
  } cases[] = {
      // No findings at all: the summary, then the verdict.
      {{"arm_sn1.urdf", "full.csv"}, 0, "Twin check: 2 joint(s) observed; 0 error, 0 warning, 0 info\n[OK] twin consistent with the log\n"},
      {{"arm_sn1.urdf", "inside.csv", "--suggest-calibration", "cal.json", "--json", ""}, 0,
       "Twin check: 2 joint(s) observed; 0 error, 0 warning, 1 info\n"
       "  [INFO   ] static_joint: 'wrist' never moved in this log (not proof it is fixed)\n" + none +
       "[OK] twin consistent with the log\n"},
      {{"arm_sn1.urdf", "empty.jsonl", "--suggest-calibration", ""}, 1,
       "Twin check: 0 joint(s) observed; 1 error, 2 warning, 0 info\n"
       "  [WARNING] never_observed: movable joint 'elbow' never appears in the log\n"
       "  [WARNING] never_observed: movable joint 'wrist' never appears in the log\n"
       "  [ERROR  ] empty_log: no joint positions could be read from empty.jsonl\n"
       "[FAIL] the twin disagrees with the machine\n"},
      {{"arm_sn1.urdf", "outside.csv", "--json", "out/reports/twin.json", "--suggest-calibration", "cal.json"}, 1,
       "Twin check: 2 joint(s) observed; 1 error, 0 warning, 0 info\n"
       "  [ERROR  ] limit_violation: 'elbow' reached [-0.9000, 1.2000] outside the twin's limits [-1.0000, 1.0000] "
       "\u2014 the twin's limits are wrong\n"
       "  report -> out/reports/twin.json\n" + hint + "[FAIL] the twin disagrees with the machine\n"},
  };
  tmp.write("empty.jsonl", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    fs::remove(tmp.path() / "cal.json");
    const Outcome o = run(tmp.path(), c.argv);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(fs::exists(tmp.path() / "cal.json"), c.out.find(hint) != std::string::npos);
  }
  // The report as Python reads it, agreeing with what was printed; the
  // suggestion as a calibration file that unit builds read.
  const fs::path report = tmp.path() / "out/reports/twin.json";
  EXPECT_EQ(test_support::python_json_problem(report), "");
  const std::string text = util::read_text_file(report);
  EXPECT_FALSE(text.ends_with("\n"));
  const Json d = util::json_loads(text);
  EXPECT_EQ(d.at("ok"), false);
  EXPECT_EQ(d.at("summary"), "2 joint(s) observed; 1 error, 0 warning, 0 info");
  const fleet::UnitCalibration cal = fleet::UnitCalibration::load(tmp.path() / "cal.json");
  EXPECT_EQ(cal.unit_id, "arm_sn1");
  EXPECT_EQ(cal.notes, "suggested from outside.csv");
  ASSERT_NE(cal.joints.find("elbow"), nullptr);
  // The elbow travelled 2.1 rad against a declared 2.0: a shifted zero
  // (0.2, giving [-0.8, 1.2]) would still leave -0.9 outside, so the
  // suggestion is the travel the log showed.
  EXPECT_DOUBLE_EQ(cal.joints.find("elbow")->zero_offset, 0.0);
  EXPECT_EQ(cal.joints.find("elbow")->limits, (std::optional<std::pair<double, double>>{{-1.0, 1.2}}));
}

// A log whose positions run to infinity shows a joint past its limits, but
// no travel a calibration could hold: nothing is suggested for it, the line
// says why, and the report stays JSON any reader takes (null for the
// non-finite numbers, not Infinity).
TEST(TwinCheckCommand, ANonFinitePositionSuggestsNothing) {
  const TempDir tmp;
  tmp.write("arm.urdf", kUrdf);
  tmp.write("broken.csv", "time,elbow,wrist\n0,-0.9,-0.8\n1,inf,0.8\n");
  const Outcome o = run(tmp.path(), {"arm.urdf", "broken.csv", "--json", "r.json", "--suggest-calibration", "cal.json"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "Twin check: 2 joint(s) observed; 1 error, 0 warning, 0 info\n"
            "  [ERROR  ] limit_violation: 'elbow' reached [-0.9000, inf] outside the twin's limits [-1.0000, 1.0000] "
            "\u2014 the twin's limits are wrong; the log's positions are not finite, so no calibration is suggested "
            "for it\n"
            "  report -> r.json\n"
            "  (no calibration suggested \u2014 the log's positions past the limits are not finite)\n"
            "[FAIL] the twin disagrees with the machine\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "cal.json"));
  EXPECT_EQ(test_support::python_json_problem(tmp.path() / "r.json"), "");
  // Strict JSON: no Infinity or NaN tokens.
  const Json d = Json::parse(util::read_text_file(tmp.path() / "r.json"));
  const Json& elbow = d.at("traces").at(0);
  EXPECT_EQ(elbow.at("name"), "elbow");
  EXPECT_EQ(elbow.at("min"), -0.9);
  EXPECT_TRUE(elbow.at("max").is_null());
  EXPECT_TRUE(elbow.at("span").is_null());
  EXPECT_TRUE(d.at("suggested_calibration").is_null());
}

TEST(TwinCheckCommand, AFailedCheckPrintsOneErrorLine) {
  const TempDir tmp;
  tmp.write("arm.urdf", kUrdf);
  const Outcome missing = run(tmp.path(), {"arm.urdf", "none.jsonl", "--json", "r.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "error: twin-check failed: joint-state log not found: none.jsonl\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "r.json"));
  fs::create_directories(tmp.path() / "bag");
  const Outcome bag = run(tmp.path(), {"arm.urdf", "bag", "--topic", "/joint_states"});
  EXPECT_EQ(bag.status, 1);
  EXPECT_EQ(bag.err.rfind("error: twin-check failed: reading the bag folder bag: it holds no .db3 or .mcap file; "
                          "export joint states to JSONL/CSV",
                          0),
            0u)
      << bag.err;

  // A description in another format is said to be no URDF, not read as one
  // whose joints the log does not know; so is an XML file of no format.
  tmp.write("joints.csv", "time,elbow,wrist\n0,-0.9,0\n1,0.9,0\n");
  const std::pair<std::string, std::string> others[] = {
      {"arm.sdf", R"(<sdf version="1.9"><model name="arm"><link name="base"/></model></sdf>)"},
      {"arm.xml", R"(<mujoco model="arm"><worldbody/></mujoco>)"},
  };
  for (const auto& [file, text] : others) {
    SCOPED_TRACE(file);
    tmp.write(file, text);
    const Outcome other = run(tmp.path(), {file, "joints.csv"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out, "");
    const std::string root = text.substr(1, text.find(' ') - 1);
    EXPECT_EQ(other.err, "error: twin-check failed: " + file + " is not a URDF: its root element is <" + root +
                             ">, where a URDF has <robot>\n");
  }
}

// --topic picks one of a bag's JointState topics; another topic is named in
// the error.
TEST(TwinCheckCommand, ReadsABagByTopic) {
  const TempDir tmp;
  tmp.write("arm.urdf", kUrdf);
  namespace bf = fleet::bag_fixtures;
  bf::write_mcap(tmp.path() / "run.mcap", {{"/arm/joint_states", 1, {"elbow", "wrist"}, {-0.9, 0.0}},
                                           {"/arm/joint_states", 2, {"elbow", "wrist"}, {0.9, 0.0}},
                                           {"/sim/joint_states", 3, {"elbow"}, {1.5}}});
  const Outcome arm = run(tmp.path(), {"arm.urdf", "run.mcap", "--topic", "/arm/joint_states"});
  EXPECT_EQ(arm.status, 0) << arm.err;
  EXPECT_EQ(arm.out.rfind("Twin check: 2 joint(s) observed; 0 error, 0 warning, 1 info\n", 0), 0u) << arm.out;
  const Outcome both = run(tmp.path(), {"arm.urdf", "run.mcap"});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.out.find("limit_violation: 'elbow' reached [-0.9000, 1.5000]"), std::string::npos) << both.out;
  const Outcome none = run(tmp.path(), {"arm.urdf", "run.mcap", "--topic", "/x"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: twin-check failed: no sensor_msgs/JointState topic in run.mcap matching --topic /x\n");
}

}  // namespace
}  // namespace vantorel::cli
