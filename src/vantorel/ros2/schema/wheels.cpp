/*
 * Writes the two wheel layout records as JSON objects and reads them back. Reading follows the key
 * names, so the order of keys does not matter, and most keys are required. Only the Ackermann
 * reader has fallbacks, for separate axle tracks and steering names.
 */
#include "vantorel/ros2/schema/wheels.h"

namespace vantorel::ros2::schema {

void to_json(Json& j, const DiffDriveWheels& v) {
  j = Json{{"left_children", v.left_children},
           {"right_children", v.right_children},
           {"separation", v.separation},
           {"radius", v.radius}};
}

void from_json(const Json& j, DiffDriveWheels& v) {
  // All four keys are required: at() throws when one is missing, and no default is put in its
  // place.
  v.left_children = j.at("left_children").get<std::vector<std::string>>();
  v.right_children = j.at("right_children").get<std::vector<std::string>>();
  v.separation = j.at("separation").get<double>();
  v.radius = j.at("radius").get<double>();
}

void to_json(Json& j, const AckermannAxles& v) {
  j = Json{{"front_left", v.front_left}, {"front_right", v.front_right}, {"rear_left", v.rear_left},
           {"rear_right", v.rear_right}, {"wheelbase", v.wheelbase},     {"track", v.track},
           {"wheel_radius", v.wheel_radius}, {"front_track", v.front_track}, {"rear_track", v.rear_track},
           {"left_steer", v.left_steer},     {"right_steer", v.right_steer}};
}

void from_json(const Json& j, AckermannAxles& v) {
  v.front_left = j.at("front_left").get<std::string>();
  v.front_right = j.at("front_right").get<std::string>();
  v.rear_left = j.at("rear_left").get<std::string>();
  v.rear_right = j.at("rear_right").get<std::string>();
  v.wheelbase = j.at("wheelbase").get<double>();
  v.track = j.at("track").get<double>();
  v.wheel_radius = j.at("wheel_radius").get<double>();
  // A record written before the axles were measured apart holds their mean.
  v.front_track = j.value("front_track", v.track);
  // Relies on v.track having been read above: with "track" 0.5 and neither axle key, both tracks
  // become 0.5.
  v.rear_track = j.value("rear_track", v.track);
  // An absent steering name reads as empty text, so users of the record must expect it.
  v.left_steer = j.value("left_steer", std::string());
  v.right_steer = j.value("right_steer", std::string());
}

}  // namespace vantorel::ros2::schema
