#include "vantorel/joints/actuation.h"

#include "vantorel/util/name_search.h"
#include "vantorel/util/regex.h"

namespace vantorel::joints {
namespace {

const util::Regex& motor_rx() {
  static const util::Regex rx(
      R"(motor|servo|gear[_ ]?motor|stepper|actuat|hydraul|hydrol|\bdrive\b|\bbldc\b|spindle|winch)",
      util::Regex::kIgnoreCase);
  return rx;
}

const util::Regex& passive_rx() {
  static const util::Regex rx(R"(caster|castor|idler|free[_ ]?wheel|swivel|roller)", util::Regex::kIgnoreCase);
  return rx;
}

}  // namespace

void default_actuated(Joints& joints) {
  for (auto& j : joints) {
    if (j.actuated || j.kind == models::JointKind::FIXED) continue;
    j.actuated = !j.mimic.has_value();
  }
}

namespace {

// An assembly contract declares its joints; a passive intent it gives is the
// CAD's or its author's, as a person's review edit is.
bool declared(const models::JointPrediction& joint) { return joint.source.starts_with("contract:"); }

}  // namespace

Joints mark_actuation(Joints joints) {
  for (auto& j : joints) {
    if (j.kind == models::JointKind::FIXED) continue;
    if (j.source.starts_with("human")) continue;
    // A mimic follower marked passive moves with its leader's drive; its
    // names ("servo_finger_r") do not give it a motor of its own.
    if (j.mimic && j.actuated == false) continue;
    // Both ends are searched as one text, so a word split across the join counts.
    const std::string ends = j.parent + " " + j.child;
    if (util::name_contains(motor_rx(), ends)) {
      j.actuated = true;
    } else if (util::name_contains(passive_rx(), ends)) {
      j.actuated = false;
    }
  }
  return joints;
}

bool held_passive(const models::JointPrediction& joint) {
  return joint.kind != models::JointKind::FIXED && joint.actuated == false &&
         (joint.source.starts_with("human") || declared(joint));
}

}  // namespace vantorel::joints
