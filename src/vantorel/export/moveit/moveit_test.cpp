/*
 * Exports MoveIt packages into temporary folders and checks what is left on disk: which files
 * exist, what chosen ones contain, and what remains after a failed write. Small joint lists and
 * hand-written URDF strings go in, and the helpers read the SRDF, the RViz file and the file list
 * back out. The camera box is passed in as a service, so the tests decide whether the exporter
 * gets one. The launch script layout is checked on the generated text alone, without a package.
 */
#include "vantorel/export/moveit/moveit.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/moveit/fixtures_test.h"
#include "vantorel/export/moveit/texts.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // NOLINT: the fixtures

// Every file below `root`, relative, sorted.
std::vector<std::string> files_below(const fs::path& root) {
  // Folders are left out, so an empty or blocking folder does not show up in the comparisons.
  // Paths use forward slashes through generic_string, which lets the expected lists be written one
  // way for each platform.
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).generic_string());
  }
  // Directory iteration has no specified order, so the list is sorted before it is compared. The
  // order is by byte, which puts "CMakeLists.txt" ahead of the lower-case names.
  std::sort(files.begin(), files.end());
  return files;
}

// Replaces the default physics_robot_box, so exports given this do not depend on the physics
// worker. Calls that leave it out pass no URDF path or end before the box is asked for.
const MoveItServices kNoBox{.robot_box = no_robot_box};

std::string fixed_frame(const fs::path& package) {
  return test_support::load_yaml_file(package / "config/moveit.rviz")["Visualization Manager"]["Fixed Frame"]
      .as<std::string>();
}

// The file is found by the caller's robot name, while the returned name is the one inside the XML.
// The two differ when the URDF names its robot otherwise.
std::string srdf_name(const fs::path& package, const std::string& robot) {
  return *xml::parse(util::read_text_file(package / "config" / (robot + ".srdf"))).get("name");
}

// A fixed joint alone and an empty list both give no planning groups. The exporter returns on that
// before it creates a folder, so even the parent "out" must not appear.
TEST(MoveItPackage, NothingMovableWritesNothing) {
  test_support::TempDir tmp;
  EXPECT_EQ(export_moveit_config("bot", {fix("base", "a")}, tmp.path() / "out", std::nullopt, std::nullopt, kNoBox),
            std::nullopt);
  EXPECT_EQ(export_moveit_config("bot", {}, tmp.path() / "out"), std::nullopt);
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

TEST(MoveItPackage, OneMovableJointWithoutUrdfText) {
  test_support::TempDir tmp;
  // One movable joint forms no limb, so "all_joints" is the only group here, and that is enough
  // for a full package.
  const auto root = export_moveit_config("bot", {fix("world", "base"), rev("base", "a")}, tmp.path(), std::nullopt,
                                         std::nullopt, kNoBox);
  // Stops the test on a mismatch, because the lines below dereference root.
  ASSERT_EQ(root, tmp.path() / "bot_moveit_config");
  // The list is exact, so an extra file fails as well as a lost one. There is no config/bot.urdf,
  // since no URDF text was given to copy.
  EXPECT_EQ(files_below(*root),
            (std::vector<std::string>{
                "CMakeLists.txt", "config/bot.srdf", "config/joint_limits.yaml", "config/kinematics.yaml",
                "config/moveit.rviz", "config/moveit_controllers.yaml", "config/ompl_planning.yaml",
                "config/pilz_cartesian_limits.yaml", "config/ros2_controllers.yaml", "launch/demo.launch.py",
                "launch/move_group.launch.py", "launch/moveit_rviz.launch.py", "launch/rsp.launch.py",
                "launch/spawn_controllers.launch.py", "launch/warehouse_db.launch.py", "package.xml"}));
  // Without URDF text there is no root link to take and no robot name to read, so the frame falls
  // back to "base_link" and the SRDF to the caller's "bot".
  EXPECT_EQ(fixed_frame(*root), "base_link");
  EXPECT_EQ(srdf_name(*root, "bot"), "bot");
  EXPECT_EQ(util::read_text_file(*root / "CMakeLists.txt"),
            "cmake_minimum_required(VERSION 3.8)\nproject(bot_moveit_config)\n\nfind_package(ament_cmake REQUIRED)\n\n"
            "install(DIRECTORY config launch DESTINATION share/${PROJECT_NAME})\n\nament_package()\n");
  EXPECT_EQ(util::read_text_file(*root / "config/pilz_cartesian_limits.yaml"), PILZ_CARTESIAN_LIMITS_YAML);
  const std::string xml = util::read_text_file(*root / "package.xml");
  EXPECT_NE(xml.find("  <name>bot_moveit_config</name>\n"), std::string::npos);
  EXPECT_NE(xml.find("  <exec_depend>bot_description</exec_depend>\n  <exec_depend>moveit_ros_move_group"),
            std::string::npos);
}

TEST(MoveItPackage, TheUrdfTextNamesTheSrdfRobotAndTheFixedFrame) {
  test_support::TempDir tmp;
  const auto joints = std::vector<models::JointPrediction>{rev("Base", "a"), rev("a", "b")};
  const std::string urdf =
      "<robot name=\"MyArm\">\n  <link name=\"Base\"/>\n  <link name=\"a\"/>\n  <link name=\"b\"/>\n"
      "  <joint name=\"j_a\" type=\"revolute\"><parent link=\"Base\"/><child link=\"a\"/></joint>\n"
      "  <joint name=\"j_b\" type=\"revolute\"><parent link=\"a\"/><child link=\"b\"/></joint>\n"
      "</robot>\n";
  // One row per kind of URDF text: the robot name expected in the SRDF, the RViz fixed frame, and
  // whether a URDF copy is written. The label also names the row's output folder.
  struct Case {
    const char* label;
    std::optional<std::string> text;
    std::string srdf_robot, frame;
    bool copy;
  };
  // The name and the frame fall back separately. The "not XML" text lacks its closing tag, so the
  // parse yields no robot name and the SRDF takes "myarm", yet the root link is read from the text
  // itself and still gives "L". The text is copied all the same. An empty text counts as none, so
  // it gives neither frame nor copy.
  const Case cases[] = {{"URDF text", urdf, "MyArm", "Base", true},
                        {"empty text", std::string(), "myarm", "base_link", false},
                        {"not XML", std::string("<robot name='x'><link name=\"L\"/>"), "myarm", "L", true},
                        {"no name", std::string("<robot><link name=\"L\"/></robot>"), "myarm", "L", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A folder per case keeps one case's URDF copy from satisfying the existence check of another,
    // as the exporter removes nothing.
    const fs::path out = tmp.path() / c.label;
    const auto root = export_moveit_config("myarm", joints, out, c.text, std::nullopt, kNoBox);
    ASSERT_TRUE(root);
    EXPECT_EQ(srdf_name(*root, "myarm"), c.srdf_robot);
    EXPECT_EQ(fixed_frame(*root), c.frame);
    EXPECT_EQ(fs::exists(*root / "config/myarm.urdf"), c.copy);
  }
  // A later run without URDF text leaves the earlier run's copy.
  const fs::path out = tmp.path() / "URDF text";
  // Same folder as the first case, now without text. The RViz file is rewritten with "base_link"
  // while the old URDF copy stays beside it.
  export_moveit_config("myarm", joints, out, std::nullopt, std::nullopt, kNoBox);
  EXPECT_TRUE(fs::exists(out / "myarm_moveit_config/config/myarm.urdf"));
  EXPECT_EQ(fixed_frame(out / "myarm_moveit_config"), "base_link");
}

// MoveIt bounds a joint by the URDF: a slider whose record has no range
// but whose URDF says 0 to 0.1 m is posed inside that, not at 1.5708 m.
TEST(MoveItPackage, NamedPosesLieInsideTheUrdfsBounds) {
  test_support::TempDir tmp;
  const std::string urdf =
      "<robot name=\"r\"><link name=\"base\"/><link name=\"s\"/><link name=\"h\"/>"
      "<joint name=\"j_s\" type=\"prismatic\"><parent link=\"base\"/><child link=\"s\"/>"
      "<limit lower=\"0\" upper=\"0.1\" effort=\"10\" velocity=\"1\"/></joint>"
      "<joint name=\"j_h\" type=\"revolute\"><parent link=\"s\"/><child link=\"h\"/>"
      "<limit effort=\"10\" velocity=\"1\"/></joint></robot>";
  // The slider has no range of its own and takes 0 to 0.1 from the URDF. The revolute joint brings
  // -2 to 1, and its <limit> holds only effort and velocity, so that pair is not replaced.
  const auto root = export_moveit_config("r", {prism("base", "s"), rev("s", "h", std::pair{-2.0, 1.0})}, tmp.path(),
                                         urdf, std::nullopt, kNoBox);
  const xml::Element srdf = xml::parse(util::read_text_file(*root / "config/r.srdf"));
  std::vector<std::string> ready;
  for (const auto& e : srdf.children) {
    // Two movable joints in a row make a single limb, which is named "arm" whatever its links are
    // called. States of other groups or with other names are skipped, so ready holds one pose in
    // joint order.
    if (e.tag != "group_state" || *e.get("name") != "ready" || *e.get("group") != "arm") continue;
    for (const auto& j : e.children) ready.push_back(*j.get("name") + "=" + *j.get("value"));
  }
  // The revolute joint's URDF gives no bounds: its own pair counts.
  EXPECT_EQ(ready, (std::vector<std::string>{"j_s=0.0500", "j_h=-1.0000"}));
}

TEST(MoveItPackage, TheBoxFramesTheCameraWhenItCanBeHad) {
  test_support::TempDir tmp;
  const auto joints = std::vector<models::JointPrediction>{rev("base", "a")};
  std::vector<fs::path> asked;
  const MoveItServices boxed{.robot_box = [&](const fs::path& urdf) -> std::optional<RobotBox> {
    asked.push_back(urdf);
    return RobotBox{.diagonal = 2.0, .centre = Eigen::Vector3d(0.1, 0.2, 0.3)};
  }};
  const auto root = export_moveit_config("bot", joints, tmp.path() / "a", std::nullopt, fs::path("/x/bot.urdf"), boxed);
  EXPECT_EQ(asked, std::vector<fs::path>{"/x/bot.urdf"});
  const YAML::Node view =
      test_support::load_yaml_file(*root / "config/moveit.rviz")["Visualization Manager"]["Views"]["Current"];
  // The diagonal of 2.0 comes out as a distance of 5.0000, and the focal point takes the box
  // centre, here its Z of 0.3.
  EXPECT_EQ(view["Distance"].as<std::string>(), "5.0000");
  EXPECT_EQ(view["Focal Point"]["Z"].as<std::string>(), "0.3000");
  // No box is the same file as no URDF path.
  const auto none =
      export_moveit_config("bot", joints, tmp.path() / "b", std::nullopt, fs::path("/x/bot.urdf"), kNoBox);
  // This service could give a box, but without a URDF path it is not asked, so the count stays at
  // 1.
  const auto unasked = export_moveit_config("bot", joints, tmp.path() / "c", std::nullopt, std::nullopt, boxed);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(util::read_text_file(*none / "config/moveit.rviz"), util::read_text_file(*unasked / "config/moveit.rviz"));
}

TEST(MoveItPackage, NamesStandVerbatimInFilesAndBuilderButThePackageFollowsRosRules) {
  test_support::TempDir tmp;
  // "Arm-2" is kept for the file names and the builder's robot, while the folder and package names
  // use the ROS form "arm_2".
  const auto root = export_moveit_config("Arm-2", {rev("base", "a")}, tmp.path(), std::nullopt, std::nullopt, kNoBox);
  ASSERT_EQ(root, tmp.path() / "arm_2_moveit_config");
  EXPECT_TRUE(fs::exists(*root / "config/Arm-2.srdf"));
  const std::string demo = util::read_text_file(*root / "launch/demo.launch.py");
  EXPECT_NE(demo.find("MoveItConfigsBuilder(\"Arm-2\", package_name=\"arm_2_moveit_config\")"), std::string::npos);
  EXPECT_NE(util::read_text_file(*root / "package.xml").find("<exec_depend>arm_2_description</exec_depend>"),
            std::string::npos);
  // The joint has to be movable here: with no groups the exporter returns nullopt before it checks
  // the name.
  EXPECT_THROW(export_moveit_config("../up", {rev("base", "a")}, tmp.path()), std::invalid_argument);
}

TEST(MoveItPackage, LaunchScriptLayout) {
  EXPECT_EQ(moveit_launch(MoveItLaunch::kRsp, "bot", "bot_moveit_config"),
            "# Auto-generated by vantorel -- robot_state_publisher only (TF from joint_states).\n"
            "from moveit_configs_utils import MoveItConfigsBuilder\n"
            "from moveit_configs_utils.launches import generate_rsp_launch\n"
            "\n"
            "\n"
            "def generate_launch_description():\n"
            "    moveit_config = (\n"
            "        MoveItConfigsBuilder(\"bot\", package_name=\"bot_moveit_config\")\n"
            "        .planning_pipelines(pipelines=[\"ompl\"])\n"
            "        .to_moveit_configs()\n"
            "    )\n"
            "    return generate_rsp_launch(moveit_config)\n");
  // The scripts that plan say in six comment lines why they name the OMPL
  // pipeline, between the builder and the pipeline call.
  for (const MoveItLaunch launch : kMoveItLaunches) {
    const std::string text = moveit_launch(launch, "bot", "bot_moveit_config");
    SCOPED_TRACE(text);
    // The opening parenthesis in the search text skips the import line, which has the same word
    // without one. The slice then runs from the line after the builder call up to the pipeline
    // call.
    const std::size_t from = text.find('\n', text.find("MoveItConfigsBuilder(")) + 1;
    const std::string between = text.substr(from, text.find("        .planning_pipelines") - from);
    const bool plans =
        launch == MoveItLaunch::kDemo || launch == MoveItLaunch::kMoveGroup || launch == MoveItLaunch::kRviz;
    EXPECT_EQ(std::count(between.begin(), between.end(), '\n'), plans ? 6 : 0);
    // Steps from line start to line start. The slice ends with a line feed, so the last step lands
    // on its size and ends the loop; an empty slice is not entered. The 10 characters compared are
    // eight spaces, "#" and a space.
    for (std::size_t at = 0; at < between.size(); at = between.find('\n', at) + 1) {
      EXPECT_EQ(between.compare(at, 10, "        # "), 0);
    }
  }
}

TEST(MoveItPackage, AFailedWriteLeavesTheEarlierFiles) {
  test_support::TempDir tmp;
  // A folder where kinematics.yaml goes: the SRDF and the MoveIt controller
  // file are written before it, nothing after.
  fs::create_directories(tmp.path() / "bot_moveit_config/config/kinematics.yaml");
  // Opening a folder as a file fails, and the exception leaves the exporter at once. The files are
  // written in a fixed order, so the two that precede kinematics.yaml are the whole result, and
  // the blocking folder itself is not listed.
  EXPECT_THROW(export_moveit_config("bot", {rev("base", "a")}, tmp.path(), std::nullopt, std::nullopt, kNoBox),
               fs::filesystem_error);
  EXPECT_EQ(files_below(tmp.path() / "bot_moveit_config"),
            (std::vector<std::string>{"config/bot.srdf", "config/moveit_controllers.yaml"}));
}

}  // namespace
}  // namespace vantorel::exporters
