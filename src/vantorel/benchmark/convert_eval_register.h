#pragma once
// The steps of scoring a conversion that place it against the truth: the
// output frame registered on the truth's, and the parts of the two scenes
// matched by name and by geometry. Shared by the one-part-per-link scoring
// (convert_eval_score.cpp) and the per-body one (convert_eval_bodies.cpp).

#include <map>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/benchmark/robot_scene.h"

namespace vantorel::benchmark::scoring {

struct Registration {
  Eigen::Isometry3d x = Eigen::Isometry3d::Identity();  // truth frame to output frame
  double rms = 0.0;
};

// Truth part name to output link name: by name, then through the rename map.
std::map<std::string, std::string> named_matches(const RobotScene& truth, const RobotScene& output,
                                                 const std::map<std::string, std::string>& renamed);

// The output frame on the truth's: the parts matched by name pair with one
// another (the whole clouds when fewer than two are), refined from several
// starting turns, the best kept.
Registration register_frames(const RobotScene& truth, const RobotScene& output,
                             const std::map<std::string, std::string>& named, const Eigen::Matrix3d& input_turn);

// Every truth part not matched yet goes to the output link that holds most of
// its surface (placed by `x`).
void match_by_geometry(const RobotScene& truth, const RobotScene& output, const Eigen::Isometry3d& x,
                       std::map<std::string, std::string>& matched);

// The other way round: per output link, the index of the truth part that
// holds most of its surface (pulled back by `x`); -1 for a link without
// vertices or a truth without any.
std::vector<int> nearest_truth_parts(const RobotScene& truth, const RobotScene& output, const Eigen::Isometry3d& x);

}  // namespace vantorel::benchmark::scoring
