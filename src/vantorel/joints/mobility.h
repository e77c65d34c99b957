#pragma once
// The Grubler-Kutzbach mobility of a whole mechanism: the exported tree
// joints plus the loop-closing joints cut from the tree. A consistency signal
// only: a closed mechanism below one degree of freedom usually means a joint
// around a loop got the wrong kind. Changes nothing.

#include <string>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

struct MobilityReport {
  std::string formula;  // "planar" or "spatial"
  long long mobility;   // may be zero or negative
  long long n_links;
  long long n_joints;  // tree joints plus loop joints
  long long n_loops;
  long long movable_joint_count;  // tree joints neither fixed nor mimic followers
  bool plausible;                 // false only with loops and a mobility below 1

  // {"formula", "mobility", "n_links", "n_joints", "n_loops",
  // "movable_joint_count", "plausible"}, values unchanged.
  Json to_dict() const;
  bool operator==(const MobilityReport&) const = default;
};

void to_json(Json& j, const MobilityReport& r);
void from_json(const Json& j, MobilityReport& r);

// The planar formula (3 per link, spherical and planar joints granting 2)
// when loops exist and at least two joints carry an axis, every one within
// about 5.7 degrees of the first, either sense; the spatial formula (6 per
// link) otherwise. `loop_joints` may be null.
MobilityReport compute_mobility(const Parts& parts, const Joints& joints, const Joints* loop_joints = nullptr);

}  // namespace vantorel::joints
