#pragma once
// Validation of a robot model: the checks a robotics engineer runs before
// handing a description to a simulator. validate_robot never throws; it
// reports. Structural faults are ERRORs that make the model unusable;
// physics and kinematics faults are ERRORs or WARNINGs; INFO issues are
// advice.
//
// Rules, in the order they run:
//   structure  ERROR   no links; duplicate link or joint names; a joint whose
//                      parent or child is not a link, or that joins a link to
//                      itself; a link that is the child of several joints;
//                      not exactly one root; links not reachable from the
//                      root (a cycle)
//   numbers    ERROR   a non-finite origin, axis, limit, dynamics or mimic value
//   joints     ERROR   a movable joint with no axis or an axis shorter than
//                      1e-9; a revolute or prismatic joint without limits;
//                      lower > upper; negative effort or velocity; negative
//                      damping or friction
//              WARNING an axis whose length differs from 1 by more than 1e-6;
//                      a revolute or prismatic joint without position range
//   mimic      ERROR   the leader joint does not exist, is the joint itself,
//                      or is fixed
//              WARNING a fixed joint that mimics (it cannot move)
//   links      ERROR   a link with geometry and no inertial, or with mass <= 0
//              WARNING an inertial of mass 0 on a link without geometry; a
//                      positive mass with a zero inertia tensor
//              INFO    a link with visuals and no collision
//   materials  WARNING one material name carrying colours that differ by more
//                      than 1/255 (the written URDF keeps the first)

#include <string>
#include <vector>

#include "robotmodel/model.h"

namespace robotmodel {

struct ValidationIssue {
  Severity severity;
  std::string title;
  std::string message;
};

// `errors` holds the ERROR issues; `warnings` the WARNING and INFO issues.
struct ValidationReport {
  std::vector<ValidationIssue> errors;
  std::vector<ValidationIssue> warnings;
  bool is_valid() const { return errors.empty(); }
};

ValidationReport validate_robot(const Robot& robot);

// Throws RobotModelError listing every structural fault of `robot` (the
// first group of rules above); returns quietly when there is none.
void check_structure(const Robot& robot);

}  // namespace robotmodel
