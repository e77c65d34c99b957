#pragma once
// Mimic followers as the package writers treat them: a follower moves with
// its leader (position = leader * multiplier + offset), so ros2_control gives
// it states only, no controller claims it and no named pose sets it (MoveIt
// puts it where its leader's value does). Names are the URDF's ("j_" + child link).

#include <map>
#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::exporters {

// How one follower moves: with `leader`, by `multiplier`, plus `offset`.
struct MimicTie {
  std::string leader;
  double multiplier = 1.0;
  double offset = 0.0;
  bool operator==(const MimicTie&) const = default;
};

// The movable joints (is_movable) that mimic another movable joint of the
// list, by URDF joint name, each tied to the leader at the head of its chain
// of mimics, the multipliers multiplied along the chain. A mimic of a joint
// the list does not hold or that cannot move, and every joint of a ring of
// mimics, follows nothing (it is commanded as any other joint).
std::map<std::string, MimicTie> mimic_followers(const std::vector<models::JointPrediction>& joints);

// The lines inside a follower's ros2_control <joint> element, at `indent`,
// that tie it to its leader for mock_components/GenericSystem as Humble
// reads it (the "mimic" and "multiplier" parameters); Jazzy and later read
// the URDF's own <mimic> and take the joint's mimic="true".
std::vector<std::string> ros2_control_mimic_params(const MimicTie& tie, const std::string& indent);

}  // namespace vantorel::exporters
