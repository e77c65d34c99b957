#include "vantorel/ros2/schema/wheels.h"

#include <gtest/gtest.h>

namespace vantorel::ros2::schema {
namespace {

TEST(DiffDriveWheelsRecord, JsonRoundTrip) {
  const DiffDriveWheels wheels = {{"wheel_fl", "wheel_rl"}, {"wheel_fr", "wheel_rr"}, 0.30000000000000004, 1.0};
  const Json j = wheels;
  EXPECT_EQ(j.dump(), R"({"left_children":["wheel_fl","wheel_rl"],"right_children":["wheel_fr","wheel_rr"],)"
                      R"("separation":0.30000000000000004,"radius":1.0})");
  EXPECT_EQ(j.get<DiffDriveWheels>(), wheels);
}

TEST(AckermannAxlesRecord, JsonRoundTripInFieldOrder) {
  const AckermannAxles axles = {"fl", "fr", "rl", "rr", 0.6, 0.4, 0.05};
  const Json j = axles;
  EXPECT_EQ(j.dump(), R"({"front_left":"fl","front_right":"fr","rear_left":"rl","rear_right":"rr",)"
                      R"("wheelbase":0.6,"track":0.4,"wheel_radius":0.05})");
  EXPECT_EQ(j.get<AckermannAxles>(), axles);
  EXPECT_THROW(Json({{"front_left", "fl"}}).get<AckermannAxles>(), Json::exception);
}

}  // namespace
}  // namespace vantorel::ros2::schema
