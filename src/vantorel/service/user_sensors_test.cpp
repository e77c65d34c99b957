// The user-sensor sidecar: its exact file form, what a damaged one reads as,
// same-name replacement, and the re-injection that writes a URDF only when
// it gains a block.

#include "vantorel/service/user_sensors.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/review/tools/sensors.h"
#include "vantorel/util/files.h"

namespace vantorel::service {
namespace {

namespace fs = std::filesystem;
namespace tools = review::tools;

std::string splice(const std::string& urdf, const std::vector<library::SensorHit>& hits) {
  return tools::inject_sensor_blocks_into_urdf(urdf, hits);
}

TEST(UserSensors, TheSidecarIsWrittenInItsExactForm) {
  test_support::TempDir dir;
  const Json entries = with_sensor(Json::array(), tools::make_sensor("b\xc3\xa9se", "lidar"));
  save_user_sensors(dir.path(), entries);
  EXPECT_EQ(util::read_text_file(dir.path() / "user_sensors.json"),
            "[\n"
            "  {\n"
            "    \"link\": \"b\\u00e9se\",\n"
            "    \"type\": \"lidar\",\n"
            "    \"name\": \"lidar_b\\u00e9se\",\n"
            "    \"spec\": {\n"
            "      \"update_rate\": 10,\n"
            "      \"samples\": 360,\n"
            "      \"min_range\": 0.12,\n"
            "      \"max_range\": 12.0,\n"
            "      \"topic\": \"scan\"\n"
            "    }\n"
            "  }\n"
            "]");
  EXPECT_EQ(load_user_sensors(dir.path()), entries);
  // No folder, no file: the write fails rather than making one.
  EXPECT_THROW(save_user_sensors(dir.path() / "gone", entries), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

TEST(UserSensors, ADamagedSidecarReadsAsEmpty) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "[{\"name\": "},
      {"not UTF-8", "[{\"name\": \"\xff\"}]"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    test_support::TempDir dir;
    util::write_text_file(dir.path() / "user_sensors.json", bytes);
    EXPECT_EQ(load_user_sensors(dir.path()), Json::array());
  }
  test_support::TempDir dir;
  EXPECT_EQ(load_user_sensors(dir.path()), Json::array());
  fs::create_directory(dir.path() / "user_sensors.json");
  EXPECT_EQ(load_user_sensors(dir.path()), Json::array());
}

TEST(UserSensors, ASameNameSensorReplacesTheOldOneAtTheEnd) {
  const Json stored = Json::array({Json{{"link", "a"}, {"type", "imu"}, {"name", "x"}},
                                   Json{{"link", "a"}, {"type", "imu"}},
                                   Json{{"link", "b"}, {"type", "imu"}, {"name", "y"}}});
  const Json after = with_sensor(stored, library::SensorHit{"c", "camera", "x", Json::object()});
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], stored[1]);
  EXPECT_EQ(after[1]["name"], "y");
  EXPECT_EQ(after[2], (Json{{"link", "c"}, {"type", "camera"}, {"name", "x"}, {"spec", Json::object()}}));
  // Names compare exactly.
  EXPECT_EQ(with_sensor(stored, library::SensorHit{"c", "imu", "X", Json::object()}).size(), 4u);
  for (const Json& damaged : {Json::object({{"name", "x"}}), Json::array({1})}) {
    SCOPED_TRACE(damaged.dump());
    EXPECT_THROW(with_sensor(damaged, library::SensorHit{"c", "imu", "x", Json::object()}), std::runtime_error);
  }
}

TEST(UserSensors, ReinjectionWritesOnlyUrdfsThatGainABlock) {
  test_support::TempDir dir;
  const fs::path out = dir.path();
  const auto robot = [](const std::string& name) {
    return "<robot name=\"" + name + "\"><link name=\"base\"/></robot>";
  };
  const std::string urdf = robot("a");
  util::write_text_file(out / "b.urdf", robot("b"));
  util::write_text_file(out / "a.urdf", urdf);
  util::write_text_file(out / "open.urdf", "<robot name=\"r\">");
  // A description without the sensor's link (a re-cut took it) gets no
  // block naming it.
  const std::string other = "<robot name=\"c\"><link name=\"hull\"/></robot>";
  util::write_text_file(out / "c.urdf", other);
  util::write_text_file(out / "notes.txt", urdf);
  std::vector<std::string> seen;
  const SensorSplicer counting = [&](const std::string& text, const std::vector<library::SensorHit>& hits) {
    seen.push_back(text);
    return splice(text, hits);
  };
  // Nothing stored: no URDF is even read.
  reinject_user_sensors(out, counting);
  util::write_text_file(out / "user_sensors.json", "[]");
  reinject_user_sensors(out, counting);
  EXPECT_TRUE(seen.empty());

  save_user_sensors(out, with_sensor(Json::array(), tools::make_sensor("base", "imu")));
  reinject_user_sensors(out, counting);
  // By name, only .urdf.
  EXPECT_EQ(seen, (std::vector<std::string>{urdf, robot("b"), other, "<robot name=\"r\">"}));
  EXPECT_EQ(util::read_text_file(out / "c.urdf"), other);
  const std::string spliced = util::read_text_file(out / "a.urdf");
  EXPECT_NE(spliced.find("sensor name=\"imu_base\""), std::string::npos);
  EXPECT_EQ(util::read_text_file(out / "b.urdf"), splice(robot("b"), {tools::make_sensor("base", "imu")}));
  EXPECT_EQ(util::read_text_file(out / "open.urdf"), "<robot name=\"r\">");
  EXPECT_EQ(util::read_text_file(out / "notes.txt"), urdf);

  // Again: nothing changes, so nothing is written (the file's time stays).
  const auto old_time = fs::last_write_time(out / "a.urdf") - std::chrono::hours(1);
  fs::last_write_time(out / "a.urdf", old_time);
  reinject_user_sensors(out, counting);
  EXPECT_EQ(fs::last_write_time(out / "a.urdf"), old_time);
  EXPECT_EQ(util::read_text_file(out / "a.urdf"), spliced);
}

TEST(UserSensors, AStoredEntryWithoutItsKeysStopsBeforeAnyUrdf) {
  test_support::TempDir dir;
  const std::string urdf = "<robot name=\"r\"></robot>";
  util::write_text_file(dir.path() / "r.urdf", urdf);
  for (const char* missing : {"link", "type", "name"}) {
    SCOPED_TRACE(missing);
    Json entry = {{"link", "base"}, {"type", "imu"}, {"name", "imu_base"}};
    entry.erase(missing);
    save_user_sensors(dir.path(),
                      Json::array({Json{{"link", "base"}, {"type", "lidar"}, {"name", "lidar_base"}}, entry}));
    try {
      reinject_user_sensors(dir.path(), splice);
      ADD_FAILURE();
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), std::string("a stored sensor has no '") + missing + "'");
    }
    EXPECT_EQ(util::read_text_file(dir.path() / "r.urdf"), urdf);
  }
}

}  // namespace
}  // namespace vantorel::service
