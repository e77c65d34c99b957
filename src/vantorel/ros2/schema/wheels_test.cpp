/*
 * Pins the JSON form of the two wheel records: each test dumps a record, compares the text with
 * its keys in declaration order, then reads it back and expects an equal record. The axle test
 * also reads incomplete objects.
 */
#include "vantorel/ros2/schema/wheels.h"

#include <gtest/gtest.h>

namespace vantorel::ros2::schema {
namespace {

TEST(DiffDriveWheelsRecord, JsonRoundTrip) {
  // The separation is the double that 0.1 + 0.2 gives; fewer digits in the dump would read back as
  // another value and break the exact comparison.
  const DiffDriveWheels wheels = {{"wheel_fl", "wheel_rl"}, {"wheel_fr", "wheel_rr"}, 0.30000000000000004, 1.0};
  const Json j = wheels;
  EXPECT_EQ(j.dump(), R"({"left_children":["wheel_fl","wheel_rl"],"right_children":["wheel_fr","wheel_rr"],)"
                      R"("separation":0.30000000000000004,"radius":1.0})");
  EXPECT_EQ(j.get<DiffDriveWheels>(), wheels);
}

TEST(AckermannAxlesRecord, JsonRoundTripInFieldOrder) {
  const AckermannAxles axles = {"fl", "fr", "rl", "rr", 0.6, 0.4, 0.05, 0.42, 0.38, "kl", "kr"};
  const Json j = axles;
  EXPECT_EQ(j.dump(), R"({"front_left":"fl","front_right":"fr","rear_left":"rl","rear_right":"rr",)"
                      R"("wheelbase":0.6,"track":0.4,"wheel_radius":0.05,"front_track":0.42,"rear_track":0.38,)"
                      R"("left_steer":"kl","right_steer":"kr"})");
  EXPECT_EQ(j.get<AckermannAxles>(), axles);
  // An object with front_left alone is refused: unlike the four keys erased below, not all the
  // others may be absent.
  EXPECT_THROW(Json({{"front_left", "fl"}}).get<AckermannAxles>(), Json::exception);
  // A record of the axles' mean alone gives each axle that mean, and steers
  // on nothing it does not name.
  Json mean_only = j;
  for (const char* key : {"front_track", "rear_track", "left_steer", "right_steer"}) mean_only.erase(key);
  const AckermannAxles read = mean_only.get<AckermannAxles>();
  EXPECT_EQ(read.front_track, 0.4);
  EXPECT_EQ(read.rear_track, 0.4);
  EXPECT_EQ(read.left_steer, "");
  EXPECT_EQ(read.right_steer, "");
}

}  // namespace
}  // namespace vantorel::ros2::schema
