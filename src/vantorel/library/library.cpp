#include "vantorel/library/library.h"

// placeholder until library/library lands: the catalogue is empty.

namespace vantorel::library {

JointsAndHits apply_library(const Parts& /*parts*/, Joints joints, const std::optional<std::string>& /*catalog_path_*/) {
  return {std::move(joints), {}};
}

JointsAndHits apply_axis_priors(const Parts& /*parts*/, Joints joints,
                                const std::optional<std::string>& /*catalog_path_*/, double /*snap_deg*/) {
  return {std::move(joints), {}};
}

JointsAndHits apply_servo_limits(const Parts& /*parts*/, Joints joints,
                                 const std::optional<std::string>& /*catalog_path_*/, double /*max_dist_m*/,
                                 double /*max_angle_deg*/) {
  return {std::move(joints), {}};
}

}  // namespace vantorel::library
