#include "vantorel/joints/actuation.h"

// placeholder until joints/actuation lands: no intent is marked.

namespace vantorel::joints {

Joints mark_actuation(Joints joints) { return joints; }

}  // namespace vantorel::joints
