/*
 * Exercises the mission records in three steps: reading JSON into them, writing them back, and
 * validating them. The reading and writing tests go through read(), which stops before validation,
 * while the rule table goes through first_fault(), which runs the full entry point and turns a
 * refusal into its message. The two kinds of failure are kept apart throughout: ContractReadError
 * for a structure that cannot be read, SchemaValidationError for a value that breaks a rule.
 * Expected messages are compared whole, so their wording and the order of the enumerations are
 * part of what is tested.
 */
#include "vantorel/ros2/schema/mission.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "vantorel/util/pytext.h"

namespace vantorel::ros2::schema {
namespace {

// Checked at compile time: a handler that catches only VantorelError lets a ContractReadError
// through, so a caller of validate_mission_spec has to handle it separately.
static_assert(!std::is_base_of_v<errors::VantorelError, ContractReadError>,
              "a document that cannot be read is no refusal of the family");

// Reads without validating, so a test can hold a mission that validation would refuse, such as the
// one from "{}".
MissionSpec read(const std::string& text) { return Json::parse(text).get<MissionSpec>(); }

// The message of the first broken rule, or "" when the payload passes.
std::string first_fault(const std::string& payload) {
  // Only SchemaValidationError is caught. A ContractReadError or a JSON parse error escapes and
  // fails the test, so a misspelt payload cannot pass for a broken rule.
  try {
    validate_mission_spec(Json::parse(payload));
    return "";
  } catch (const SchemaValidationError& e) {
    // Each refusal in the table also has its error code, HTTP status and dictionary form checked.
    // These are EXPECT checks, so the message is still returned and compared when one of them
    // fails.
    EXPECT_STREQ(e.code(), "schema_validation_failed");
    EXPECT_EQ(e.http_status(), 422);
    EXPECT_EQ(e.to_dict(), (Json{{"error", "schema_validation_failed"}, {"message", e.message()}}));
    return e.message();
  }
}

// Spelled out instead of taken from ROBOT_CLASSES.literal(), so adding, removing or reordering a
// member shows up as a failing message. The same holds for the dimension keys below.
const std::string kClasses = "('arm', 'diff_drive', 'ackermann', 'omni', 'legged', 'humanoid', 'drone', 'unknown')";
const std::string kDimensionKeys =
    "('wheelbase_m', 'track_m', 'wheel_radius_m', 'length_m', 'width_m', 'height_m', 'dof', 'reach_m', 'n_rotors', "
    "'rotor_arm_m', 'payload_kg')";
// This is also the fault of "{}": the kind defaults to "goto" and the success text to "".
const std::string kSuccessRule = "task.success must describe a success predicate (unless task.kind is 'custom')";
// Spliced into payloads that must get past the task's success rule. Cases that fail on the robot,
// a sensor or the stacks can do without it, because those are validated before the task.
const std::string kCustom = R"("task": {"kind": "custom"})";

TEST(MissionReading, EmptyValuesReadAsMissingKeysAndNullsAreKept) {
  const MissionSpec defaults = read("{}");
  // Compares the whole record, field by field, and so ties the defaults given in from_json to the
  // initialisers in the header.
  EXPECT_EQ(defaults, MissionSpec{});
  EXPECT_EQ(defaults.robot.cls, "unknown");
  EXPECT_EQ(defaults.task.kind, "goto");
  EXPECT_EQ(defaults.targets.distro, "humble");
  EXPECT_EQ(defaults.targets.sim, "gz");
  EXPECT_FALSE(defaults.robot.reference || defaults.robot.dimensions || defaults.stacks.manipulation);

  // Between them the first two payloads put null, [], "", 0, {} and false where a record or an
  // array belongs, and each reads as if the key were missing. In the third, "cls" is the C++ field
  // name and not the JSON key "class", so it is ignored like "unknown" and the class keeps its
  // default.
  for (const char* empty : {R"({"robot": null, "stacks": [], "task": "", "targets": 0, "sensors": {}})",
                            R"({"robot": {}, "stacks": {"controller": null}, "task": false, "sensors": []})",
                            R"({"robot": {"cls": "arm"}, "unknown": 1})"}) {
    SCOPED_TRACE(empty);
    EXPECT_EQ(read(empty), defaults);
  }

  // One level down a null means something else: in a text field it stays absent and does not turn
  // into the default, so the class is nullopt here and not "unknown". For "dimensions" absent and
  // default are the same.
  const MissionSpec nulls = read(R"({"robot": {"class": null, "source": null, "drive": null, "dimensions": null},
      "task": {"kind": null}, "targets": {"distro": null, "sim": null}, "notes": null})");
  EXPECT_FALSE(nulls.robot.cls || nulls.robot.source || nulls.robot.drive || nulls.robot.dimensions);
  EXPECT_FALSE(nulls.task.kind || nulls.targets.distro || nulls.targets.sim || nulls.notes);
  // The nulls have to be written out as keys. If "class" were left out, reading the result would
  // bring back "unknown" and the last comparison would fail.
  const Json written = nulls;
  EXPECT_TRUE(written["robot"]["class"].is_null());
  EXPECT_TRUE(written["notes"].is_null());
  EXPECT_EQ(written.get<MissionSpec>(), nulls);
}

TEST(MissionReading, SensorsConvertTheirNumbers) {
  struct Case {
    std::string sensor;
    std::optional<SensorSpec> expected;  // nullopt: the read fails
  };
  // Fields not named in an expected SensorSpec keep their defaults, so {"type": "imu"} also checks
  // for the mount "top" and a rate of 10.0. Two pairs are easy to confuse: a missing "rate_hz"
  // reads but a null one fails, and a null "type" reads but a missing one fails. The offset [1, 2]
  // reads as well, since its length is a matter for validation.
  const std::vector<Case> cases = {
      {R"({"type": "imu"})", SensorSpec{.type = "imu"}},
      {R"({"type": "imu", "rate_hz": "15"})", SensorSpec{.type = "imu", .rate_hz = 15.0}},
      {R"({"type": "imu", "rate_hz": true})", SensorSpec{.type = "imu", .rate_hz = 1.0}},
      {R"({"type": "imu", "rate_hz": null})", std::nullopt},
      {R"({"type": "imu", "rate_hz": "fast"})", std::nullopt},
      {R"({"type": "imu", "rate_hz": [1]})", std::nullopt},
      {R"({"rate_hz": 5})", std::nullopt},
      {R"({"type": null, "mount": null})", SensorSpec{.type = std::nullopt, .mount = std::nullopt}},
      {R"({"type": "imu", "mount_offset": []})", SensorSpec{.type = "imu"}},
      {R"({"type": "imu", "mount_offset": ["0.1", 0, 0]})", SensorSpec{.type = "imu", .mount_offset = {{0.1, 0, 0}}}},
      {R"({"type": "imu", "mount_offset": [1, 2]})", SensorSpec{.type = "imu", .mount_offset = {{1.0, 2.0}}}},
      {R"({"type": "imu", "mount_offset": [1, null, 2]})", std::nullopt},
      {R"({"type": "imu", "mount_offset": 5})", std::nullopt},
      {R"({"type": "imu", "mount_offset": true})", std::nullopt},
      {R"({"type": "imu", "range_m": 0})", SensorSpec{.type = "imu", .range_m = 0.0}},
      {R"({"type": "imu", "range_m": null})", SensorSpec{.type = "imu"}},
      {R"({"type": "imu", "range_m": "far"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensor);
    // The sensor under test comes second, behind a readable camera, so a failing case also shows
    // that one bad entry fails the whole mission.
    const std::string mission = R"({"sensors": [{"type": "camera"}, )" + c.sensor + "]}";
    if (!c.expected) {
      EXPECT_THROW(read(mission), ContractReadError);
      continue;
    }
    const MissionSpec m = read(mission);
    // ASSERT and not EXPECT, because sensors[1] on the next line would be out of range if the
    // count were wrong.
    ASSERT_EQ(m.sensors.size(), 2u);
    EXPECT_EQ(m.sensors[1], *c.expected);
  }
}

TEST(MissionReading, StructuralFaultsFailTheWholeRead) {
  // The values are non-empty and of the wrong type, except for the first two: at the top level
  // even [] and null fail. {"robot": [1]} also lacks a success predicate, so getting
  // ContractReadError from the full entry point shows that reading comes first and that its error
  // passes through unchanged.
  for (const char* payload :
       {R"([])", R"(null)", R"({"robot": [1]})", R"({"robot": "arm"})", R"({"sensors": [1]})",
        R"({"sensors": "camera"})", R"({"stacks": {"controller": 3}})", R"({"task": {"waypoints": 3}})",
        R"({"task": {"waypoints": true}})", R"({"robot": {"class": 5}})", R"({"task": {"success": 1}})"}) {
    SCOPED_TRACE(payload);
    EXPECT_THROW(validate_mission_spec(Json::parse(payload)), ContractReadError);
  }
}

TEST(MissionWriting, KeysInFieldOrderAndValuesAsRead) {
  // The payload mixes what has to survive with what has to change: "dof" stands before
  // "wheelbase_m", which is not the order of DIMENSION_KEYS, "extra" belongs to no field and is
  // dropped, and several keys are left out so that their defaults get written.
  const MissionSpec m = read(R"({
      "robot": {"class": "diff_drive", "drive": "diff_drive", "dimensions": {"dof": 6, "wheelbase_m": 0.5},
                "payload": {"class": "arm", "mount": "top", "mount_offset": [0, 0, 0.1]}, "extra": 1},
      "sensors": [{"type": "lidar_2d", "range_m": 12}, {"type": "imu", "mount": "base", "range_m": 0.0,
                   "mount_offset": [0, 0, 0.05]}, {"type": "camera"}],
      "stacks": {"localization": "amcl", "navigation": "nav2", "controller": {"path_tracking": "rpp"}},
      "task": {"kind": "patrol", "success": "visits both", "waypoints": [{"x": 1, "y": 2}, {"x": 0.5, "y": -1}]},
      "targets": {"distro": "jazzy", "sim": "gz"}, "notes": "n"})");
  const Json j = m;
  // Comparing text makes key order and number spelling count. "dof" stays 6 because the dimensions
  // are held as JSON.
  EXPECT_EQ(util::json_dumps(j["robot"]),
            R"({"class": "diff_drive", "source": "describe", "drive": "diff_drive", "reference": null, )"
            R"("dimensions": {"dof": 6, "wheelbase_m": 0.5}, )"
            R"("payload": {"class": "arm", "mount": "top", "mount_offset": [0, 0, 0.1]}})");
  // Here numbers pass through a double, so a range of 12 comes out as 12.0 and an offset of 0 as
  // 0.0. The imu's range of 0.0 is written because it is present, while the camera has neither
  // optional key.
  EXPECT_EQ(util::json_dumps(j["sensors"]),
            R"([{"type": "lidar_2d", "mount": "top", "rate_hz": 10.0, "range_m": 12.0}, )"
            R"({"type": "imu", "mount": "base", "rate_hz": 10.0, "range_m": 0.0, "mount_offset": [0.0, 0.0, 0.05]}, )"
            R"({"type": "camera", "mount": "top", "rate_hz": 10.0}])");
  EXPECT_EQ(util::json_dumps(j["stacks"]), R"({"localization": "amcl", "navigation": "nav2", "manipulation": null, )"
                                           R"("controller": {"path_tracking": "rpp"}})");
  EXPECT_EQ(util::json_dumps(j["task"]),
            R"({"kind": "patrol", "world": "builtin", "world_name": null, "success": "visits both", )"
            R"("waypoints": [{"x": 1, "y": 2}, {"x": 0.5, "y": -1}]})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"robot", "sensors", "stacks", "task", "targets", "notes"}));
  EXPECT_EQ(j.get<MissionSpec>(), m);
  // The written form passes the full entry point too: "nav2" finds its localization source in
  // "amcl", which needs no ranging sensor, and the task describes its success.
  EXPECT_EQ(first_fault(util::json_dumps(j)), "");
}

TEST(MissionValidation, TheFirstBrokenRuleIsReported) {
  struct Case {
    std::string payload;
    std::string fault;  // "" passes
  };
  // A fragment without outer braces, so that a case can append its sensors. The rules across
  // records run after each record's own, so these cases need a task that passes, hence kCustom.
  const std::string slam = R"("stacks": {"localization": "slam_toolbox"}, )" + kCustom;
  // Many cases pin down which of two faults wins. The class "tank" with the kind "fly" reports
  // only the class, since the robot is validated before the task. {"mass_kg": -1} reports the
  // unknown key and not the negative size, while {"dof": 0, "mass_kg": 1} reports "dof", because
  // the first entry is finished before the second is looked at. "rtabmap" with "nav2" gives nav2
  // its localization source but still lacks a ranging sensor, so the sensor message is the one
  // expected.
  const std::vector<Case> cases = {
      {"{}", kSuccessRule},
      {"{" + kCustom + "}", ""},
      {R"({"task": {"success": " \t "}})", kSuccessRule},
      {R"({"task": {"kind": "custom", "success": "  "}})", ""},
      {R"({"task": {"kind": "custom", "success": null}})", ""},
      {R"({"robot": {"class": null}, )" + kCustom + "}", "robot.class=None is not one of " + kClasses},
      {R"({"robot": {"class": "tank"}, "task": {"kind": "fly"}})", "robot.class='tank' is not one of " + kClasses},
      {R"({"robot": {"source": "scan"}})",
       "robot.source='scan' is not one of ('describe', 'upload_urdf', 'template', 'cad', 'retrieved')"},
      {R"({"robot": {"drive": "tracks"}})",
       "robot.drive='tracks' is not one of ('diff_drive', 'ackermann', 'omni', 'legged', 'none')"},
      {R"({"stacks": {"navigation": "Nav2"}, )" + kCustom + "}",
       "stacks.navigation='Nav2' is not one of (None, 'nav2')"},
      {R"({"stacks": {"manipulation": "moveit"}})",
       "stacks.manipulation='moveit' is not one of (None, 'none', 'moveit2')"},
      {R"({"stacks": {"controller": {"path_tracking": "teb"}}})",
       "stacks.controller.path_tracking='teb' is not one of (None, 'pure_pursuit', 'stanley', 'dwb', 'rpp', 'mppi')"},
      {R"({"task": {"kind": "deliver"}})",
       "task.kind='deliver' is not one of ('goto', 'patrol', 'pick_place', 'explore', 'custom')"},
      {R"({"targets": {"distro": "iron"}, )" + kCustom + "}", "targets.distro='iron' is not one of ('humble', 'jazzy')"},
      {R"({"targets": {"sim": "isaac"}, )" + kCustom + "}", "targets.sim='isaac' is not one of ('gz', 'classic')"},
      {R"({"targets": {"distro": "jazzy", "sim": "classic"}, )" + kCustom + "}", ""},
      // Dimensions: the key before the value, in the object's order.
      {R"({"robot": {"dimensions": {}}, )" + kCustom + "}", ""},
      {R"({"robot": {"dimensions": {"wheelbase_m": 0.5}}, )" + kCustom + "}", ""},
      {R"({"robot": {"dimensions": {"wheelbase_m": 0}}})", "robot.dimensions['wheelbase_m']=0 must be > 0"},
      {R"({"robot": {"dimensions": {"mass_kg": -1}}})",
       "robot.dimensions has unknown key 'mass_kg' (allowed: " + kDimensionKeys + ")"},
      {R"({"robot": {"dimensions": {"dof": 0, "mass_kg": 1}}})", "robot.dimensions['dof']=0 must be > 0"},
      {R"({"robot": {"dimensions": {"height_m": -0.5}}})", "robot.dimensions['height_m']=-0.5 must be > 0"},
      {R"({"robot": {"dimensions": {"reach_m": -1e-05}}})", "robot.dimensions['reach_m']=-1e-05 must be > 0"},
      {R"({"robot": {"dimensions": {"dof": true}}})", "robot.dimensions['dof']=True must be > 0"},
      {R"({"robot": {"dimensions": {"dof": [6]}}})", "robot.dimensions['dof']=[6] must be > 0"},
      {R"({"robot": {"dimensions": [1]}})", "robot.dimensions must be an object, got [1]"},
      {R"({"robot": {"dimensions": []}, )" + kCustom + "}", ""},
      // The payload's class defaults to "unknown"; a present null does not.
      {R"({"robot": {"payload": {"dimensions": {"reach_m": 0.8}}}, )" + kCustom + "}", ""},
      {R"({"robot": {"payload": {}}, )" + kCustom + "}", ""},
      {R"({"robot": {"payload": {"class": "tank"}}})", "robot.payload.class='tank' is not one of " + kClasses},
      {R"({"robot": {"payload": {"class": "it's"}}})", "robot.payload.class=\"it's\" is not one of " + kClasses},
      {R"({"robot": {"payload": {"class": null}}})", "robot.payload.class=None is not one of " + kClasses},
      {R"({"robot": {"payload": {"dimensions": {"dof": "6"}}}})", "robot.payload.dimensions['dof']='6' must be > 0"},
      {R"({"robot": {"payload": "arm"}})", "robot.payload must be an object, got 'arm'"},
      // Sensors, one after the other, under labels without a position.
      {R"({"sensors": [{"type": "camera", "rate_hz": 0}]})", "sensor.rate_hz must be > 0"},
      {R"({"sensors": [{"type": "camera", "rate_hz": 0.001}], )" + kCustom + "}", ""},
      {R"({"sensors": [{"type": "camera", "mount_offset": [1, 2]}]})", "sensor.mount_offset must be [x, y, z]"},
      {R"({"sensors": [{"type": "camera", "mount_offset": [1, 2, 3, 4]}]})", "sensor.mount_offset must be [x, y, z]"},
      {R"({"sensors": [{"type": "camera", "mount_offset": []}], )" + kCustom + "}", ""},
      {R"({"sensors": [{"type": "imu"}, {"type": "radar"}]})",
       "sensor.type='radar' is not one of ('camera', 'depth_camera', 'lidar_2d', 'lidar_3d', 'imu', 'force_torque')"},
      // Across the records.
      {"{" + slam + R"(, "sensors": [{"type": "camera"}]})",
       "stacks.localization requires a lidar/depth sensor (none declared)"},
      {"{" + slam + R"(, "sensors": [{"type": "depth_camera"}]})", ""},
      {R"({"stacks": {"localization": "amcl"}, )" + kCustom + "}", ""},
      {R"({"stacks": {"navigation": "nav2"}, )" + kCustom + "}",
       "stacks.navigation=nav2 requires a localization source (SLAM or amcl)"},
      {R"({"stacks": {"localization": "rtabmap", "navigation": "nav2"}, )" + kCustom + "}",
       "stacks.localization requires a lidar/depth sensor (none declared)"},
      {R"({"robot": {"drive": "ackermann"}, "stacks": {"controller": {"path_tracking": "dwb"}}, )" + kCustom + "}", ""},
      // A mount names frames, topics and code.
      {R"({"sensors": [{"type": "camera", "mount": "arm/wrist_2"}], )" + kCustom + "}", ""},
      {R"({"sensors": [{"type": "camera", "mount": ""}], )" + kCustom + "}", ""},
      {R"({"sensors": [{"type": "camera", "mount": "../x"}], )" + kCustom + "}",
       "sensor.mount='../x' must be identifiers joined by '/' (each a letter, then letters, digits or '_')"},
      {R"({"sensors": [{"type": "camera", "mount": "my-mast"}]})",
       "sensor.mount='my-mast' must be identifiers joined by '/' (each a letter, then letters, digits or '_')"},
      {R"({"sensors": [{"type": "camera", "mount": "a\"b"}]})",
       "sensor.mount='a\"b' must be identifiers joined by '/' (each a letter, then letters, digits or '_')"},
      {R"({"sensors": [{"type": "camera", "mount": "top/"}]})",
       "sensor.mount='top/' must be identifiers joined by '/' (each a letter, then letters, digits or '_')"},
  };
  for (const Case& c : cases) {
    // Names the payload in a failure message, as the cases share the one assertion below.
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(first_fault(c.payload), c.fault);
  }
}

TEST(MissionValidation, EachRecordValidatesAlone) {
  // A default robot is valid by itself, unlike a default task, whose success text is blank.
  EXPECT_NO_THROW(RobotSpec{}.validate());
  // The extra parentheses are needed: the preprocessor would otherwise take the comma inside the
  // braces as the end of the macro's first argument.
  EXPECT_THROW((TaskSpec{.kind = "goto", .success = " "}.validate()), SchemaValidationError);
  // The fault sits in the nested controller, so this passes only if the stacks validate their
  // controller too.
  EXPECT_THROW((StacksSpec{.controller = {.path_tracking = "x"}}.validate()), SchemaValidationError);
  // This line makes sure that the call throws. The try block below checks the message but would
  // pass silently if nothing were thrown.
  EXPECT_THROW(RobotSpec::validate_dims(Json{{"dof", -2}}, "here"), SchemaValidationError);
  try {
    RobotSpec::validate_dims(Json{{"dof", -2}}, "here");
  } catch (const SchemaValidationError& e) {
    // The label given as the second argument starts the message, which lets the robot and its
    // payload share the function under different paths.
    EXPECT_EQ(e.message(), "here['dof']=-2 must be > 0");
  }
}

TEST(SensorTopic, MountThenType) {
  EXPECT_EQ(sensor_gz_topic("top", "lidar_2d"), "/top/lidar_2d");
  // The slash inside a nested mount is kept, so the topic gets one more segment.
  EXPECT_EQ(sensor_gz_topic("arm/wrist", "camera"), "/arm/wrist/camera");
  // An absent mount and an empty one give the same segment, "sensor", and not a double slash.
  EXPECT_EQ(sensor_gz_topic(std::nullopt, "camera"), "/sensor/camera");
  EXPECT_EQ(sensor_gz_topic("", "imu"), "/sensor/imu");
}

}  // namespace
}  // namespace vantorel::ros2::schema
