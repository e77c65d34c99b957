#pragma once
// The mission's lidars and cameras put on the robot the workspace is
// written for, whatever its source, so that something publishes every
// topic the bridge, the costmaps and SLAM read (the canonical topic of
// schema::sensor_gz_topic). For each lidar or camera request, in order:
//
// - a <gazebo> sensor that publishes the topic already: nothing to do;
// - else a sensor of the same kind on the link the request's mount names
//   (lidar: ray, gpu_ray, lidar, gpu_lidar; camera: camera, depth,
//   depth_camera, rgbd_camera): that sensor publishes it, its <topic> set;
//   for Gazebo Sim a CPU "ray" lidar, which Gazebo Sim does not run,
//   becomes "gpu_lidar";
// - else a new sensor link mounted by retrieval::mount_sensors with the
//   composer's builders (on top of the robot for a lidar, on its front for a
//   camera).
//
// The file is rewritten only when something changed. Other sensor types
// (imu, gps, force_torque, ...) are not mounted here.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ros2/schema/mission.h"

namespace vantorel::ros2::orchestrator {

struct MountedSensors {
  std::size_t existing = 0;    // already published their topic
  std::size_t retargeted = 0;  // an existing sensor now publishes it
  std::size_t mounted = 0;     // new sensor links
  // The topics of requests that nothing publishes after all (a robot
  // without a named root link takes no new sensor).
  std::vector<std::string> unpublished = {};
};

MountedSensors mount_mission_sensors(const std::filesystem::path& urdf, const std::vector<schema::SensorSpec>& sensors,
                                     std::string_view sim);

}  // namespace vantorel::ros2::orchestrator
