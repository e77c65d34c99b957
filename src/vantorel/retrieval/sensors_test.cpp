/*
 * Runs mount_sensors on small robots written to a temporary folder and checks three results: the
 * count returned, the calls the logging builders recorded, and the text of the rewritten file. The
 * log shows which point, name, topic and rate were chosen, while the text shows what only appears
 * after the builder returns, such as the joint's parent. Rewritten files are also passed to
 * urdfdom_error, where an empty string is the expected answer. The last test covers turning
 * records and specs into requests and needs no file.
 */
#include "vantorel/retrieval/sensors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/retrieval/sensor_builders_fixture_test.h"
#include "vantorel/util/files.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;
using testing::BuilderCall;

// A robot file with its own folder, log and builders. Members are initialised in declaration
// order, so tmp must come before path and log before builders. The XML comment put ahead of the
// body serves as a marker: it survives while the file is untouched and is gone after a rewrite.
struct Robot {
  test_support::TempDir tmp;
  fs::path path = tmp.path() / "r.urdf";
  std::shared_ptr<std::vector<BuilderCall>> log = std::make_shared<std::vector<BuilderCall>>();
  SensorBuilders builders = testing::logging_builders(log);
  explicit Robot(const std::string& body) {
    util::write_text_file(path, "<robot name=\"r\"><!-- c -->" + body + "</robot>");
  }
  std::string text() const { return util::read_text_file(path); }
};

// The box is centred at (0.25, 0, 0.25), so it spans x from -0.25 to 0.75 and z from 0 to 0.5. Its
// centre is off the origin so that a mounting point computed from the size alone would come out
// wrong.
const std::string kBoxBase =
    "<link name=\"base_link\"><collision><origin xyz=\"0.25 0 0.25\"/><geometry><box size=\"1.0 0.4 0.5\"/>"
    "</geometry></collision></link>";

TEST(MountSensors, PortsNamesTopicsAndRanges) {
  Robot r(kBoxBase);
  // Seven requests, of which the imu and the one without a type are skipped, leaving five calls.
  // The others vary a missing, empty or given mount, and a missing, zero or given range.
  const std::vector<SensorRequest> requests = {{.type = "lidar_2d", .mount = "front"},
                                               {.type = "camera"},
                                               {.type = "imu"},
                                               {.type = std::nullopt, .mount = "x"},
                                               {.type = "lidar_3d", .rate_hz = 20.0, .range_m = 0.0},
                                               {.type = "depth_camera", .mount = "", .rate_hz = 15.0},
                                               {.type = "lidar_2d", .range_m = 30.0}};
  EXPECT_EQ(mount_sensors(r.path, requests, r.builders), 5u);
  ASSERT_EQ(r.log->size(), 5u);
  struct Want {
    std::string kind, port, name, topic;
    std::array<double, 3> xyz;
    double rate, range;
  };
  // Rows follow request order. Lidars and cameras number separately, so the second camera is
  // ext_camera_link_1 although it is the fourth sensor. Its empty mount gives the topic
  // /sensor/depth_camera, while a missing mount gives /top.
  const std::vector<Want> want = {
      {"lidar", "lidar", "ext_lidar_link", "/front/lidar_2d", {0.25, 0.0, 0.5}, 10.0, 12.0},
      {"camera", "cam", "ext_camera_link", "/top/camera", {0.75, 0.0, 0.25}, 10.0, 0.0},
      {"lidar", "lidar", "ext_lidar_link_1", "/top/lidar_3d", {0.25, 0.0, 0.5}, 20.0, 12.0},
      {"camera", "cam", "ext_camera_link_1", "/sensor/depth_camera", {0.75, 0.0, 0.25}, 15.0, 0.0},
      {"lidar", "lidar", "ext_lidar_link_2", "/top/lidar_2d", {0.25, 0.0, 0.5}, 10.0, 30.0}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const BuilderCall& got = (*r.log)[i];
    EXPECT_EQ(got.kind, want[i].kind);
    EXPECT_EQ(got.port, want[i].port);
    EXPECT_EQ(got.name, want[i].name);
    EXPECT_EQ(got.topic, want[i].topic);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.xyz[k], want[i].xyz[k], 1e-12) << i;
    EXPECT_EQ(got.rate, want[i].rate);
    // Camera calls log a fixed 0.0, so comparing their range would prove nothing.
    if (got.kind == "lidar") {
      EXPECT_EQ(got.range, want[i].range);
    }
  }
  const std::string text = r.text();
  EXPECT_EQ(test_support::urdfdom_error(text), "");
  // The marker comment is gone, which shows the file was parsed and written anew.
  EXPECT_EQ(text.find("<!--"), std::string::npos);
  EXPECT_NE(text.find("<joint name=\"ext_lidar_link_joint\" type=\"fixed\">\n    <parent link=\"base_link\" />"),
            std::string::npos);
  // Each sensor's link, joint and block in request order, after the robot's own.
  EXPECT_LT(text.find("<link name=\"base_link\">"), text.find("<link name=\"ext_lidar_link\">"));
  EXPECT_LT(text.find("<gazebo reference=\"ext_lidar_link\">"), text.find("<link name=\"ext_camera_link\">"));

  // A second call numbers on.
  EXPECT_EQ(mount_sensors(r.path, {{.type = "lidar_2d"}, {.type = "camera"}}, r.builders), 2u);
  // The log still holds the first five calls, so the new ones are at 5 and 6. The file now carries
  // three lidar links and two cameras, hence the suffixes _3 and _2.
  EXPECT_EQ((*r.log)[5].name, "ext_lidar_link_3");
  EXPECT_EQ((*r.log)[6].name, "ext_camera_link_2");
  EXPECT_EQ(test_support::urdfdom_error(r.text()), "");
}

TEST(MountSensors, FallbackPointsAndTheRootByItsOwnName) {
  // Neither link has geometry, so there is no envelope and the fixed points apply. The root is the
  // link listed second, the one that is no joint's child, and its name holds characters that XML
  // must escape.
  Robot r("<link name=\"base_footprint\"/><link name=\"chassis&amp;&quot;x\"/><joint name=\"j\" type=\"fixed\">"
          "<parent link=\"chassis&amp;&quot;x\"/><child link=\"base_footprint\"/></joint>");
  EXPECT_EQ(mount_sensors(r.path, {{.type = "lidar_2d"}, {.type = "camera"}}, r.builders), 2u);
  EXPECT_EQ((*r.log)[0].xyz, (std::array<double, 3>{0.0, 0.0, 0.2}));
  EXPECT_EQ((*r.log)[1].xyz, (std::array<double, 3>{0.2, 0.0, 0.1}));
  const std::string text = r.text();
  // The name comes back escaped once, not twice and not raw.
  EXPECT_NE(text.find("<parent link=\"chassis&amp;&quot;x\" />\n    <child link=\"ext_lidar_link\" />"),
            std::string::npos)
      << text;
  EXPECT_EQ(test_support::urdfdom_error(text), "");

  // Here a base_link exists but is a child, so the sensor's joint must still move to the real
  // root, base_footprint.
  Robot footprint("<link name=\"base_footprint\"/><link name=\"base_link\"/>"
                  "<joint name=\"j\" type=\"fixed\"><parent link=\"base_footprint\"/><child link=\"base_link\"/></joint>");
  EXPECT_EQ(mount_sensors(footprint.path, {{.type = "camera"}}, footprint.builders), 1u);
  EXPECT_NE(footprint.text().find("<parent link=\"base_footprint\" />\n    <child link=\"ext_camera_link\" />"),
            std::string::npos);
}

TEST(MountSensors, NothingMountedWritesNothing) {
  Robot r(kBoxBase);
  // Later comparisons are on the whole text, so even a rewrite with equal meaning would fail them.
  const std::string before = r.text();
  EXPECT_EQ(mount_sensors(r.path, {}, r.builders), 0u);
  EXPECT_EQ(mount_sensors(r.path, {{.type = "imu"}, {.type = "force_torque"}}, r.builders), 0u);
  EXPECT_EQ(r.text(), before);
  try {
    // No builders are passed, so the default ones throw at the first lidar. FAIL catches the case
    // where nothing is thrown.
    mount_sensors(r.path, {{.type = "lidar_2d"}});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "sensor modules are not available in this build");
  }
  EXPECT_EQ(r.text(), before);

  // Without a link there is no root, and the call returns before reaching a builder, as the empty
  // log confirms.
  Robot linkless("<material name=\"m\"/>");
  EXPECT_EQ(mount_sensors(linkless.path, {{.type = "camera"}}, linkless.builders), 0u);
  EXPECT_TRUE(linkless.log->empty());
}

TEST(MountSensors, RequestsFromRecords) {
  // A null mount reads as missing, and the integer 8 is accepted as a number and becomes 8.0.
  const SensorRequest a = sensor_request(Json{{"type", "lidar_2d"}, {"mount", nullptr}, {"range_m", 8}});
  EXPECT_EQ(a.type, "lidar_2d");
  EXPECT_EQ(a.mount, std::nullopt);
  EXPECT_EQ(a.range_m, 8.0);
  // Bare text is refused as not being an object, and the next record for a type that is not text.
  EXPECT_THROW(sensor_request(Json("lidar_2d")), std::invalid_argument);
  EXPECT_THROW(sensor_request(Json{{"type", 3}}), std::invalid_argument);
  ros2::schema::SensorSpec spec;
  // Only the type is set, so mount and rate arrive with the spec's own defaults instead of being
  // empty, unlike a record that omits them.
  spec.type = "camera";
  const SensorRequest b = sensor_request(spec);
  EXPECT_EQ(b.mount, "top");
  EXPECT_EQ(b.rate_hz, 10.0);
}

}  // namespace
}  // namespace vantorel::retrieval
