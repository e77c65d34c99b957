/*
 * Tests sensor requests from defaults to spliced URDF. The first tests pin the merged spec, the
 * cleaned names and the exact refusal messages of make_sensor. The later ones splice blocks into a
 * small URDF and into two robot descriptions, then check the result as text, through urdfdom and
 * through pugixml. Splicing a second time is expected to return the same text, since that is what
 * lets a caller repeat it after an edit.
 */
#include "vantorel/review/tools/sensors.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/util/files.h"
#include "vantorel/review/tools/authoring.h"

namespace vantorel::review::tools {
namespace {

// Ends in one "</robot>" and a newline, and holds no sensor, plugin or gazebo element, so whatever
// the tests count or find of these comes from the splice.
const std::string kUrdf =
    "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n  <link name=\"base_link\"/>\n  <link name=\"arm\"/>\n"
    "  <joint name=\"j\" type=\"fixed\"><parent link=\"base_link\"/><child link=\"arm\"/></joint>\n</robot>\n";

// Returns the AuthoringError text, or "" when the request is accepted, so one table can hold both
// outcomes. Another exception type is not caught and fails the test.
std::string refusal(const std::string& link, const std::string& type, const std::optional<Json>& spec = {}) {
  try {
    make_sensor(link, type, std::nullopt, spec);
  } catch (const AuthoringError& e) {
    return e.what();
  }
  return "";
}

TEST(ReviewSensors, PresetsInOrderAndOverridesInPlace) {
  const SensorHit lidar = make_sensor("base_link", "lidar");
  EXPECT_EQ(lidar.name, "lidar_base_link");
  // Comparing the dump checks key order as well as values, which a comparison by key would miss.
  EXPECT_EQ(lidar.spec.dump(),
            R"({"update_rate":10,"samples":360,"min_range":0.12,"max_range":12.0,"topic":"scan"})");
  // The name "" is treated as absent, and an overridden preset key keeps its place at the front.
  EXPECT_EQ(make_sensor("base_link", "lidar", "", Json{{"update_rate", 20}}).spec.begin().key(), "update_rate");
  // The camera preset has no topic, so the accepted text key is appended after hfov.
  EXPECT_EQ(make_sensor("arm", "camera", std::nullopt, Json{{"topic", "cam/front"}}).spec.dump(),
            R"({"update_rate":30,"width":640,"height":480,"hfov":1.047,"topic":"cam/front"})");
  const SensorHit camera = make_sensor("arm/link 2", "camera");
  EXPECT_EQ(camera.name, "camera_arm_link_2");
  EXPECT_EQ(camera.link, "arm/link 2");
  EXPECT_EQ(sensor_presets().at("imu").dump(), R"({"update_rate":100,"topic":"imu"})");
}

TEST(ReviewSensors, SafeNames) {
  // Covers trimming, one-for-one replacement and non-Latin text. In the plugin case the four
  // characters between "x" and "plugin" become four underscores, and the last case keeps its
  // non-ASCII digit because the pattern admits any Unicode number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Front Lidar!", "Front_Lidar"}, {"a--b", "a__b"},     {"__cam__", "cam"},
      {"!?-", "sensor"},               {"", "sensor"},       {"Caméra_Ünter", "Caméra_Ünter"},
      {"x\"/><plugin", "x____plugin"},  {"κάμερα٣", "κάμερα٣"},
  };
  for (const auto& [name, safe] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(safe_sensor_name(name), safe);
  }
}

TEST(ReviewSensors, RefusedRequests) {
  // The "sonar" case has an empty link too and still reports the type, which fixes the order of
  // the tests. `true` is refused because a JSON boolean is not a number. The last case is
  // accepted: 200.0 is whole, and frame_id is a text key outside the imu preset.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {refusal("base", "Lidar"), "unsupported sensor type 'Lidar'; valid: ['lidar', 'camera', 'imu']"},
      {refusal("", "sonar"), "unsupported sensor type 'sonar'; valid: ['lidar', 'camera', 'imu']"},
      {refusal("", "imu"), "a sensor must be attached to a link"},
      {refusal("base", "lidar", Json{{"update_rate", "10\"/><x/>"}}),
       "sensor parameter 'update_rate' must be a finite positive whole number, not '10\"/><x/>'"},
      {refusal("base", "lidar", Json{{"max_range", -1.0}}),
       "sensor parameter 'max_range' must be a finite positive number, not -1.0"},
      {refusal("base", "camera", Json{{"width", 10.5}}),
       "sensor parameter 'width' must be a finite positive whole number, not 10.5"},
      {refusal("base", "camera", Json{{"hfov", true}}),
       "sensor parameter 'hfov' must be a finite positive number, not True"},
      {refusal("base", "imu", Json{{"topic", "imu</remapping><plugin/>"}}),
       "sensor parameter 'topic' must be text of letters, digits, '_' and '/', not 'imu</remapping><plugin/>'"},
      {refusal("base", "imu", Json{{"noise", 0.1}}),
       "unsupported sensor parameter 'noise' for a imu; valid: ['update_rate', 'topic', 'frame', 'frame_id']"},
      {refusal("base", "imu", Json{{"update_rate", 200.0}, {"frame_id", "imu_link"}}), ""},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(ReviewSensors, SplicingIsIdempotentAndGoesBeforeTheFirstRobotEnd) {
  const std::vector<SensorHit> sensors = {make_sensor("base_link", "lidar"), make_sensor("arm", "imu", "wrist")};
  const std::string once = inject_sensor_blocks_into_urdf(kUrdf, sensors);
  // Spells out the exact layout: a newline before the first block, one between blocks and one
  // before the closing tag, with blocks in the order of the list.
  EXPECT_EQ(once, kUrdf.substr(0, kUrdf.find("</robot>")) + "\n" + library::gazebo_sensor_block(sensors[0]) + "\n" +
                      library::gazebo_sensor_block(sensors[1]) + "\n</robot>\n");
  EXPECT_EQ(inject_sensor_blocks_into_urdf(once, sensors), once);
  EXPECT_EQ(test_support::urdfdom_error(once), "");

  // Two "</robot>": only the first takes the blocks; no anchor: unchanged.
  const std::string twice = inject_sensor_blocks_into_urdf("<robot></robot><!-- </robot> -->", {sensors[1]});
  // 8 is the length of "</robot>". The XML comment must follow the first closing tag directly,
  // which shows that nothing was placed before the second one.
  EXPECT_EQ(twice.find("</robot>") + 8, twice.find("<!--"));
  EXPECT_NE(twice.find("wrist"), std::string::npos);
  EXPECT_EQ(inject_sensor_blocks_into_urdf("<robot name=\"r\"/>", sensors), "<robot name=\"r\"/>");
  EXPECT_EQ(inject_sensor_blocks_into_urdf(kUrdf, {}), kUrdf);

  // A name already in the text is skipped; two new sensors of one name both go in.
  const SensorHit again = make_sensor("arm", "camera", "wrist");
  // The name alone decides: a camera called "wrist" is skipped because an imu of that name is
  // already in the text.
  EXPECT_EQ(inject_sensor_blocks_into_urdf(once, {again}), once);
  const std::string pair = inject_sensor_blocks_into_urdf(kUrdf, {again, again});
  // Different first and last positions mean the camera plugin occurs at least twice, so both hits
  // were written.
  EXPECT_EQ(pair.find("libgazebo_ros_camera.so") != pair.rfind("libgazebo_ros_camera.so"), true);
}

// Counts the elements of a parsed document by name.
int count_elements(const pugi::xml_node& node, const char* name) {
  // Counts descendants at any depth but not the node itself; the comparison adds 1 or 0.
  int n = 0;
  for (const auto& child : node.children()) n += (std::string(child.name()) == name) + count_elements(child, name);
  return n;
}

// Puts markup characters into links and names and checks that the parsed document still has just
// the elements of one camera block. Names lose such characters in make_sensor ("d&e<f>" becomes
// "d_e_f"), while links keep them and depend on escaping when the block is written.
TEST(ReviewSensors, InjectedMarkupNeverAddsElements) {
  const std::string attack = "x\"/><plugin filename=\"evil.so\"/><y a=\"";
  struct Case {
    const char* name;
    std::string link, sensor_name;
  };
  const std::vector<Case> cases = {
      {"quotes and a plugin in the link", attack, "cam"},
      {"a plugin in the name", "arm", attack},
      {"angle brackets and ampersands", "a<b>&c", "d&e<f>"},
      {"an apostrophe", "it's", "it's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SensorHit s = make_sensor(c.link, "camera", c.sensor_name);
    const std::string text = inject_sensor_blocks_into_urdf(kUrdf, {s});
    EXPECT_EQ(test_support::urdfdom_error(text), "");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    // The one plugin expected is the camera block's own; a second would mean that text from the
    // link or name had been parsed as an element.
    EXPECT_EQ(count_elements(doc, "plugin"), 1);
    EXPECT_EQ(count_elements(doc, "gazebo"), 1);
    // The parser undoes the escaping, so the attribute must equal the raw link, quotes and
    // brackets included.
    EXPECT_EQ(doc.child("robot").child("gazebo").attribute("reference").value(), c.link);
    EXPECT_EQ(inject_sensor_blocks_into_urdf(text, {s}), text);  // the probe finds the escaped name
  }
}


TEST(ReviewSensors, EveryTypeMountsOnRealRobots) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const std::vector<std::pair<std::string, std::string>> robots = {
      {"robots/ur_description/urdf/ur5_robot.urdf", "base_link"},
      {"robots/panda_description/urdf/panda.urdf", "panda_link0"}};
  for (const auto& [file, link] : robots) {
    SCOPED_TRACE(file);
    const std::string text = util::read_text_file(data / file);
    // Checks the robot before splicing, so that an error found afterwards can be put down to the
    // added blocks.
    ASSERT_EQ(test_support::urdfdom_error(text), "");
    const std::vector<SensorHit> sensors = {make_sensor(link, "lidar"), make_sensor(link, "camera"),
                                            make_sensor(link, "imu", "imu 1")};
    const std::string mounted = inject_sensor_blocks_into_urdf(text, sensors);
    EXPECT_EQ(test_support::urdfdom_error(mounted), "");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(mounted.c_str()));
    EXPECT_EQ(count_elements(doc, "sensor"), 3);  // the robots hold none of their own
    // The blocks go directly before the closing tag in list order, so the robot's last child is
    // the imu block, with "imu 1" cleaned to "imu_1".
    EXPECT_EQ(std::string(doc.child("robot").last_child().child("sensor").attribute("name").value()), "imu_1");
    EXPECT_EQ(inject_sensor_blocks_into_urdf(mounted, sensors), mounted);
  }
}

}  // namespace
}  // namespace vantorel::review::tools
