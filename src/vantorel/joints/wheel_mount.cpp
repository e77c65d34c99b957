#include "vantorel/joints/wheel_mount.h"

#include "vantorel/joints/wheel_detection.h"

namespace vantorel::joints {
namespace {

// A wheel may carry one part that is not its own (a bracket the contact tree
// hung there); a second makes it the start of a chain.
constexpr std::size_t kStrayParts = 1;

}  // namespace

WheelMount::WheelMount(const Parts& parts, const Joints& joints) : parts_(parts) {
  for (const auto& j : joints) {
    if (j.parent == j.child) continue;
    parent_of_.emplace(j.child, j.parent);
    children_[j.parent].push_back(j.child);
    ++degree_[j.parent];
    ++degree_[j.child];
  }
}

bool WheelMount::is_body(const std::string& name) const {
  const auto degree = degree_.find(name);
  return !parent_of_.contains(name) || (degree != degree_.end() && degree->second >= 3);
}

std::vector<std::string> WheelMount::descendants(const std::string& name) const {
  std::vector<std::string> out;
  std::set<std::string> seen = {name};
  std::vector<std::string> stack = {name};
  while (!stack.empty()) {
    const std::string at = stack.back();
    stack.pop_back();
    const auto kids = children_.find(at);
    if (kids == children_.end()) continue;
    for (const std::string& kid : kids->second) {
      if (!seen.insert(kid).second) continue;
      out.push_back(kid);
      stack.push_back(kid);
    }
  }
  return out;
}

bool WheelMount::allows(const models::JointPrediction& joint) const {
  const std::string& parent = joint.parent;
  bool mounted = is_body(parent);
  if (!mounted) {
    // A caster's yoke: on the body, carrying this wheel alone.
    const auto grand = parent_of_.find(parent);
    const auto kids = children_.find(parent);
    mounted = grand != parent_of_.end() && is_body(grand->second) && kids != children_.end() &&
              kids->second.size() == 1;
  }
  if (!mounted) return false;
  std::size_t strays = 0;
  for (const std::string& below : descendants(joint.child)) {
    if (!detail::coaxial_concentric(parts_, joint.child, below) && ++strays > kStrayParts) return false;
  }
  return true;
}

}  // namespace vantorel::joints
