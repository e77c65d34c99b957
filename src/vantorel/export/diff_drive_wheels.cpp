#include "vantorel/export/diff_drive_wheels.h"

namespace vantorel::exporters {

void to_json(Json& j, const DiffDriveWheels& v) {
  j = Json{{"left_children", v.left_children},
           {"right_children", v.right_children},
           {"separation", v.separation},
           {"radius", v.radius}};
}

void from_json(const Json& j, DiffDriveWheels& v) {
  v.left_children = j.at("left_children").get<std::vector<std::string>>();
  v.right_children = j.at("right_children").get<std::vector<std::string>>();
  v.separation = j.at("separation").get<double>();
  v.radius = j.at("radius").get<double>();
}

}  // namespace vantorel::exporters
