/*
 * Exports small robot fixtures with export_ros2_package into temporary folders and checks what
 * lands on disk together with what the returned Ros2Package reports. Each test writes or takes a
 * source URDF, runs the export once or several times, then reads the package back, either whole
 * through snapshot or file by file. Expected listings are the shared fixed list plus the names
 * that depend on the robot. Tests that export repeatedly either give each case its own output
 * folder or reuse one on purpose, to see what a later run overwrites. No state is shared between
 * tests apart from the constant list.
 */
#include "vantorel/export/ros2/package.h"

#include <gtest/gtest.h>

#include "test_support/yaml_check.h"
#include "vantorel/export/ros2/package_fixtures_test.h"
#include "vantorel/util/files.h"

namespace vantorel::exporters {
namespace {

using namespace testing;  // NOLINT: the fixtures

// An empty part is found at position 0, so the answer is then true for any text; callers with an
// optional pattern have to test for emptiness first.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Entries every complete package has, whatever the robot. A trailing slash marks a folder, so an
// empty one such as worlds/ still shows up in the comparison.
const std::vector<std::string> kFixedFiles = {
    "CMakeLists.txt", "config/", "config/controllers.yaml", "config/ros2_control_hardware.xacro", "env-hooks/",
    "launch/", "launch/display.launch.py", "launch/gazebo.launch.py", "launch/watch_rviz.launch.py", "meshes/",
    "package.xml", "rviz/", "urdf/", "worlds/"};

// Takes the base list by value, so kFixedFiles stays unchanged. The sort is needed because vectors
// compare element by element: appended names such as "FLIGHT.md" belong near the front, since
// capitals sort before small letters. Duplicates are kept and would make a comparison fail.
std::vector<std::string> with(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  return names;
}

// Robot arm with model.urdf: the package, its URDF copy, RViz file and launch
// files take their names from the robot and the URDF file.
TEST(Ros2Package, ArmLayout) {
  test_support::TempDir tmp;
  const fs::path urdf = write_arm(tmp, "job", "arm", "model.urdf");
  // Kept for the check near the end that the export leaves its input alone.
  const std::string before = util::read_text_file(urdf);
  const Ros2Package package =
      export_ros2_package(tmp.path() / "job", "arm", urdf, tmp.path() / "job/meshes/arm", arm_joints());
  EXPECT_EQ(package.package_dir, tmp.path() / "job/arm_description");
  EXPECT_EQ(package.urdf, tmp.path() / "job/arm_description/urdf/model.urdf");
  const auto files = snapshot(package.package_dir);
  EXPECT_EQ(names(files),
            with(kFixedFiles, {"env-hooks/arm_description.dsv.in", "meshes/base.stl", "meshes/collision_shoulder.stl",
                               "meshes/shoulder.stl", "rviz/arm_description.rviz", "urdf/model.urdf"}));
  // Not alphabetical, unlike the listing above, so this also fixes the order in which copied
  // meshes are reported.
  EXPECT_EQ(package.meshes_copied, (std::vector<std::string>{"base.stl", "shoulder.stl", "collision_shoulder.stl"}));
  EXPECT_TRUE(package.meshes_unresolved.empty());
  // No licence was given: the manifest's is said.
  ASSERT_EQ(package.warnings.size(), 1u);
  // Index 0 exists here because the ASSERT before it ends the test when the count is not one.
  EXPECT_TRUE(package.warnings[0].starts_with("[WARNING] package.xml names the licence 'Proprietary'"));
  EXPECT_FALSE(package.multirotor);
  EXPECT_EQ(package.fixed_frame, "base");
  EXPECT_TRUE(contains(files.at("launch/display.launch.py"), "'model.urdf'"));
  EXPECT_TRUE(contains(files.at("launch/gazebo.launch.py"), "'model.urdf'"));
  // The newlines and indentation in the pattern pin a whole line at its nesting level, so a longer
  // frame name starting with "base" would not match.
  EXPECT_TRUE(contains(files.at("rviz/arm_description.rviz"), "\n  Fixed Frame: base\n"));
  const std::string packaged = files.at("urdf/model.urdf");
  EXPECT_TRUE(contains(packaged, "<mesh filename=\"package://arm_description/meshes/collision_shoulder.stl\"/>"));
  // Meshes come from job/meshes/arm but lie directly in the package's meshes folder, so no
  // reference may keep the robot's subfolder.
  EXPECT_FALSE(contains(packaged, "meshes/arm/"));
  EXPECT_FALSE(contains(packaged, "<ros2_control"));  // Gazebo control is off
  EXPECT_EQ(util::read_text_file(urdf), before);
  // Absent parts and an empty list are the same package, byte for byte.
  const Ros2Package again = export_ros2_package(tmp.path() / "job2", "arm", urdf, tmp.path() / "job/meshes/arm",
                                                arm_joints(), {}, {});
  // This export went to another parent folder, so equal contents also show that the output
  // location does not leak into any file.
  EXPECT_EQ(snapshot(again.package_dir), files);
}

// package.xml names the licence given, else a stated one with a warning;
// never a placeholder.
TEST(Ros2Package, TheManifestNamesTheLicenceGiven) {
  test_support::TempDir tmp;
  const fs::path urdf = write_arm(tmp, "job", "arm", "arm.urdf");
  const struct {
    // Also the name of the case's output folder, so it must be unique and usable as a path
    // component.
    const char* what;
    // No value and a blank one are separate inputs with the same result: the stated licence and
    // one warning.
    std::optional<std::string> license;
    std::string written;
    bool warned;
  } cases[] = {
      {"given", "BSD-3-Clause", "BSD-3-Clause", false},
      {"given with blanks", " Apache-2.0 ", "Apache-2.0", false},
      {"escaped for XML", "MIT & <x>", "MIT &amp; &lt;x&gt;", false},
      {"none", std::nullopt, "Proprietary", true},
      {"blank", "  ", "Proprietary", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto package = export_ros2_package(tmp.path() / c.what, "arm", urdf, tmp.path() / "job/meshes/arm",
                                             arm_joints(), {}, {.license = c.license});
    const std::string manifest = util::read_text_file(package.package_dir / "package.xml");
    // Matches the complete line, so blanks left around " Apache-2.0 " or an unescaped "&" would
    // fail; the manifest is printed on failure.
    EXPECT_NE(manifest.find("  <license>" + c.written + "</license>\n"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("TODO"), std::string::npos);
    EXPECT_EQ(package.warnings.size(), c.warned ? 1u : 0u);
  }
}

TEST(Ros2Package, GazeboControlLandsOnTheCopyOnly) {
  test_support::TempDir tmp;
  const fs::path urdf = write_arm(tmp, "job", "arm");
  const std::string before = util::read_text_file(urdf);
  struct Case {
    // Doubles as the output folder, which keeps the cases from writing over each other.
    std::string label;
    Ros2PackageOptions options;
    std::string find;  // the parameters path, or "" for no block
  };
  const Case cases[] = {
      {"off", {}, ""},
      {"off, whatever sim and controllers say", {.sim = "gz", .controllers_pkg = "arm_control"}, ""},
      {"on", {.gazebo_control = true}, "$(find arm_description)/config/controllers.yaml"},
      {"on, workspace control package", {.gazebo_control = true, .sim = "gz", .controllers_pkg = "arm_control"},
       "$(find arm_control)/config/controllers.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto package = export_ros2_package(tmp.path() / c.label, "arm", urdf, tmp.path() / "job/meshes/arm",
                                             arm_joints(), {}, c.options);
    const std::string packaged = util::read_text_file(package.urdf);
    EXPECT_EQ(contains(packaged, "<ros2_control name=\"GazeboSystem\""), !c.find.empty());
    // Without this guard the "off" cases would pass an empty pattern to contains, which always
    // matches, and would then fail on the plugin they rightly lack.
    if (!c.find.empty()) {
      EXPECT_TRUE(contains(packaged, c.find));
      // The simulator the package's Gazebo launch starts, unless told another.
      EXPECT_TRUE(contains(packaged, "<plugin>gz_ros2_control/GazeboSimSystem</plugin>"));
    }
    // All cases export the same source, so a change made by one would carry over into the next.
    EXPECT_EQ(util::read_text_file(urdf), before);
  }
}

// A multirotor gets the flight plugins and five flight files, never the
// ros2_control block; "classic" does not change its plugins.
TEST(Ros2Package, MultirotorLayout) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("job/quad.urdf", quad_urdf("quad"));
  // Control is switched on here, so the missing ros2_control block below is due to the robot being
  // a multirotor and not to the options.
  const auto package = export_ros2_package(tmp.path() / "job", "quad", urdf, tmp.path() / "job/meshes/quad",
                                           quad_joints(), {}, {.gazebo_control = true, .sim = "classic"});
  EXPECT_TRUE(package.multirotor);
  const auto files = snapshot(package.package_dir);
  // Five of these are the flight files; the env hook, the RViz file and the URDF are the ones the
  // arm gets too. No meshes are listed, as none were written for this robot.
  EXPECT_EQ(names(files), with(kFixedFiles, {"FLIGHT.md", "config/gz_bridge.yaml", "env-hooks/quad_description.dsv.in",
                                             "launch/flight.launch.py", "model.config", "rviz/quad_description.rviz",
                                             "urdf/quad.urdf", "worlds/quad_world.sdf"}));
  const std::string packaged = files.at("urdf/quad.urdf");
  EXPECT_TRUE(contains(packaged, "MulticopterMotorModel"));
  EXPECT_TRUE(contains(packaged, "gz-sim-"));
  EXPECT_FALSE(contains(packaged, "<ros2_control"));
  EXPECT_TRUE(contains(files.at("model.config"), "<sdf version=\"1.9\">urdf/quad.urdf</sdf>"));
  // The world refers to the model by the package name, not by the robot name "quad".
  EXPECT_TRUE(contains(files.at("worlds/quad_world.sdf"), "<uri>model://quad_description</uri>"));

  // Flight plugins already there: no sizing, so no flight files, and the
  // Gazebo control block is added.
  const fs::path flying = tmp.write("job2/quad.urdf", util::read_text_file(package.urdf));
  const auto again = export_ros2_package(tmp.path() / "job2", "quad", flying, tmp.path() / "job2/meshes",
                                         quad_joints(), {}, {.gazebo_control = true});
  EXPECT_FALSE(again.multirotor);
  const auto files2 = snapshot(again.package_dir);
  EXPECT_FALSE(files2.count("FLIGHT.md") || files2.count("model.config") || files2.count("launch/flight.launch.py"));
  // The folder is part of every package; it is the world file inside it that belongs to the flight
  // set.
  EXPECT_EQ(files2.count("worlds/"), 1u);
  EXPECT_TRUE(contains(files2.at("urdf/quad.urdf"), "<ros2_control name=\"GazeboSystem\""));
}

TEST(Ros2Package, LineEndsBecomeLineFeeds) {
  test_support::TempDir tmp;
  std::string crlf;
  // Both branches have to be strings for the conditional to have one type; each line feed grows
  // into two characters, everything else is copied.
  for (const char c : arm_urdf("arm")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Adds a lone carriage return, the third kind of line end. If the fixture lost this link, find
  // would return npos and insert would throw.
  crlf.insert(crlf.find("<link name=\"tool\"/>"), "<!-- old\rmac -->");
  // Must run before the next write: it supplies the meshes but also writes job/arm.urdf, which the
  // next line replaces with the CRLF text.
  write_arm(tmp, "job", "arm");
  const fs::path urdf = tmp.write("job/arm.urdf", crlf);
  const auto package = export_ros2_package(tmp.path() / "job", "arm", urdf, tmp.path() / "job/meshes/arm", arm_joints());
  const std::string packaged = util::read_text_file(package.urdf);
  EXPECT_EQ(packaged.find('\r'), std::string::npos);
  EXPECT_TRUE(contains(packaged, "<!-- old\nmac --><link name=\"tool\"/>\n"));
  // Holds only if read_text_file returns line ends untranslated, which the search for '\r' above
  // relies on as well.
  EXPECT_EQ(util::read_text_file(urdf), crlf);
}

// The ROS package name follows ROS naming; the robot keeps its name in the
// URDF, the RViz robot display and the Gazebo entity.
TEST(Ros2Package, PackageNameFollowsRosNaming) {
  // Worked cases: "My Robot__v2_" is lowered, its blank and the double underscore each become one
  // underscore, and the trailing one goes. A leading digit gets "robot_" in front. The two UTF-8
  // bytes of "ü" give a single underscore. "-" leaves nothing, so "robot" stands in.
  const std::pair<const char*, const char*> names_table[] = {
      {"arm", "arm_description"},       {"Arm-2", "arm_2_description"},   {"My Robot__v2_", "my_robot_v2_description"},
      {"6dof-arm", "robot_6dof_arm_description"}, {"_x", "x_description"}, {"Brücke", "br_cke_description"},
      {"-", "robot_description"}};
  for (const auto& [robot, pkg] : names_table) EXPECT_EQ(ros2_package_name(robot), pkg) << robot;

  test_support::TempDir tmp;
  const fs::path urdf = write_arm(tmp, "job", "Arm-2");
  const auto package = export_ros2_package(tmp.path() / "job", "Arm-2", urdf, tmp.path() / "job/meshes/Arm-2",
                                           arm_joints(), {}, {.gazebo_control = true});
  EXPECT_EQ(package.package_dir.filename(), "arm_2_description");
  const auto files = snapshot(package.package_dir);
  EXPECT_TRUE(contains(files.at("urdf/Arm-2.urdf"), "<robot name=\"Arm-2\">"));
  // References between packages use the ROS name, while the file itself and the robot element keep
  // "Arm-2".
  EXPECT_TRUE(contains(files.at("urdf/Arm-2.urdf"), "$(find arm_2_description)/config/controllers.yaml"));
  EXPECT_TRUE(contains(files.at("CMakeLists.txt"), "project(arm_2_description)"));
  EXPECT_TRUE(contains(files.at("launch/gazebo.launch.py"), "'$(find arm_2_description)'"));
  EXPECT_TRUE(contains(files.at("launch/gazebo.launch.py"), "'-name', 'Arm-2'"));
  EXPECT_TRUE(contains(files.at("rviz/arm_2_description.rviz"), "\n      Name: Arm-2\n"));
  EXPECT_EQ(files.count("env-hooks/arm_2_description.dsv.in"), 1u);
}

TEST(Ros2Package, RefusesARobotNameThatIsNoPathComponent) {
  test_support::TempDir tmp;
  const fs::path urdf = write_arm(tmp, "job", "arm");
  // The last name needs its explicit length: built from the literal alone, the string would stop
  // at the NUL and be "a", an acceptable name.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../arm", "a/b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(export_ros2_package(tmp.path() / "out", name, urdf, tmp.path() / "job/meshes/arm", arm_joints()),
                 std::invalid_argument);
  }
  // The name is checked before any folder is made, so a refused export leaves nothing behind, not
  // even the output root.
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

// A URDF that cannot be read ends the export after the six folders.
TEST(Ros2Package, MissingUrdfFailsAfterTheFolders) {
  test_support::TempDir tmp;
  // The byte 0xff cannot occur in UTF-8, so this file exists but fails as text, unlike the other
  // case, which is absent.
  tmp.write("job/bad.urdf", "<robot name=\"\xff\"/>");
  for (const char* file : {"job/missing.urdf", "job/bad.urdf"}) {
    SCOPED_TRACE(file);
    // The file's path becomes part of the output folder, so each failure starts from an empty
    // place.
    const fs::path out = tmp.path() / "out" / file;
    EXPECT_ANY_THROW(export_ros2_package(out, "arm", tmp.path() / file, tmp.path() / "none", arm_joints()));
    // env-hooks/ is absent although a finished package has it: it is made after the URDF has been
    // read.
    EXPECT_EQ(names(snapshot(out / "arm_description")),
              (std::vector<std::string>{"config/", "launch/", "meshes/", "rviz/", "urdf/", "worlds/"}));
  }
}

// The robot box and wheel layout come through the seam; their failures
// fall back silently.
TEST(Ros2Package, BoxAndWheelsThroughTheSeam) {
  test_support::TempDir tmp;
  const fs::path urdf = write_arm(tmp, "job", "arm");
  // The first list feeds left_wheel_names. It says "shoulder" where the controllers file is
  // expected to say "j_shoulder", so the exporter does not write these names through unchanged.
  const DiffDriveWheels wheels{{"shoulder"}, {"tool"}, 0.5, 0.1};
  // Filled by the callback through a reference, so it has to outlive each export that uses these
  // options.
  fs::path measured;
  Ros2PackageOptions options;
  options.services.robot_box = [&](const fs::path& path) {
    measured = path;
    return robot_box_from_corners({0, 0, 0}, {1, 2, 2});
  };
  options.services.detect_diff_drive_wheels = [&](const xml::Element& root, const std::vector<models::JointPrediction>&) {
    EXPECT_EQ(root.tag, "robot");
    return std::optional(wheels);
  };
  auto package = export_ros2_package(tmp.path() / "job", "arm", urdf, tmp.path() / "job/meshes/arm", arm_joints(),
                                     {}, options);
  EXPECT_EQ(measured, urdf);  // the exported URDF, not the package copy
  const std::string rviz = util::read_text_file(package.package_dir / "rviz/arm_description.rviz");
  // The box is 1 by 2 by 2, so its diagonal is sqrt(1 + 4 + 4) = 3. The distance is 2.5 times
  // that, and the near clip distance below is 0.002 times it.
  EXPECT_TRUE(contains(rviz, "\n      Distance: 7.5000\n"));
  // The focal point is the middle of the box: (0 + 1) / 2 = 0.5 and (0 + 2) / 2 = 1.
  EXPECT_TRUE(contains(rviz, "\n        X: 0.5000\n        Y: 1.0000\n        Z: 1.0000\n"));
  EXPECT_TRUE(contains(rviz, "\n      Near Clip Distance: 0.006000\n"));
  const YAML::Node controllers = test_support::load_yaml_file(package.package_dir / "config/controllers.yaml");
  EXPECT_EQ(controllers["diff_drive_controller"]["ros__parameters"]["left_wheel_names"][0].as<std::string>(),
            "j_shoulder");

  // Both services now throw. The export has to catch that and go on as if they had found nothing,
  // rewriting the same folder, so the checks below see the 7.5 distance and the wheel controller
  // replaced.
  options.services.robot_box = [](const fs::path&) -> std::optional<RobotBox> { throw std::runtime_error("engine"); };
  options.services.detect_diff_drive_wheels = [](const xml::Element&, const std::vector<models::JointPrediction>&)
      -> std::optional<DiffDriveWheels> { throw std::runtime_error("no"); };
  package = export_ros2_package(tmp.path() / "job", "arm", urdf, tmp.path() / "job/meshes/arm", arm_joints(), {},
                                options);
  EXPECT_FALSE(package.box);
  EXPECT_FALSE(package.wheels);
  EXPECT_TRUE(contains(util::read_text_file(package.package_dir / "rviz/arm_description.rviz"),
                       "\n      Distance: 2.5000\n"));
  EXPECT_FALSE(contains(util::read_text_file(package.package_dir / "config/controllers.yaml"), "diff_drive"));

  // A packaged URDF that is not well-formed is still written; no wheels.
  const fs::path broken = tmp.write("broken/arm.urdf", "<robot name=\"arm\"><link name=\"a\">\n");
  // Shows that the detector is not called at all: it takes a parsed root element, and this text
  // yields none.
  bool asked = false;
  options.services.detect_diff_drive_wheels = [&](const xml::Element&, const std::vector<models::JointPrediction>&) {
    asked = true;
    return std::optional(wheels);
  };
  package = export_ros2_package(tmp.path() / "broken", "arm", broken, tmp.path() / "none", arm_joints(), {}, options);
  EXPECT_FALSE(asked);
  EXPECT_EQ(util::read_text_file(package.urdf), "<robot name=\"arm\"><link name=\"a\">\n");
  // Found although the XML does not parse, so the frame cannot depend on a parsed tree.
  EXPECT_EQ(package.fixed_frame, "a");
}

// The fixed frame is the packaged URDF's root link; a link declared with
// single quotes is not seen, nor a child without "/>".
TEST(Ros2Package, FixedFrameIsTheRootLink) {
  test_support::TempDir tmp;
  // Of the links, only a and b are seen. Joint j makes a a child; joint k would make b one, but
  // its child element is closed by a separate tag and does not count. That leaves b as the one
  // link without a parent. Were 'q' seen, it would be a root as well.
  const fs::path urdf = tmp.write("job/r.urdf",
                                  "<robot name=\"r\"><link name='q'/><link name=\"a\"/><link name=\"b\"/>"
                                  "<joint name=\"j\" type=\"fixed\"><parent link=\"b\"/><child link=\"a\"/></joint>"
                                  "<joint name=\"k\" type=\"fixed\"><parent link=\"a\"/><child link=\"b\"></child></joint>"
                                  "</robot>\n");
  const auto package = export_ros2_package(tmp.path() / "job", "r", urdf, tmp.path() / "none", {});
  EXPECT_EQ(package.fixed_frame, "b");
  EXPECT_TRUE(contains(util::read_text_file(package.package_dir / "rviz/r_description.rviz"), "\n  Fixed Frame: b\n"));
}

// A second export writes every file again and removes nothing.
TEST(Ros2Package, ReExportRemovesNothing) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("job/quad.urdf", quad_urdf("quad"));
  export_ros2_package(tmp.path() / "job", "quad", urdf, tmp.path() / "none", quad_joints());
  // Same folder and same source, but no joints, so this run takes the ordinary path over a package
  // that holds flight files.
  const auto package = export_ros2_package(tmp.path() / "job", "quad", urdf, tmp.path() / "none", {});
  EXPECT_FALSE(package.multirotor);  // no rotor joints this time
  // Left over from the first run; this one did not write it.
  EXPECT_TRUE(fs::exists(package.package_dir / "FLIGHT.md"));
  // The copy is made afresh from the untouched source, so the plugins added by the first run are
  // gone.
  EXPECT_FALSE(contains(util::read_text_file(package.urdf), "MulticopterMotorModel"));
}

}  // namespace
}  // namespace vantorel::exporters
