/*
 * Fills unset actuation in place; a second run finds those values set and changes nothing.
 */
#include "vantorel/pipeline/derive_rules.h"

namespace vantorel::pipeline {

void default_actuated(std::vector<models::JointPrediction>& joints) {
  for (auto& j : joints) {
    if (j.actuated || !is_movable(j.kind)) continue;
    j.actuated = !j.mimic.has_value();
  }
}

}  // namespace vantorel::pipeline
