/*
 * Runs the generator on a small humanoid export in a temporary folder and judges the package by
 * what lands on disk: file lists, URDF and player text, and the returned record. Later tests hand
 * the same output to real consumers such as urdfdom, Python, yaml-cpp, libsdformat and ament.
 * Tests of special cases first write further URDFs beside the export's own and select them by file
 * name or path order. The generator deletes nothing, so runs within one test pile up in the same
 * output folder, and checks on file lists or on absence depend on which runs came before.
 */
#include "vantorel/export/humanoid/gazebo.h"

#include <gtest/gtest.h>

#include <set>

#include "test_support/ament_check.h"
#include "test_support/python_check.h"
#include "test_support/sdformat_check.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/humanoid/fixtures_test.h"
#include "vantorel/util/paths.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;

// Every file below `dir`, relative, sorted.
std::vector<std::string> files_below(const fs::path& dir) {
  // Directories are skipped, so an empty folder leaves no trace in the result. Paths come out with
  // forward slashes, and the sort is needed because the iterator's order is unspecified.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Takes its argument by value, leaving the caller's list as it was. The rail goes last because the
// package lists it after the URDF's own joints, and the comparisons are order-sensitive.
std::vector<std::string> with_rail(std::vector<std::string> joints) {
  joints.emplace_back("j_base_forward");
  return joints;
}

// GoogleTest builds a new fixture object for each test, so tests share no files. With an empty
// robot name the package is named after the URDF's stem.
class PerformancePackageTest : public ::testing::Test {
 protected:
  // Only the export is written here. The output folder stays uncreated, which the bad-input test
  // relies on when it checks that nothing was written.
  void SetUp() override { testing::write_humanoid_export(exported, "mini"); }
  PerformancePackage generate(const PerformanceOptions& options = {}, const std::string& robot = "") const {
    return generate_performance_package(exported, out, robot, options);
  }
  std::string read(const PerformancePackage& p, const std::string& relative) const {
    return util::read_text_file(p.path / relative);
  }
  // Must stay declared before the two paths below: members are initialised in declaration order,
  // and both initialisers call tmp.path().
  test_support::TempDir tmp;
  fs::path exported = tmp.path() / "export";
  fs::path out = tmp.path() / "out";
};

TEST_F(PerformancePackageTest, FileSetAndJointsPerDriver) {
  const std::vector<std::string> meshes = {
      "meshes/left_foot.stl",  "meshes/left_forearm.stl",  "meshes/left_hip.stl",   "meshes/left_shin.stl",
      "meshes/left_upper_arm.stl", "meshes/head.stl",      "meshes/pelvis.stl",     "meshes/right_foot.stl",
      "meshes/right_forearm.stl", "meshes/right_hip.stl",  "meshes/right_shin.stl", "meshes/right_upper_arm.stl",
      "meshes/torso.stl"};
  // The walk flag differs between the rows too, so the rail's place in the joint list is covered
  // without a third run. Only the ros2_control row expects controllers.yaml.
  const struct {
    const char* driver;
    bool walk;
    std::vector<std::string> files;
  } cases[] = {
      {"ros2_control", false,
       {"CMakeLists.txt", "README.md", "config/controllers.yaml", "config/motions.json", "launch/perform.launch.py",
        "package.xml", "scripts/motion_player.py", "urdf/mini.urdf", "worlds/mini_world.sdf"}},
      {"gz", true,
       {"CMakeLists.txt", "README.md", "config/motions.json", "launch/perform.launch.py", "package.xml",
        "scripts/motion_player_gz.py", "urdf/mini.urdf", "worlds/mini_world.sdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    // Without this the second pass would still find the first driver's controllers.yaml and
    // player, and the exact file list would not match.
    fs::remove_all(out);
    const PerformancePackage p = generate({.driver = c.driver, .walk = c.walk});
    EXPECT_EQ(p.path, out / "mini_perform");
    EXPECT_EQ(p.package_name, "mini_perform");
    EXPECT_EQ(p.joints, c.walk ? with_rail(testing::humanoid_joints()) : testing::humanoid_joints());
    EXPECT_EQ(p.motions, known_motions());
    std::vector<std::string> expected = c.files;
    expected.insert(expected.end(), meshes.begin(), meshes.end());
    // The mesh names are appended after the text files and are not in order themselves (head.stl
    // follows left_upper_arm.stl), so the list is sorted the way files_below sorts.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_below(p.path), expected);  // meshes/extra/ is not copied
    EXPECT_EQ(read(p, "config/motions.json"), motions_json());
    // Checked on their own because the file list above cannot show a folder that is empty.
    for (const char* dir : {"urdf", "meshes", "worlds", "launch", "config", "scripts"}) {
      EXPECT_TRUE(fs::is_directory(p.path / dir)) << dir;
    }
    // The copied mesh must keep its source's modification time, which a plain copy of the bytes
    // would not carry over.
    EXPECT_EQ(fs::last_write_time(p.path / "meshes/pelvis.stl"), fs::last_write_time(exported / "meshes/pelvis.stl"));
    // Sends the record through to_json and from_json. The defaulted operator== compares all
    // fields, so one left out of either function shows up here.
    EXPECT_EQ(Json(p).get<PerformancePackage>(), p);
  }
  // A second run with the other driver overwrites and deletes nothing.
  const PerformancePackage again = generate({.driver = "ros2_control"});
  // The loop ended with the gz run, so its player is the leftover here, while controllers.yaml can
  // only come from the run just made.
  EXPECT_TRUE(fs::exists(again.path / "scripts/motion_player_gz.py"));
  EXPECT_TRUE(fs::exists(again.path / "config/controllers.yaml"));
}

TEST_F(PerformancePackageTest, UrdfCopyPerDriverAndPinning) {
  const std::string root = "<child link=\"pelvis\"/>";
  // Lift and yaw are matched as printed text: the lift with four decimals, the yaw with six, so
  // 3.14159265358979 becomes 3.141593. An absent string must not occur anywhere in the file,
  // comments and attribute values included. In the last row "world" therefore rules out the link
  // and both kinds of anchor joint at once.
  const struct {
    const char* what;
    PerformanceOptions options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"ros2_control, pinned",
       {},
       {"<joint name=\"world_fixed_joint\" type=\"fixed\">", "<origin xyz=\"0 0 0.9600\" rpy=\"0 0 0.000000\"/>",
        "<ros2_control name=\"GazeboSystem\" type=\"system\">", "<joint name=\"j_left_wrist_roll\">",
        "<parameters>$(find mini_perform)/config/controllers.yaml</parameters>",
        "filename=\"package://mini_perform/meshes/pelvis.stl\""},
       {"j_base_forward", "JointPositionController", "filename=\"meshes/"}},
      {"gz, walking, turned",
       {.driver = "gz", .walk = true, .face_yaw = 3.14159265358979},
       {"<joint name=\"world_anchor_joint\" type=\"fixed\">", "<origin xyz=\"0 0 0.9600\" rpy=\"0 0 3.141593\"/>",
        "<joint name=\"j_base_forward\" type=\"prismatic\">", "<joint_name>j_base_forward</joint_name>",
        "<p_gain>40000</p_gain>", "<topic>/mini/cmd/j_left_knee</topic>"},
       {"ros2_control", "world_fixed_joint"}},
      {"free base: walk and yaw inert",
       {.pin_base = false, .driver = "gz", .walk = true, .face_yaw = 1.0},
       {"JointPositionController"},
       {"world", "j_base_forward", "base_carriage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PerformancePackage p = generate(c.options);
    const std::string urdf = read(p, "urdf/mini.urdf");
    for (const std::string& s : c.present) EXPECT_NE(urdf.find(s), std::string::npos) << s;
    for (const std::string& s : c.absent) EXPECT_EQ(urdf.find(s), std::string::npos) << s;
    EXPECT_EQ(test_support::urdfdom_error(urdf), "");
    // The base block stands before the actuation block, both before </robot>.
    const std::size_t actuation = std::min(urdf.find("<ros2_control"), urdf.find("<gazebo>\n  <plugin"));
    // With a free base there is no world link to look for: find would give npos and the comparison
    // would fail.
    if (c.options.pin_base) {
      EXPECT_LT(urdf.find("<link name=\"world\"/>"), actuation);
    }
    EXPECT_EQ(count(urdf, "</robot>"), 1u);
    // The rail takes both flags; walk alone, as in the last row, leaves the joint list unchanged.
    EXPECT_EQ(p.joints, c.options.walk && c.options.pin_base ? with_rail(testing::humanoid_joints())
                                                             : testing::humanoid_joints());
  }
}

TEST_F(PerformancePackageTest, PlayerLiteralsCarryJointsAndRoundedLimits) {
  // Each joint probes one case: limits that need rounding to six decimals, a continuous joint
  // without limits, and a name with an apostrophe and no "j_" prefix.
  util::write_text_file(exported / "odd.urdf", R"(<robot name="odd"><link name="base"/><link name="a"/><link name="b"/>
    <link name="c"/>
    <joint name="j_a" type="revolute"><parent link="base"/><child link="a"/>
      <limit lower="-1.5707963267948966" upper="0.0001" effort="1" velocity="1"/></joint>
    <joint name="j_left_knee" type="continuous"><parent link="a"/><child link="b"/></joint>
    <joint name="it's" type="prismatic"><parent link="b"/><child link="c"/><limit lower="0.00001" upper="2" effort="1" velocity="1"/></joint>
  </robot>)");
  const PerformancePackage p = generate({.urdf_name = "odd.urdf", .driver = "gz", .walk = true});
  EXPECT_EQ(p.package_name, "odd_perform");
  EXPECT_TRUE(fs::exists(p.path / "urdf/odd.urdf"));
  const std::string player = read(p, "scripts/motion_player_gz.py");
  // Both lists are matched as Python literals. A name holding an apostrophe switches to double
  // quotes, 0.00001 appears as 1e-05 and 2 as 2.0. The continuous knee is in JOINTS but has no
  // LIMITS entry, so a player cannot count on finding one for each joint.
  EXPECT_NE(player.find("JOINTS = ['j_a', 'j_left_knee', \"it's\", 'j_base_forward']\n"), std::string::npos);
  EXPECT_NE(player.find("LIMITS = {'j_a': [-1.570796, 0.0001], \"it's\": [1e-05, 2.0], "
                        "'j_base_forward': [-1000.0, 1000.0]}\n"),
            std::string::npos);
  EXPECT_NE(player.find("RAIL = \"j_base_forward\""), std::string::npos);
  // Without the rail the native player still names it; with ros2_control
  // there is no rail placeholder at all.
  const PerformancePackage pinned = generate({.urdf_name = "odd.urdf", .driver = "gz"});
  // Read again after the second run, which overwrote the same script; the earlier string still
  // holds the walking version. LIMITS now ends without the rail's entry.
  const std::string pinned_player = read(pinned, "scripts/motion_player_gz.py");
  EXPECT_NE(pinned_player.find("RAIL = \"j_base_forward\""), std::string::npos);
  EXPECT_NE(pinned_player.find("LIMITS = {'j_a': [-1.570796, 0.0001], \"it's\": [1e-05, 2.0]}\n"), std::string::npos);

  // The ros2_control block names every joint as the URDF does, the one
  // without the "j_" prefix included.
  const PerformancePackage control = generate({.urdf_name = "odd.urdf"});
  const std::string urdf = read(control, "urdf/odd.urdf");
  // Parsed rather than searched as text, because joint elements also stand directly under the
  // robot element. Only those inside the ros2_control block are collected, in document order.
  const xml::Element robot = xml::parse(urdf);
  std::vector<std::string> interfaces;
  for (const xml::Element& child : robot.children) {
    if (child.tag != "ros2_control") continue;
    for (const xml::Element& joint : child.children) {
      if (joint.tag == "joint") interfaces.push_back(*joint.get("name"));
    }
  }
  EXPECT_EQ(interfaces, (std::vector<std::string>{"j_a", "j_left_knee", "it's"}));
  EXPECT_EQ(urdf.find("j_it's"), std::string::npos);
  EXPECT_EQ(test_support::urdfdom_error(urdf), "");
  const YAML::Node yaml = test_support::load_yaml_file(control.path / "config/controllers.yaml");
  // Index 2 is the third joint in document order, so this checks its position as well as its
  // quoting in YAML.
  EXPECT_EQ(yaml["joint_trajectory_controller"]["ros__parameters"]["joints"][2].as<std::string>(), "it's");
}

// This system's exports keep meshes in meshes/<robot>/: the files the URDF
// names there travel at their paths; the rest of the sub-folders stay.
TEST_F(PerformancePackageTest, ReferencedMeshesOfSubFoldersTravel) {
  fs::create_directories(exported / "meshes/nested");
  // Two copies of the same mesh, of which the URDF names one. Only the reference can then explain
  // why one travels and the other stays.
  fs::copy_file(exported / "meshes/pelvis.stl", exported / "meshes/nested/body.stl");
  fs::copy_file(exported / "meshes/pelvis.stl", exported / "meshes/nested/unused.stl");
  // The other two references also begin with meshes/ but climb out of it. The first resolves to
  // nested.urdf in the export, a file that exists, and the second to a place above the temporary
  // folder. Neither may be copied, as the checks below confirm.
  util::write_text_file(exported / "nested.urdf", R"(<robot name="n">
    <link name="base"><visual><geometry><mesh filename="meshes/nested/body.stl"/></geometry></visual></link>
    <link name="a"><visual><geometry><mesh filename="meshes/nested/../../nested.urdf"/></geometry></visual>
      <collision><geometry><mesh filename="meshes/../../../etc/passwd"/></geometry></collision></link>
    <joint name="j_torso" type="continuous"><parent link="base"/><child link="a"/></joint>
  </robot>)");
  const PerformancePackage p = generate({.urdf_name = "nested.urdf", .pin_base = false});
  EXPECT_TRUE(fs::is_regular_file(p.path / "meshes/nested/body.stl"));
  EXPECT_FALSE(fs::exists(p.path / "meshes/nested/unused.stl"));
  EXPECT_FALSE(fs::exists(p.path / "meshes/extra"));
  EXPECT_FALSE(fs::exists(p.path / "meshes/nested.urdf"));
  EXPECT_FALSE(fs::exists(p.path / "etc"));
  EXPECT_TRUE(fs::is_regular_file(p.path / "meshes/pelvis.stl"));  // the folder's own files, as always
  EXPECT_NE(read(p, "urdf/nested.urdf").find("filename=\"package://nested_perform/meshes/nested/body.stl\""),
            std::string::npos);
}

TEST_F(PerformancePackageTest, WalkOnAUrdfWithAWorldLinkAddsNoRail) {
  std::string text = testing::humanoid_urdf("mini");
  // The line break inside the link tag is deliberate: the world link has to be recognised even
  // where the text "<link name=" does not occur. It goes in before the closing tag so that the
  // document stays well-formed.
  text.insert(text.find("</robot>"), "  <link\n    name=\"world\"/>\n  <joint name=\"w\" type=\"fixed\"><parent "
                                     "link=\"world\"/><child link=\"pelvis\"/></joint>\n");
  util::write_text_file(exported / "mini.urdf", text);
  for (const char* driver : {"gz", "ros2_control"}) {
    SCOPED_TRACE(driver);
    const PerformancePackage p = generate({.driver = driver, .walk = true});
    EXPECT_EQ(p.joints, testing::humanoid_joints());
    const std::string urdf = read(p, "urdf/mini.urdf");
    EXPECT_EQ(urdf.find("j_base_forward"), std::string::npos);
    EXPECT_EQ(test_support::urdfdom_error(urdf), "");
    const std::string player =
        read(p, std::string("scripts/") + (std::string(driver) == "gz" ? "motion_player_gz.py" : "motion_player.py"));
    // Searched with single quotes, the form used in the JOINTS and LIMITS literals. The native
    // player names the rail in double quotes in its RAIL line even without one, so the bare name
    // would match there.
    EXPECT_EQ(player.find("'j_base_forward'"), std::string::npos);
  }
}

TEST_F(PerformancePackageTest, LocatingTheUrdfAndTheRobotName) {
  // The three decoys that follow all sort before b.urdf. Picking up any of them would change the
  // package name expected below.
  util::write_text_file(exported / "b.urdf", testing::humanoid_urdf("b"));
  util::write_text_file(exported / "a.URDF", testing::humanoid_urdf("a"));  // the pattern is case-sensitive
  util::write_text_file(exported / ".a.urdf", testing::humanoid_urdf("a"));  // hidden
  fs::create_directories(exported / "a_dir.urdf");
  EXPECT_EQ(generate().package_name, "b_perform");  // path order: b.urdf before mini.urdf
  // An explicit robot name replaces the URDF's stem in the package name and in the names of the
  // URDF and world files.
  const PerformancePackage named = generate({.urdf_name = "mini.urdf"}, "Robo");
  EXPECT_EQ(named.package_name, "Robo_perform");
  EXPECT_TRUE(fs::is_regular_file(named.path / "urdf/Robo.urdf"));
  EXPECT_TRUE(fs::is_regular_file(named.path / "worlds/Robo_world.sdf"));
  // A relative output folder gives a relative package path.
  const fs::path here = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the call,
  // before other checks or tests run.
  fs::current_path(tmp.path());
  const PerformancePackage relative = generate_performance_package(exported, "rel", "", {.urdf_name = "mini.urdf"});
  fs::current_path(here);
  EXPECT_EQ(relative.path, fs::path("rel") / "mini_perform");
  // No meshes folder is fine.
  fs::remove_all(exported / "meshes");
  // The URDF still names meshes that are now gone. Generation goes through, creates an empty
  // meshes folder and uses a fixed lift of 0.05 in place of a measured one.
  const PerformancePackage bare = generate({}, "bare");
  EXPECT_TRUE(fs::is_empty(bare.path / "meshes"));
  EXPECT_NE(read(bare, "urdf/bare.urdf").find("<origin xyz=\"0 0 0.0500\""), std::string::npos);  // the fallback lift
}

// The motions drive humanoid joints by name: a three-joint arm is packaged
// all the same, and no motion drives any of its joints (the command says so).
TEST_F(PerformancePackageTest, NoMotionDrivesAnArm) {
  std::string arm = "<robot name=\"arm\"><link name=\"l0\"/>";
  // Builds a chain in which link n hangs on link n-1: for "2" the joint j_link2 has parent l1 and
  // child l2.
  for (const char* j : {"1", "2", "3"}) {
    arm += std::string("<link name=\"l") + j + "\"/><joint name=\"j_link" + j + "\" type=\"revolute\"><parent link=\"l" +
           std::to_string(std::stoi(j) - 1) + "\"/><child link=\"l" + j +
           "\"/><axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>";
  }
  util::write_text_file(exported / "arm3.urdf", arm + "</robot>");
  EXPECT_EQ(joints_the_motions_drive(generate({.urdf_name = "arm3.urdf"}).joints), std::vector<std::string>{});
  EXPECT_FALSE(joints_the_motions_drive(generate({.urdf_name = "mini.urdf"}).joints).empty());
  // The filter keeps the input order. j_torso is dropped although it is a humanoid name, since the
  // result holds only joints that some motion moves.
  EXPECT_EQ(joints_the_motions_drive({"j_left_knee", "j_torso", "Left_Knee_Pitch", "j_right_elbow", "j_link1"}),
            (std::vector<std::string>{"j_left_knee", "j_right_elbow"}));
}

TEST_F(PerformancePackageTest, BadInputFailsBeforeAnythingIsWritten) {
  // Well-formed, with two links and a joint, but that joint is fixed, so nothing is left to drive.
  util::write_text_file(exported / "still.urdf",
                        "<robot name=\"s\"><link name=\"a\"/><link name=\"b\"/><joint name=\"j\" type=\"fixed\">"
                        "<parent link=\"a\"/><child link=\"b\"/></joint></robot>");
  util::write_text_file(exported / "broken.urdf", "<robot><link name=\"a\"></robot>");
  // Returns a marker text when nothing is thrown, so that a missing error shows up as a readable
  // mismatch.
  const auto message = [&](const PerformanceOptions& options, const std::string& robot = "") -> std::string {
    try {
      generate(options, robot);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message({.urdf_name = "still.urdf"}), "still.urdf has no movable joints to perform");
  EXPECT_EQ(message({.driver = "ros2"}), "driver must be 'ros2_control' or 'gz'");
  EXPECT_EQ(message({.urdf_name = "mini.urdf"}, "../up"), "the robot name '../up' is not a single path component");
  // No x.urdf exists above the export, so this refusal comes from the name itself and not from a
  // failed read.
  EXPECT_NE(message({.urdf_name = "../x.urdf"}).find("would be written outside"), std::string::npos);
  EXPECT_THROW(generate({.urdf_name = "broken.urdf"}), xml::ParseError);
  EXPECT_THROW(generate({.urdf_name = "gone.urdf"}), fs::filesystem_error);
  const fs::path empty = tmp.path() / "empty";
  fs::create_directories(empty);
  EXPECT_THROW(generate_performance_package(empty, out), fs::filesystem_error);
  // Covers all the calls above at once. It holds only while no call in this test succeeds, so a
  // valid generate added before it would break the check.
  EXPECT_FALSE(fs::exists(out));
}

// The package as ROS 2 and Gazebo take it: ament_cmake configures, builds
// and installs it; Python compiles its launch file and player and reads the
// names back; yaml-cpp reads the controllers; libsdformat loads the world.
TEST_F(PerformancePackageTest, BothDriversPackagesPassTheirConsumers) {
  for (const char* driver : {"ros2_control", "gz"}) {
    SCOPED_TRACE(driver);
    // The motion name holds an apostrophe, double quotes, a backslash and a newline, the
    // characters that can break a Python string literal. It is not a known motion, which the
    // generator accepts.
    const PerformancePackage p = generate({.default_motion = "it's \"x\"\\\n", .driver = driver, .walk = true});
    const bool native = std::string(driver) == "gz";
    const std::string player = native ? "motion_player_gz.py" : "motion_player.py";
    for (const std::string& file : {std::string("launch/perform.launch.py"), "scripts/" + player}) {
      SCOPED_TRACE(file);
      const auto py = test_support::python_check(p.path / file);
      // Stops the test if the script does not compile. The next check then looks for the motion
      // name as Python itself reads it, which proves the escaping.
      ASSERT_EQ(py.error, "");
      EXPECT_TRUE(py.has_string("it's \"x\"\\\n"));
    }
    const auto world = test_support::check_sdf_file(p.path / "worlds/mini_world.sdf");
    EXPECT_TRUE(world.ok()) << test_support::joined_errors(world);
    if (!native) {
      const YAML::Node yaml = test_support::load_yaml_file(p.path / "config/controllers.yaml");
      const YAML::Node joints = yaml["joint_trajectory_controller"]["ros__parameters"]["joints"];
      // The sizes must agree before the loop indexes both lists side by side.
      ASSERT_EQ(joints.size(), p.joints.size());
      for (std::size_t i = 0; i < p.joints.size(); ++i) EXPECT_EQ(joints[i].as<std::string>(), p.joints[i]);
    }
    // Each driver gets its own build folder, so neither build can find files installed by the
    // other.
    const auto build = test_support::ament_build(p.path, tmp.path() / (std::string("ament_") + driver));
    // A skipped build ends only this driver's pass; the script, world and YAML checks above have
    // already run.
    if (!build.skipped.empty()) {
      std::printf("   ament build skipped: %s\n", build.skipped.c_str());
      continue;
    }
    ASSERT_TRUE(build.ok) << build.failed_step << ":\n" << build.output;
    EXPECT_EQ(test_support::ament_warnings(build), "");
    const fs::path share = build.prefix / "share" / p.package_name;
    for (const std::string& relative : std::vector<std::string>{"urdf/mini.urdf", "meshes/pelvis.stl", "worlds/mini_world.sdf",
                                        "launch/perform.launch.py", "config/motions.json", "scripts/" + player}) {
      EXPECT_TRUE(fs::is_regular_file(share / relative)) << relative;
    }
    // The player is installed twice: under share with the data, and under lib/<package>, where
    // ros2 run looks for programs. Only the second needs the execute bit.
    const fs::path program = build.prefix / "lib" / p.package_name / player;
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
}

}  // namespace
}  // namespace vantorel::exporters
