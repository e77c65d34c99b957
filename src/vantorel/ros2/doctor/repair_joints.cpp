// The joint repairs: safe limit fixes and default dynamics. Numbers written
// are number text ("10.0"), so a second run reads what the first wrote and
// changes nothing.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/repair.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::doctor {

// Works only on the joint's first limit element and returns one entry per change, so an empty log
// means the joint was left untouched. A continuous joint gets nothing even when it has a limit.
std::vector<RepairAction> repair_limit(xml::Element& joint, std::optional<double> load) {
  std::vector<RepairAction> log;
  const std::string name = label(joint);
  const std::string type = attribute_or(joint, "type", "fixed");
  if (type != "revolute" && type != "prismatic") return log;
  xml::Element* limit = nullptr;
  for (xml::Element& c : joint.children) {
    if (c.tag == "limit") {
      limit = &c;
      break;
    }
  }
  // A missing limit is not created, since no bounds could be derived for it.
  if (limit == nullptr) return log;
  std::optional<double> lower = read_number(attribute_or(*limit, "lower", "0"));
  std::optional<double> upper = read_number(attribute_or(*limit, "upper", "0"));
  // One unreadable bound zeroes both, so the comparison below cannot swap a real number with a
  // made-up one; the attributes keep their text.
  if (!lower || !upper) lower = upper = 0.0;
  // With lower 1.5 and upper -0.5 the joint ends as -0.5 to 1.5. Equal bounds are not inverted and
  // stay.
  if (*lower > *upper) {
    set_attribute(*limit, "lower", number_text(*upper));
    set_attribute(*limit, "upper", number_text(*lower));
    log.push_back({name, "fix_inverted_limit", true,
                   "swapped lower/upper (" + number_text(*lower) + ", " + number_text(*upper) + ")"});
  }
  if (number_or_zero(attribute_or(*limit, "effort", "0")) <= 0) {
    // 10 N m moves a finger, not an industrial arm: a joint that carries
    // more gets an effort that can hold what it carries.
    const double need = load && std::isfinite(*load) ? EFFORT_SEED_MARGIN * *load : 0.0;
    // A missing or non-finite load makes need 0, so the default of 10 stands; a need of 40 gives
    // an effort of 40.
    const double effort = std::max(DEFAULT_EFFORT, need);
    set_attribute(*limit, "effort", number_text(effort));
    const std::string unit = type == "revolute" ? " N m" : " N";
    // load is dereferenced only when effort exceeds the default, which can happen only if load
    // held a finite value.
    log.push_back({name, "fill_limit_defaults", true,
                   "seeded effort=" + number_text(effort) +
                       (effort > DEFAULT_EFFORT ? " (" + g4(EFFORT_SEED_MARGIN) + "x the gravity load of " + g4(*load) +
                                                      unit + " it carries at zero position; not measured)"
                                                : std::string(" (not measured)"))});
  }
  // Checked independently of effort, so one joint can log two entries under the same
  // fill_limit_defaults code.
  if (number_or_zero(attribute_or(*limit, "velocity", "0")) <= 0) {
    set_attribute(*limit, "velocity", number_text(DEFAULT_VELOCITY));
    log.push_back(
        {name, "fill_limit_defaults", true, "seeded velocity=" + number_text(DEFAULT_VELOCITY) + " (not measured)"});
  }
  return log;
}

// A dynamics element that is already there is kept whole, even without damping or friction, and a
// joint without a type counts as fixed.
std::optional<RepairAction> repair_dynamics(xml::Element& joint) {
  if (!is_movable_type(attribute_or(joint, "type", "fixed")) || has_child(joint, "dynamics")) return std::nullopt;
  xml::add_child(joint, "dynamics",
                 {{"damping", number_text(DEFAULT_DAMPING)}, {"friction", number_text(DEFAULT_FRICTION)}});
  return RepairAction{label(joint), "add_dynamics_defaults", true,
                      "seeded damping=" + number_text(DEFAULT_DAMPING) + " friction=" + number_text(DEFAULT_FRICTION) +
                          " (not measured)"};
}

}  // namespace vantorel::ros2::doctor
