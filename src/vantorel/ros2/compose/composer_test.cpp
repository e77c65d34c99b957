/*
 * Tests the composer from its lookup tables up to the written file: defaults, seed choice, name
 * prefixing, port offsets and payload mounting are tried alone, then compose_from_mission runs
 * whole missions into temporary folders. Missions are written as JSON and turned into a
 * MissionSpec by mission_of, so the schema conversion takes part in these tests. Generated XML is
 * compared mostly as text, which makes number formatting and attribute order part of the
 * expectation. The expected coordinates follow from the class defaults and the arithmetic in the
 * module builders, so a change to either has to be carried over here and into the golden files.
 */
#include "vantorel/ros2/compose/composer.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/ros2/compose/defaults.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::compose {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

schema::MissionSpec mission_of(const Json& j) { return j.get<schema::MissionSpec>(); }

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Resumes one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(ComposeDefaults, ClassStandardsWithStatedValuesOnTop) {
  struct Case {
    const char* cls;
    std::optional<Json> stated;
    Json expected;
  };
  // The rows cover a replaced key, the falsy values 0 and null that leave the standard in place,
  // classes without a table entry, a name in the wrong case, and a stated key the class standard
  // does not have.
  const std::vector<Case> cases = {
      {"arm", std::nullopt, Json{{"dof", 6}, {"reach_m", 0.85}, {"payload_kg", 5.0}}},
      {"arm", Json{{"dof", 7}}, Json{{"dof", 7}, {"reach_m", 0.85}, {"payload_kg", 5.0}}},
      {"drone", Json{{"n_rotors", 0}}, Json{{"n_rotors", 4}, {"rotor_arm_m", 0.25}, {"payload_kg", 1.5}}},
      {"ackermann", Json{{"wheelbase_m", nullptr}}, Json{{"wheelbase_m", 0.7}, {"track_m", 0.5}, {"wheel_radius_m", 0.12}}},
      {"omni", std::nullopt, Json::object()},
      {"unknown", std::nullopt, Json::object()},
      {"omni", Json{{"track_m", 0.4}}, Json{{"track_m", 0.4}}},
      {"Arm", std::nullopt, Json::object()},
      {"legged", Json{{"wheelbase_m", 0.6}}, Json{{"height_m", 0.4}, {"payload_kg", 5.0}, {"wheelbase_m", 0.6}}},
      {"diff_drive", Json::object(), Json{{"wheelbase_m", 0.5}, {"track_m", 0.45}, {"wheel_radius_m", 0.1}}},
  };
  // Dumps are compared instead of values because 6 and 6.0 are equal as JSON numbers but print
  // differently, and the table promises integers for counts.
  for (const Case& c : cases) EXPECT_EQ(defaults_for(c.cls, c.stated).dump(), c.expected.dump()) << c.cls;
  // The result has to be a copy. If it shared storage with the static table, writing 99 here would
  // change the arm standard for the rest of the process.
  Json mine = defaults_for("arm");
  mine["dof"] = 99;
  EXPECT_EQ(defaults_for("arm")["dof"], 6);
  EXPECT_EQ(class_defaults()["arm"]["dof"], 6);
  EXPECT_EQ(class_drive()["ackermann"], "ackermann");
  EXPECT_EQ(class_drive()["legged"], "none");
}

// An arm, drone or humanoid class decides the seed by itself, whatever the drive says. Other
// classes get the box chassis, and the drive, or failing that the class, decides which wheel parts
// come with it.
TEST(ComposeSeeds, ClassAndDriveChooseTheArchetype) {
  struct Case {
    const char* cls;
    const char* drive;
    Json dims;
    std::string id;
    std::size_t parts;
    std::string first_joint;  // of the first part, "" for none
  };
  // The dof rows fix the conversion: nothing stated gives 6, 7.9 is cut to 7, and the string "7"
  // is read as a number. Ackermann chassis get two parts, the steered front and the fixed rear; a
  // differential drive is a single part holding both wheels and the castor.
  const std::vector<Case> cases = {
      {"arm", "diff_drive", Json::object(), "arm_6dof", 0, ""},
      {"arm", "none", Json{{"dof", 7.9}, {"reach_m", 1.0}}, "arm_7dof", 0, ""},
      {"arm", "none", Json{{"dof", "7"}}, "arm_7dof", 0, ""},
      {"diff_drive", "ackermann", defaults_for("diff_drive"), "chassis_box", 2, "left_steer"},
      {"ackermann", "none", defaults_for("ackermann"), "chassis_box", 2, "left_steer"},
      {"unknown", "diff_drive", Json::object(), "chassis_box", 1, "left_wheel_joint"},
      {"legged", "none", Json{{"height_m", 0.4}, {"payload_kg", 5.0}}, "chassis_box", 0, ""},
      {"omni", "omni", Json::object(), "chassis_box", 0, ""},
      {"drone", "ackermann", Json{{"n_rotors", 6}}, "drone_6rotor", 0, ""},
      {"humanoid", "none", Json::object(), "humanoid", 0, ""},
  };
  for (const Case& c : cases) {
    const auto [seed, parts] = seed_for(c.cls, c.drive, c.dims);
    EXPECT_EQ(seed.id, c.id) << c.cls << "/" << c.drive;
    ASSERT_EQ(parts.size(), c.parts) << c.cls << "/" << c.drive;
    if (!parts.empty()) {
      // The first movable joint tells the two drives apart: build_ackermann_front lists left_steer
      // before its wheel, while build_diff_drive starts with left_wheel_joint.
      EXPECT_EQ(parts[0].movable[0].name, c.first_joint);
    }
    // A chassis with nothing to move it is said, never passed off silently.
    const bool bare = seed.id == "chassis_box" && parts.empty();
    EXPECT_EQ(bare_chassis_warning(c.cls, c.drive).has_value(), bare) << c.cls << "/" << c.drive;
  }
  const TempDir out;
  const ComposeResult legged = compose_from_mission(mission_of(Json{{"robot", {{"class", "legged"}}}}), out.path());
  ASSERT_EQ(legged.warnings.size(), 1u);
  // A find from the back limited to position 0 is a prefix test, so the wording after "with drive
  // " stays free to change.
  EXPECT_EQ(legged.warnings[0].rfind("no module builds class 'legged' with drive ", 0), 0u) << legged.warnings[0];
  const ComposeResult arm = compose_from_mission(mission_of(Json{{"robot", {{"class", "arm"}}}}), out.path());
  EXPECT_TRUE(arm.warnings.empty());
  // The fallback chassis: 0.7 by 0.5 on 0.12 wheels.
  const auto [chassis, none] = seed_for("unknown", "diff_drive", Json::object());
  // The box comes from build_chassis: 0.7 * 1.35 = 0.945 long, 0.5 * 0.75 = 0.375 wide and 0.12 *
  // 1.2 = 0.144 high.
  EXPECT_TRUE(has(chassis.links_xml, "<box size=\"0.9450 0.3750 0.1440\"/>"));
  EXPECT_THROW(seed_for("arm", "none", Json{{"dof", "seven"}}), std::invalid_argument);
}

// The fragments are joined in order and the values of name, link and reference attributes get the
// prefix. Left alone are filename, which merely ends in "name", empty values, single-quoted values
// and element text such as a topic. Prefixing a filename would point a mesh at a path that does
// not exist.
TEST(ComposeNamespace, WholeAttributeNamesOnly) {
  EXPECT_EQ(namespace_fragments("p1_", {}), "");
  EXPECT_EQ(namespace_fragments("p1_", {"a", "b"}), "ab");
  const std::string text = namespace_fragments(
      "p1_", {"  <link name=\"base_link\">\n", "  <joint name=\"j\">\n    <parent link=\"base_link\"/><child link=\"x\"/>\n",
              "  <gazebo reference=\"x\">\n    <sensor name=\"x\"><topic>/top/lidar</topic>\n",
              "  <mesh filename=\"pkg/base_link.stl\"/><m name=\"\"/><n name='q'/>\n"});
  EXPECT_EQ(text,
            "  <link name=\"p1_base_link\">\n  <joint name=\"p1_j\">\n    <parent link=\"p1_base_link\"/><child "
            "link=\"p1_x\"/>\n  <gazebo reference=\"p1_x\">\n    <sensor name=\"p1_x\"><topic>/top/lidar</topic>\n"
            "  <mesh filename=\"pkg/base_link.stl\"/><m name=\"\"/><n name='q'/>\n");
}

TEST(ComposeOffset, APortMovedByItsOffset) {
  const AttachPort port{"sensor_top", {0.0, 0.0, 0.06}, {0.1, 0.2, 0.3}, "sensor", {"sensor"}};
  // The offset is added per axis, numeric strings are converted and elements past the third are
  // ignored: z becomes 0.06 + 0.5 = 0.56. Orientation and accepted kinds carry over unchanged.
  const AttachPort moved = offset_port(port, std::optional<Json>(Json::array({0.1, 0, "0.5", 9})));
  EXPECT_EQ(moved.origin_xyz, (Vec3{0.1, 0.0, 0.56}));
  EXPECT_EQ(moved.origin_rpy, port.origin_rpy);
  EXPECT_EQ(moved.accepts, port.accepts);
  // A missing offset, null, an empty array and a plain 0 all mean no offset. A non-empty array is
  // taken seriously, so the two-element one further down throws instead of being padded with
  // zeros.
  for (const std::optional<Json>& same : {std::optional<Json>(), std::optional<Json>(Json(nullptr)),
                                          std::optional<Json>(Json::array()), std::optional<Json>(Json(0))}) {
    EXPECT_EQ(offset_port(port, same), port);
  }
  EXPECT_EQ(offset_port(port, std::optional<std::vector<double>>({0, 0, 0})), port);
  EXPECT_THROW(offset_port(port, std::optional<Json>(Json::array({0.1, 0.2}))), std::out_of_range);
  EXPECT_THROW(offset_port(port, std::optional<Json>(Json::array({"x", 0, 0}))), std::invalid_argument);
}

TEST(ComposePayload, MountedOnItsPortWithEveryNamePrefixed) {
  // With these dimensions the box is 0.144 high, so its top ports lie at z = 0.072, and 0.945
  // long, so the front port lies at x = 0.4725. The mount origins below come from these two
  // numbers.
  const Module base = build_chassis(0.7, 0.5, 0.12);
  auto dims_of = [](std::string_view cls, const std::optional<Json>& stated) { return defaults_for(cls, stated); };
  const PayloadMount arm = mount_payload(mission_of(Json{{"robot", {{"payload", {{"class", "arm"}}}}}}), base, dims_of);
  EXPECT_EQ(arm.joints_xml.rfind("  <joint name=\"p1_mount\" type=\"fixed\">\n    <parent link=\"base_link\"/><child "
                                 "link=\"p1_base_link\"/>\n    <origin xyz=\"0.0000 0.0000 0.0720\"",
                                 0),
            0u)
      << arm.joints_xml;
  // Equal counts mean that no link was left without the prefix. One unprefixed base_link would
  // clash with the chassis link of the same name, since URDF link names must be unique.
  EXPECT_EQ(count_of(arm.links_xml, "<link name=\""), count_of(arm.links_xml, "<link name=\"p1_"));
  EXPECT_EQ(count_of(arm.joints_xml, "<joint name=\""), count_of(arm.joints_xml, "<joint name=\"p1_"));
  // Six arm joints from the default dof plus two fingers. The fixed gripper_mount is not listed,
  // and the right finger is last because build_arm appends it last.
  ASSERT_EQ(arm.movable.size(), 8u);
  EXPECT_EQ(arm.movable[7], (MovableJoint{"p1_right_finger_joint", "prismatic", {0, -1, 0}, "gripper"}));
  EXPECT_TRUE(arm.gazebo_xml.empty());

  struct Case {
    const char* name;
    Json payload;
    std::string origin;
  };
  // On this chassis sensor_top and payload_top share one point, so the first two rows expect the
  // same origin although they reach it by different lookups.
  const std::vector<Case> cases = {
      {"missing port falls back to the top sensor port", Json{{"class", "arm"}, {"mount", "nowhere"}},
       "0.0000 0.0000 0.0720"},
      {"empty mount is the payload port", Json{{"class", "arm"}, {"mount", ""}}, "0.0000 0.0000 0.0720"},
      {"a named port", Json{{"class", "arm"}, {"mount", "sensor_front"}}, "0.4725 0.0000 0.0000"},
      {"an offset", Json{{"class", "arm"}, {"mount_offset", {0.1, 0, 0}}}, "0.1000 0.0000 0.0720"},
  };
  for (const Case& c : cases) {
    const PayloadMount m = mount_payload(mission_of(Json{{"robot", {{"payload", c.payload}}}}), base, dims_of);
    EXPECT_TRUE(has(m.joints_xml, "p1_mount\" type=\"fixed\">\n    <parent link=\"base_link\"/><child "
                                  "link=\"p1_base_link\"/>\n    <origin xyz=\"" + c.origin + "\""))
        << c.name << "\n" << m.joints_xml.substr(0, 300);
  }
  // A payload that states only a drive still mounts as a body with a prefixed root link, here
  // without any moving joint.
  const PayloadMount bare = mount_payload(mission_of(Json{{"robot", {{"payload", {{"drive", "none"}}}}}}), base, dims_of);
  EXPECT_TRUE(has(bare.links_xml, "<link name=\"p1_base_link\">"));
  EXPECT_TRUE(bare.movable.empty());
  // Only the rotor count is stated, so dims_of supplies the arm length of 0.25. Rotor 0 stands at
  // angle 0, hence x = 0.25 and y = 0, at the rotor height of 0.04. The last argument replaces the
  // usual p1_ prefix.
  const PayloadMount drone = mount_payload(
      mission_of(Json{{"robot", {{"payload", {{"class", "drone"}, {"dimensions", {{"n_rotors", 6}}}}}}}}), base, dims_of,
      "p2_");
  EXPECT_EQ(drone.movable.size(), 6u);
  EXPECT_TRUE(has(drone.joints_xml, "<joint name=\"p2_mount\""));
  EXPECT_TRUE(has(drone.joints_xml, "<origin xyz=\"0.2500 0.0000 0.0400\""));
  // No port to fall back to: the second lookup's error reaches the caller.
  const Module portless{.id = "bare", .module_class = "c", .root_link = "base_link", .links_xml = ""};
  EXPECT_THROW(mount_payload(mission_of(Json{{"robot", {{"payload", {{"class", "arm"}}}}}}), portless, dims_of),
               PortNotFoundError);
}

TEST(ComposeMission, SensorsPayloadAndJointList) {
  TempDir dir;
  const schema::MissionSpec mission = mission_of(Json{
      {"robot", {{"class", "diff_drive"}, {"drive", "diff_drive"}, {"payload", {{"class", "arm"}}}}},
      {"sensors",
       {{{"type", "imu"}},
        {{"type", "lidar_2d"}, {"mount", "top"}},
        {{"type", "lidar_3d"}, {"range_m", 30.0}, {"mount_offset", {0.1, 0, 0}}},
        {{"type", "depth_camera"}, {"mount", "front"}, {"rate_hz", 15.0}},
        {{"type", "force_torque"}}}}});
  // Neither "a" nor "b" exists beforehand, so the composer has to create the whole output path.
  const ComposeResult r = compose_from_mission(mission, dir.path() / "a" / "b");
  EXPECT_EQ(r.urdf_path, dir.path() / "a" / "b" / "composed.urdf");
  EXPECT_EQ(r.mesh_dir, dir.path() / "a" / "b");
  const std::string text = util::read_text_file(r.urdf_path);
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<robot name=\"diffdrive_bot\">\n", 0), 0u);
  EXPECT_TRUE(text.ends_with("</gazebo>\n</robot>\n"));
  // Lidars at the top port (the second 0.1 ahead), the camera at the front.
  EXPECT_TRUE(has(text, "<child link=\"lidar_link\"/>\n    <origin xyz=\"0.0000 0.0000 0.1100\""));
  // The default diff_drive wheel radius of 0.1 gives a chassis 0.12 high with its top at 0.06, and
  // build_lidar adds 0.05, which makes 0.11. A second lidar gets the suffix _1 to keep link names
  // unique.
  EXPECT_TRUE(has(text, "<child link=\"lidar_link_1\"/>\n    <origin xyz=\"0.1000 0.0000 0.1100\""));
  // The chassis is 0.5 * 1.35 = 0.675 long, so the front port is at 0.3375, and build_camera moves
  // 0.02 ahead of it to 0.3575.
  EXPECT_TRUE(has(text, "<child link=\"camera_link\"/>\n    <origin xyz=\"0.3575 0.0000 0.0000\""));
  // Topics are built from the mount and the sensor type. The lidar without a stated range gets 12
  // metres, while the other keeps its 30.
  EXPECT_TRUE(has(text, "<topic>/top/lidar_2d</topic>"));
  EXPECT_TRUE(has(text, "<max>12.00</max>"));
  EXPECT_TRUE(has(text, "<max>30.00</max>"));
  EXPECT_TRUE(has(text, "<topic>/front/depth_camera</topic>\n      <update_rate>15</update_rate>"));
  // Sensors are written in mission order and the payload after them, among the links and among the
  // joints alike.
  EXPECT_LT(text.find("name=\"lidar_link_1\""), text.find("name=\"camera_link\""));
  EXPECT_LT(text.find("<link name=\"camera_link\""), text.find("<link name=\"p1_base_link\""));
  EXPECT_LT(text.find("<joint name=\"camera_link_joint\""), text.find("<joint name=\"p1_mount\""));

  std::vector<std::string> joints;
  // Only movable joints are reported, so sensor mounts and the castor are absent. The child field
  // holds the joint's name, and parent is base_link throughout, even for p1_joint_2, whose parent
  // in the URDF is the first arm link. The source ends in the role that the builder gave the
  // joint.
  for (const models::JointPrediction& j : r.joints) {
    EXPECT_EQ(j.parent, "base_link");
    EXPECT_EQ(j.confidence, 1.0);
    joints.push_back(j.child + " " + std::string(models::to_string(j.kind)) + " " + j.source);
  }
  EXPECT_EQ(joints, (std::vector<std::string>{
                        "left_wheel_joint continuous composed:drive", "right_wheel_joint continuous composed:drive",
                        "p1_joint_1 revolute composed:arm", "p1_joint_2 revolute composed:arm",
                        "p1_joint_3 revolute composed:arm", "p1_joint_4 revolute composed:arm",
                        "p1_joint_5 revolute composed:arm", "p1_joint_6 revolute composed:arm",
                        "p1_left_finger_joint prismatic composed:gripper",
                        "p1_right_finger_joint prismatic composed:gripper"}));
  EXPECT_EQ(r.joints.back().axis, models::Vec3(0, -1, 0));
}

TEST(ComposeMission, AQuotedMountStaysOneTopic) {
  TempDir dir;
  // The mount holds quotes, angle brackets and the start of a plugin element. sensor_head escapes
  // the topic, so all of it stays character data inside one topic element and the document still
  // parses.
  const schema::MissionSpec mission = mission_of(
      Json{{"robot", {{"class", "diff_drive"}}},
           {"sensors", {{{"type", "lidar_2d"}, {"mount", "top\"/><plugin filename=\"evil.so\" name=\"x<"}}}}});
  const ComposeResult r = compose_from_mission(mission, dir.path());
  const std::string text = util::read_text_file(r.urdf_path);
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  EXPECT_FALSE(has(text, "<plugin"));
  EXPECT_TRUE(has(text, "<topic>/top&quot;/&gt;&lt;plugin filename=&quot;evil.so&quot; name=&quot;x&lt;/lidar_2d</topic>"))
      << text;
}

TEST(ComposeMission, RobotNamesFolderReuseAndFailures) {
  struct Case {
    const char* cls;
    const char* drive;
    const char* name;
  };
  // The class names the robot where it can, so an arm stays arm_bot even with an ackermann drive.
  // For omni and unknown the drive decides, and a legged robot without a drive gets the general
  // name.
  for (const Case& c : {Case{"diff_drive", "none", "diffdrive_bot"}, Case{"omni", "diff_drive", "diffdrive_bot"},
                        Case{"unknown", "ackermann", "ackermann_bot"}, Case{"legged", "none", "composed_bot"},
                        Case{"arm", "ackermann", "arm_bot"}}) {
    EXPECT_EQ(robot_name(mission_of(Json{{"robot", {{"class", c.cls}, {"drive", c.drive}}}})), c.name);
  }
  TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // An existing composed.urdf must be replaced, not appended to or refused.
  util::write_text_file(out / "composed.urdf", "old");
  const ComposeResult bare = compose_from_mission(mission_of(Json{{"robot", {{"class", "legged"}}}}), out);
  const std::string text = util::read_text_file(bare.urdf_path);
  EXPECT_TRUE(has(text, "<robot name=\"composed_bot\">"));
  EXPECT_TRUE(bare.joints.empty());
  // An empty payload is no payload.
  const ComposeResult empty_payload =
      compose_from_mission(mission_of(Json{{"robot", {{"class", "legged"}, {"payload", Json::object()}}}}), out);
  EXPECT_EQ(util::read_text_file(empty_payload.urdf_path), text);
  {
    // The working directory is changed so that the relative folder "rel" is created under the
    // temporary one. The returned paths stay relative, as the caller gave them.
    test_support::ScopedCwd cwd(dir.path());
    const ComposeResult rel = compose_from_mission(mission_of(Json{{"robot", {{"class", "arm"}}}}), "rel");
    EXPECT_EQ(rel.urdf_path, fs::path("rel") / "composed.urdf");
    EXPECT_EQ(rel.mesh_dir, fs::path("rel"));
  }
  // A failure before the write leaves the earlier file as it was.
  const schema::MissionSpec bad =
      mission_of(Json{{"robot", {{"class", "legged"}}}, {"sensors", {{{"type", "lidar_2d"}, {"mount_offset", {1, 2}}}}}});
  // The two-element offset throws while the sensors are being placed. The file must still hold the
  // text of the previous successful run, so composing has to finish before anything is written.
  EXPECT_THROW(compose_from_mission(bad, out), std::out_of_range);
  EXPECT_EQ(util::read_text_file(out / "composed.urdf"), text);
}

// The composed file of four missions, byte for byte (VANTOREL_UPDATE_GOLDEN
// rewrites them after a deliberate change).
TEST(ComposeMission, GoldenComposedFiles) {
  const std::vector<std::pair<const char*, Json>> missions = {
      {"diff_drive_lidar_camera.urdf",
       Json{{"robot", {{"class", "diff_drive"}, {"drive", "diff_drive"}}},
            {"sensors", {{{"type", "lidar_2d"}}, {{"type", "camera"}, {"mount", "front"}, {"rate_hz", 30.0}}}}}},
      {"ackermann_car.urdf", Json{{"robot", {{"class", "ackermann"}, {"drive", "ackermann"}}}}},
      {"arm.urdf", Json{{"robot", {{"class", "arm"}}}}},
      {"chassis_with_arm.urdf", Json{{"robot", {{"class", "unknown"}, {"payload", {{"class", "arm"}}}}}}},
  };
  TempDir dir;
  for (const auto& [name, mission] : missions) {
    // Each mission gets its own folder, because the output file is called composed.urdf every
    // time.
    const ComposeResult r = compose_from_mission(mission_of(mission), dir.path() / name);
    const fs::path golden = test_support::source_dir() / "src/vantorel/ros2/compose/testdata" / name;
    const std::string text = util::read_text_file(r.urdf_path);
    // The rewrite comes before the comparison, so a run with the variable set compares the text
    // with itself. The urdfdom check below still applies then, and the changed golden files need
    // reading by eye.
    if (util::get_env("VANTOREL_UPDATE_GOLDEN")) util::write_text_file(golden, text);
    ASSERT_TRUE(fs::is_regular_file(golden)) << golden;
    EXPECT_EQ(text, util::read_text_file(golden)) << name;
    EXPECT_EQ(test_support::urdfdom_error(text), "") << name;
  }
}

// The error carries the general code "error" and status 400 and keeps its message unchanged, so
// callers can tell it apart only by its type or text.
TEST(ComposeMission, ComposeErrorIsThePlainFamilyMember) {
  const ComposeError e("no module for this");
  EXPECT_STREQ(e.code(), "error");
  EXPECT_EQ(e.http_status(), 400);
  EXPECT_EQ(e.message(), "no module for this");
}

}  // namespace
}  // namespace vantorel::ros2::compose
