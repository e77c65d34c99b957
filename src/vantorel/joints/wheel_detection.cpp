#include "vantorel/joints/wheel_detection.h"

// placeholder until joints/wheel_detection lands: no wheel is confirmed or moved.

namespace vantorel::joints {

void to_json(Json& j, const DrivePair& v) {
  j = Json{{"left_joint", v.left_joint}, {"right_joint", v.right_joint}, {"separation", v.separation},
           {"radius", v.radius}};
}
void from_json(const Json& j, DrivePair& v) {
  j.at("left_joint").get_to(v.left_joint);
  j.at("right_joint").get_to(v.right_joint);
  j.at("separation").get_to(v.separation);
  j.at("radius").get_to(v.radius);
}

NameSet wheel_protect_names(const Parts& /*parts*/) { return {}; }

std::pair<Joints, std::vector<DrivePair>> detect_wheels(const Parts& /*parts*/, Joints joints, int /*ground_axis*/,
                                                        const std::optional<models::Vec3>& /*up_axis*/,
                                                        const NamePairs& /*rigid_pairs*/) {
  return {std::move(joints), {}};
}

JointsAndNames reparent_off_wheels(const Parts& /*parts*/, Joints joints) { return {std::move(joints), {}}; }

}  // namespace vantorel::joints
