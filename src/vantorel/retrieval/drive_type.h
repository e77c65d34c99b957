#pragma once
// The drive type and vehicle dimensions of one robot description, so that a
// mission asking for a differential-drive base, an Ackermann car or an
// omnidirectional platform of some size can be matched against known
// robots: the robot class alone has one "wheeled" for all of them, so the
// wheel joints decide (their count, their names and the axle layout).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/ros2/model_from_urdf/geometry.h"
#include "vantorel/util/json.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::retrieval {

inline constexpr std::array<std::string_view, 6> DRIVE_TYPES = {"diff_drive", "ackermann", "omni",
                                                                "legged",     "arm",       "none"};

// One of DRIVE_TYPES, the first test that holds deciding: a legged class
// ("humanoid", "quadruped", "leg") is "legged", an arm class ("arm",
// "gripper") "arm"; then over the wheel joints (continuous or revolute with
// a wheel-named child): none is "none", a child named "omni" or "mecanum"
// (any case) "omni", two "diff_drive", other counts but four "none"; four
// wheels are "ackermann" when the corner detector finds them and a front
// wheel hangs under a revolute steering joint, else "diff_drive".
std::string classify_drive_type(const xml::Element& root, const std::vector<models::JointPrediction>& joints,
                                const std::string& robot_class);

// Whether a revolute joint (not continuous) has `wheel_joint`'s parent link
// as its child: a knuckle between the chassis and the wheel's carrier.
bool has_steering_knuckle(const std::vector<models::JointPrediction>& joints,
                          const models::JointPrediction& wheel_joint);

// The measured dimensions, in metres rounded to four places, each key only
// when measured and always in this order: "bbox_m" (the rest-pose extent,
// left out when any mesh it would take does not resolve or load),
// then for "ackermann" and "diff_drive" "wheelbase_m", "track_m" and
// "wheel_radius_m" from the corner wheels, or, for "diff_drive" without
// corners, "track_m" and "wheel_radius_m" from the drive wheel groups.
// Meshes resolve through `search`. Throws what the model reader throws.
Json dims(const xml::Element& root, const std::vector<models::JointPrediction>& joints, const std::string& drive_type,
          const ros2::model_from_urdf::MeshSearch& search);

}  // namespace vantorel::retrieval
