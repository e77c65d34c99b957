/*
 * Tests the perform command at three depths: perform_request on parsed flags, run_perform with its
 * output caught in a string stream, and main, where an exception has already become an "error:
 * ..." line and status 1. Inputs are built in a temporary directory, either a box humanoid
 * converted on the spot or a small hand-written URDF; the last test reads a shipped robot from the
 * shared data instead. Printed text is mostly compared whole, so a change of wording, joint count
 * or motion list in the command or its generator shows up here.
 */
#include "vantorel/cli/perform_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numbers>

#include "test_support/ament_check.h"
#include "test_support/box_bodies.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/build_robot.h"
#include "vantorel/cli/parser.h"
#include "vantorel/schema/transplant.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// The list starts with the subcommand, without a program name. A command line that yields no Args
// makes std::get throw, so a mistyped flag in a test fails loudly instead of running on defaults.
Args parse(std::vector<std::string> argv) {
  ParseOutcome outcome = parse_command_line(build_parser(), argv);
  return std::get<Args>(std::move(outcome));
}

TEST(PerformCommand, FlagsBecomeTheGeneratorsRequest) {
  struct Case {
    std::vector<std::string> argv;
    std::string motion;
    bool walk;
    bool pin_base;
    double face_yaw;
  };
  // perform_request sees only the final motion value, so a typed "-m wave" cannot be told from the
  // default and --walk turns both into "walk". Another motion wins over --walk for what is played,
  // yet walk itself stays true, as with "march". "moonwalk" passes because names are checked
  // later, in run_perform.
  const std::vector<Case> cases = {
      {{"perform", "exp"}, "wave", false, true, 0.0},
      {{"perform", "exp", "--walk"}, "walk", true, true, 0.0},
      {{"perform", "exp", "--walk", "-m", "wave"}, "walk", true, true, 0.0},
      {{"perform", "exp", "--walk", "-m", "march"}, "march", true, true, 0.0},
      {{"perform", "exp", "--walk", "--motion", "squat"}, "squat", true, true, 0.0},
      {{"perform", "exp", "--reverse"}, "wave", false, true, 3.141592653589793},
      {{"perform", "exp", "--no-pin"}, "wave", false, false, 0.0},
      {{"perform", "exp", "-m", "moonwalk"}, "moonwalk", false, true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    const PerformRequest request = perform_request(parse(c.argv));
    EXPECT_EQ(request.export_dir, "exp");
    // No case gives -o, so this is the parser's default folder.
    EXPECT_EQ(request.out_dir, "out");
    EXPECT_EQ(request.robot_name, "");
    // perform_request never sets urdf_name; it has to stay empty whatever the flags are.
    EXPECT_EQ(request.options.urdf_name, "");
    EXPECT_EQ(request.options.driver, "ros2_control");
    EXPECT_EQ(request.options.default_motion, c.motion);
    EXPECT_EQ(request.options.walk, c.walk);
    EXPECT_EQ(request.options.pin_base, c.pin_base);
    // Exact comparison of doubles holds here: the literal in the --reverse case rounds to the same
    // double as std::numbers::pi, and the other cases are exactly 0.0.
    EXPECT_EQ(request.options.face_yaw, c.face_yaw);
  }
  const PerformRequest named = perform_request(parse({"perform", "e", "-n", "bot", "-o", "pkgs", "--driver", "gz"}));
  EXPECT_EQ(named.robot_name, "bot");
  EXPECT_EQ(named.out_dir, "pkgs");
  EXPECT_EQ(named.options.driver, "gz");
}

// A humanoid export as a skeleton-transplant conversion writes one: the box
// humanoid fitted onto the shipped skeleton, its URDF beside meshes/.
fs::path write_box_humanoid_export(const fs::path& dir) {
  auto transplant =
      schema::transplant_skeleton(test_support::box_parts(test_support::standing_humanoid(1.6)), "humanoid");
  // Throws rather than asserts, because GoogleTest's fatal assertions can only be used in
  // functions that return void.
  if (!transplant) throw std::runtime_error("the box humanoid did not transplant");
  const auto builder = assemble::build_robot("box_humanoid", transplant->parts, transplant->joints, dir / "meshes");
  // The file's stem matters: with no -n given it becomes the robot name, hence
  // "box_humanoid_perform" in the tests that use this export.
  util::write_text_file(dir / "box_humanoid.urdf", builder.export_urdf());
  return dir;
}

TEST(PerformCommand, WritesThePackageAndSaysHowToRunIt) {
  test_support::TempDir tmp;
  const fs::path exported = write_box_humanoid_export(tmp.path() / "export");
  const fs::path out = tmp.path() / "out";
  struct Case {
    std::vector<std::string> flags;
    std::string motion;
    std::size_t extra_joints;  // the walk rail
  };
  // All three rounds write to the same package folder, so the second and third also show that the
  // command runs over a package already there. The last one keeps the extra rail joint although
  // its motion is "march": the rail follows --walk, not the motion.
  const std::vector<Case> cases = {{{}, "wave", 0}, {{"--walk"}, "walk", 1}, {{"--walk", "-m", "march"}, "march", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.motion);
    std::vector<std::string> argv = {"perform", exported.string(), "-o", out.string()};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    std::ostringstream printed;
    ASSERT_EQ(run_perform(parse(argv), printed), 0);
    const fs::path package = out / "box_humanoid_perform";
    // Comparing the whole text also proves that no warning is printed for a robot the motions do
    // drive. The count is 23 without --walk and 23 + 1 = 24 with it, while the motion list is the
    // same in every round.
    EXPECT_EQ(printed.str(), "[perform] wrote box_humanoid_perform (" + std::to_string(23 + c.extra_joints) +
                                 " joints) -> " + package.string() +
                                 "\n[perform] motions: arms_up_down, wave, squat, march, walk\n"
                                 "[perform] run: ros2 launch box_humanoid_perform perform.launch.py motion:=" +
                                 c.motion + "\n");
    // The launch file has to hold the motion that the printed run line names, in single quotes.
    EXPECT_NE(util::read_text_file(package / "launch" / "perform.launch.py").find("'" + c.motion + "'"),
              std::string::npos);
  }
}

// A robot none of whose joints a motion drives (a three-joint arm) is
// packaged, and the command says the package only stands it still.
TEST(PerformCommand, SaysNoMotionDrivesAnArm) {
  test_support::TempDir tmp;
  std::string arm = "<robot name=\"arm\"><link name=\"l0\"/>";
  // Builds a chain l0 - l1 - l2 - l3: round j adds link l<j> and the joint j_l<j> that hangs it on
  // l<j-1>. These joint names start with "j_" like a humanoid's but match none that a motion
  // drives.
  for (int j = 1; j <= 3; ++j) {
    arm += "<link name=\"l" + std::to_string(j) + "\"/><joint name=\"j_l" + std::to_string(j) +
           "\" type=\"revolute\"><parent link=\"l" + std::to_string(j - 1) + "\"/><child link=\"l" +
           std::to_string(j) + "\"/><axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>";
  }
  tmp.write("export/arm.urdf", arm + "</robot>");
  // The warning must say 3 both times. With --walk the package has 4 joints, the rail being last,
  // and run_perform takes that one off the count: 4 - 1 = 3.
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk);
    std::vector<std::string> argv = {"perform", (tmp.path() / "export").string(), "-o", (tmp.path() / "out").string()};
    if (walk) argv.push_back("--walk");
    std::ostringstream printed;
    ASSERT_EQ(run_perform(parse(argv), printed), 0);
    // Searched for rather than compared whole, since the wrote, motions and run lines are printed
    // around it.
    EXPECT_NE(printed.str().find("[perform] warning: no motion drives a joint of this robot: none of its 3 movable "
                                 "joint(s) carries a humanoid joint's name (j_left_knee, j_right_elbow, ...), so the "
                                 "package only stands it still; convert a humanoid with --class humanoid\n"),
              std::string::npos)
        << printed.str();
  }
}

TEST(PerformCommand, TheGeneratorsRefusalEscapesUnprinted) {
  test_support::TempDir tmp;
  // One link and no joint. The folder exists and the default motion is known, so run_perform's own
  // folder and motion checks let this robot through.
  tmp.write("export/still.urdf", "<robot name=\"still\"><link name=\"a\"/></robot>");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = main(std::vector<std::string>{"perform", (tmp.path() / "export").string(), "-o",
                                                   (tmp.path() / "out").string()});
  // An empty stdout shows that the exception left run_perform before its first "[perform]" line.
  // Reading the captured text also ends the capture, which must happen before the next one starts,
  // as GoogleTest allows one capture per stream at a time.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: still.urdf has no movable joints to perform\n");
  EXPECT_EQ(status, 1);

  // A folder that is not there is named, with what to give instead.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Never created, so the folder check is the first to fail.
  const fs::path gone = tmp.path() / "humanoid";
  EXPECT_EQ(main(std::vector<std::string>{"perform", gone.string(), "-o", (tmp.path() / "out2").string()}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: no export folder '" + gone.string() +
                "': give the folder a conversion wrote (orvanel-urdf convert <cad> -o <folder>)\n");
  // Each refusal has an output folder of its own, so its absence can only be down to this run.
  EXPECT_FALSE(fs::exists(tmp.path() / "out2"));

  // A motion the package does not hold would be printed as the one to run
  // while its player falls back to another: it is refused before anything
  // is written, with the motions there are.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A complete humanoid export, which leaves the motion name as the sole reason to refuse.
  const fs::path humanoid = write_box_humanoid_export(tmp.path() / "box");
  EXPECT_EQ(main(std::vector<std::string>{"perform", humanoid.string(), "-o", (tmp.path() / "out3").string(), "-m",
                                          "moonwalk"}),
            1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: unknown motion 'moonwalk': the package holds arms_up_down, wave, squat, march, walk\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "out3"));
}

// A robot name whose package name "<robot>_perform" no ROS build takes (a
// blank, a dot, a non-ASCII letter) is refused before anything is written,
// with a name that would do; upper case and '-', which builds warn about
// but take, pass.
TEST(PerformCommand, ANameNoRosBuildTakesIsRefused) {
  test_support::TempDir tmp;
  const fs::path humanoid = write_box_humanoid_export(tmp.path() / "box");
  const struct {
    std::string name;
    std::string err;  // empty: written
  } cases[] = {
      {"My-Robot 2", "error: the robot name 'My-Robot 2' makes the package name 'My-Robot 2_perform', which no ROS "
                     "build accepts (only letters, digits, '_' and '-', starting with a letter or digit): give "
                     "another with -n, such as -n my_robot_2\n"},
      {"bot.v2", "error: the robot name 'bot.v2' makes the package name 'bot.v2_perform', which no ROS build "
                 "accepts (only letters, digits, '_' and '-', starting with a letter or digit): give another with "
                 "-n, such as -n bot_v2\n"},
      {"_bot", "error: the robot name '_bot' makes the package name '_bot_perform', which no ROS build accepts "
               "(only letters, digits, '_' and '-', starting with a letter or digit): give another with -n, such "
               "as -n bot\n"},
      {"My-Robot_2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp.path() / "out";
    // Every round starts without the output folder. Otherwise a package written by an accepted
    // name would make the "nothing was written" check fail for a refused name placed after it.
    fs::remove_all(out);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = main(std::vector<std::string>{"perform", humanoid.string(), "-o", out.string(), "-n", c.name});
    const std::string printed = testing::internal::GetCapturedStdout();
    // For the accepted name the expected text is empty, so this also demands that nothing at all
    // is printed to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(status, 0);
      // The accepted name goes into the folder name unchanged, upper case and '-' included:
      // "My-Robot_2_perform".
      EXPECT_TRUE(fs::is_directory(out / (c.name + "_perform")));
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(printed, "");
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// A real humanoid's folder as it is shipped (its URDF beside meshes/), named
// from its URDF, then turned round and walking under a name of the user's,
// built as a ROS 2 machine builds the package. (The URDF's stem makes the
// package "T1_serial_perform", which ROS's naming convention warns about.)
TEST(PerformCommandRealInput, BoosterT1FolderBuildsWithAment) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir tmp;
  const std::string booster = (data / "corpus" / "booster_t1").string();
  const fs::path out = tmp.path() / "out";
  std::ostringstream printed;
  ASSERT_EQ(run_perform(parse({"perform", booster, "-o", out.string()}), printed), 0);
  // The robot's own joint names match none the motions drive, so the warning is expected. Without
  // --walk there is no rail to take off, and both counts are 23.
  EXPECT_EQ(printed.str(), "[perform] wrote T1_serial_perform (23 joints) -> " + (out / "T1_serial_perform").string() +
                               "\n[perform] motions: arms_up_down, wave, squat, march, walk\n"
                               "[perform] warning: no motion drives a joint of this robot: none of its 23 movable "
                               "joint(s) carries a humanoid joint's name (j_left_knee, j_right_elbow, ...), so the package "
                               "only stands it still; convert a humanoid with --class humanoid\n"
                               "[perform] run: ros2 launch T1_serial_perform perform.launch.py motion:=wave\n");

  std::ostringstream walking;
  ASSERT_EQ(run_perform(parse({"perform", booster, "-o", out.string(), "-n", "t1", "--walk", "--reverse"}), walking),
            0);
  // The first 37 characters end right after "joints", leaving out the path. The 24 is the robot's
  // 23 joints plus the walk rail.
  EXPECT_EQ(walking.str().substr(0, 37), "[perform] wrote t1_perform (24 joints");
  const auto build = test_support::ament_build(out / "t1_perform", tmp.path() / "ament");
  // Where the build cannot be run the test is skipped only from here on; the checks on the printed
  // text have already counted.
  if (!build.skipped.empty()) GTEST_SKIP() << build.skipped;
  EXPECT_TRUE(build.ok) << build.failed_step << ": " << build.output;
  EXPECT_EQ(test_support::ament_warnings(build), "");
}
}  // namespace
}  // namespace vantorel::cli
