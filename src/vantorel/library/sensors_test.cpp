/*
 * Checks sensor rendering and recognition separately, then together. The block tests build hits by
 * hand and compare the text or parse it back as XML; the recognition test writes a catalogue to a
 * temporary file, runs named parts through it, and uses the resulting hits to predict the combined
 * output. Exact comparison means that a change to the templates' whitespace or defaults has to be
 * repeated here.
 */
#include "vantorel/library/sensors.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"

namespace vantorel::library {
namespace {

// Builds a hit whose spec carries "type", as one taken from a catalogue entry would. Rendering
// goes by sensor_type, so the spec's "type" does not affect the block.
SensorHit hit(const std::string& type, Json spec = Json::object(), std::string link = "base_link",
              std::string name = "s1") {
  if (!spec.contains("type")) spec["type"] = type;
  return {std::move(link), type, std::move(name), std::move(spec)};
}

TEST(SensorBlocks, DefaultsAsExactText) {
  // With no parameters but the type, every value is default text. The defaults are literals, not
  // formatted numbers, which is why the maximum range reads "12.0".
  EXPECT_EQ(gazebo_sensor_block(hit("lidar")),
            "  <gazebo reference=\"base_link\">\n"
            "    <sensor name=\"s1\" type=\"ray\">\n"
            "      <always_on>true</always_on>\n"
            "      <update_rate>10</update_rate>\n"
            "      <ray>\n"
            "        <scan><horizontal>\n"
            "          <samples>360</samples><resolution>1</resolution>\n"
            "          <min_angle>-3.14159</min_angle><max_angle>3.14159</max_angle>\n"
            "        </horizontal></scan>\n"
            "        <range>\n"
            "          <min>0.1</min><max>12.0</max>\n"
            "          <resolution>0.01</resolution>\n"
            "        </range>\n"
            "      </ray>\n"
            "      <plugin name=\"s1_plugin\" filename=\"libgazebo_ros_ray_sensor.so\">\n"
            "        <ros><remapping>~/out:=scan</remapping></ros>\n"
            "        <output_type>sensor_msgs/LaserScan</output_type>\n"
            "      </plugin>\n"
            "    </sensor>\n"
            "  </gazebo>");
  EXPECT_EQ(gazebo_sensor_block(hit("camera")),
            "  <gazebo reference=\"base_link\">\n"
            "    <sensor name=\"s1\" type=\"camera\">\n"
            "      <always_on>true</always_on>\n"
            "      <update_rate>30</update_rate>\n"
            "      <camera>\n"
            "        <horizontal_fov>1.047</horizontal_fov>\n"
            "        <image>\n"
            "          <width>640</width><height>480</height>\n"
            "          <format>R8G8B8</format>\n"
            "        </image>\n"
            "        <clip><near>0.02</near><far>100</far></clip>\n"
            "      </camera>\n"
            "      <plugin name=\"s1_plugin\" filename=\"libgazebo_ros_camera.so\">\n"
            "        <ros><namespace>s1</namespace></ros>\n"
            "        <camera_name>s1</camera_name>\n"
            "      </plugin>\n"
            "    </sensor>\n"
            "  </gazebo>");
  EXPECT_EQ(gazebo_sensor_block(hit("imu")),
            "  <gazebo reference=\"base_link\">\n"
            "    <sensor name=\"s1\" type=\"imu\">\n"
            "      <always_on>true</always_on>\n"
            "      <update_rate>100</update_rate>\n"
            "      <plugin name=\"s1_plugin\" filename=\"libgazebo_ros_imu_sensor.so\">\n"
            "        <ros><remapping>~/out:=imu</remapping></ros>\n"
            "      </plugin>\n"
            "    </sensor>\n"
            "  </gazebo>");
  // identify_sensors would not return such a type, so only a hit built by hand can reach this
  // error.
  EXPECT_THROW(gazebo_sensor_block(hit("sonar")), std::out_of_range);
}

TEST(SensorBlocks, ValuesInTheirPlainTextForm) {
  // The JSON number's kind decides its text: the integer 30 prints as "30", while 30.0 further
  // down keeps its decimal point.
  const std::string lidar = gazebo_sensor_block(
      hit("lidar", {{"samples", 720}, {"max_range", 30}, {"min_range", 0.05}, {"topic", "front/scan"}}));
  EXPECT_NE(lidar.find("<samples>720</samples>"), std::string::npos);
  EXPECT_NE(lidar.find("<min>0.05</min><max>30</max>"), std::string::npos);
  // The closing "<" in the search text proves that nothing follows the topic.
  EXPECT_NE(lidar.find("~/out:=front/scan<"), std::string::npos);
  EXPECT_NE(gazebo_sensor_block(hit("lidar", {{"max_range", 30.0}})).find("<max>30.0</max>"), std::string::npos);
  // A camera block does not use "topic", so setting it must leave the text unchanged.
  EXPECT_EQ(gazebo_sensor_block(hit("camera", {{"topic", "ignored"}})), gazebo_sensor_block(hit("camera")));
}

TEST(SensorBlocks, NamesAndValuesCannotAddElements) {
  // Unescaped, the quote and "/>" would end an attribute and its element, and the rest would open
  // a new one; the "&" and "<" would also break plain text.
  const std::string evil = "cam\"/><inject a='1'/>&<x";
  for (const char* type : {"lidar", "camera", "imu"}) {
    SCOPED_TRACE(type);
    // The same text is used as topic, update rate, link and name, covering both attribute values
    // and element content.
    const std::string block = gazebo_sensor_block(hit(type, {{"topic", evil}, {"update_rate", evil}}, evil, evil));
    pugi::xml_document doc;
    // The wrapper gives the block a single root, as in a robot description.
    ASSERT_TRUE(doc.load_string(("<robot>" + block + "</robot>").c_str())) << block;
    EXPECT_FALSE(doc.select_node("//inject"));
    // Parsing must give back the exact input, which also rules out double escaping: a second pass
    // would leave entities such as "&amp;" in the parsed value.
    EXPECT_EQ(doc.select_node("/robot/gazebo").node().attribute("reference").value(), evil);
    EXPECT_EQ(doc.select_node("//sensor").node().attribute("name").value(), evil);
    EXPECT_EQ(std::string(doc.select_node("//update_rate").node().text().get()), evil);
  }
}

TEST(IdentifySensors, OnlyExactSensorEntriesWithAKnownType) {
  test_support::TempDir dir;
  // Only the first two entries can give hits. "upper" fails on the capital in its class, "cased"
  // on the capitals in its type, "sonar" on a type without a renderer, and "bare" on its lack of a
  // sensor map.
  const std::string path = dir.write("c.json", R"({"entries": [
      {"name": "lidar A", "class": "sensor", "name_patterns": ["lidar"], "sensor": {"type": "lidar", "samples": 90}},
      {"name": "cam", "class": "sensor", "name_patterns": ["camera"], "sensor": {"type": "camera"}},
      {"name": "upper", "class": "Sensor", "name_patterns": ["imu"], "sensor": {"type": "imu"}},
      {"name": "cased", "class": "sensor", "name_patterns": ["gyro"], "sensor": {"type": "IMU"}},
      {"name": "sonar", "class": "sensor", "name_patterns": ["sonar"], "sensor": {"type": "sonar"}},
      {"name": "bare", "class": "sensor", "name_patterns": ["bare"]}]})").string();
  const Catalog catalog = load_catalog(path);
  std::vector<models::AssemblyPart> parts;
  for (const char* name : {"Lidar_Top", "Frame", "Camera_L", "IMU_Board", "Gyro", "Sonar", "bare_sensor", "lidar_rear"}) {
    // All parts share one box, so only their names can tell them apart.
    parts.push_back(test_support::make_part(name, test_support::box_mesh({0.05, 0.05, 0.04})));
  }
  const auto hits = identify_sensors(parts, catalog);
  // Lidar_Top, Camera_L and lidar_rear remain, in part order; "Frame" matches no entry at all.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], (SensorHit{"Lidar_Top", "lidar", "lidar A", {{"type", "lidar"}, {"samples", 90}}}));
  EXPECT_EQ(hits[1].link, "Camera_L");
  EXPECT_EQ(hits[2].link, "lidar_rear");
  // Both lidars match the same entry, so they share its name and differ only in their link.
  EXPECT_EQ(hits[2].name, "lidar A");

  const std::string all = gazebo_blocks_for(parts, std::nullopt, catalog);
  EXPECT_EQ(all, gazebo_sensor_block(hits[0]) + "\n" + gazebo_sensor_block(hits[1]) + "\n" +
                     gazebo_sensor_block(hits[2]));
  // The links are listed in reverse to show that the list only filters: the blocks still follow
  // hit order, and Camera_L drops out.
  EXPECT_EQ(gazebo_blocks_for(parts, std::vector<std::string>{"lidar_rear", "Lidar_Top"}, catalog),
            gazebo_sensor_block(hits[0]) + "\n" + gazebo_sensor_block(hits[2]));
  // An empty list selects nothing, unlike the std::nullopt above, which selects everything.
  EXPECT_EQ(gazebo_blocks_for(parts, std::vector<std::string>{}, catalog), "");
  EXPECT_TRUE(identify_sensors(parts, Catalog{}).empty());
  // Points the default catalogue at the same file, so leaving the argument out must give equal
  // hits.
  test_support::ScopedEnv env("VANTOREL_CATALOG", path);
  EXPECT_EQ(identify_sensors(parts), hits) << "without a catalogue: the default one";
}

}  // namespace
}  // namespace vantorel::library
