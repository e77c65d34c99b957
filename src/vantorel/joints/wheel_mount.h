#pragma once
// Where a wheel can sit in a robot's joint tree. A wheel hangs from the
// robot's body (the root, or a part where the tree branches three ways or
// more) or from a yoke that hangs from the body and carries nothing but that
// wheel (a caster); it carries nothing itself but the other parts of its own
// wheel (a tyre, a hub cap) and at most one stray part. Legs, fingers and
// arms are chains: their segments never sit where a wheel can, whatever
// their shape and whatever kind a learned model gave their joints.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

class WheelMount {
 public:
  // The tree of `joints` over `parts` (by mesh name); both must outlive the
  // object.
  WheelMount(const Parts& parts, const Joints& joints);

  // Whether the joint's child may be a wheel on this tree.
  bool allows(const models::JointPrediction& joint) const;

 private:
  bool is_body(const std::string& name) const;
  std::vector<std::string> descendants(const std::string& name) const;

  const Parts& parts_;
  std::map<std::string, std::string> parent_of_;
  std::map<std::string, std::vector<std::string>> children_;
  std::map<std::string, int> degree_;
};

}  // namespace vantorel::joints
