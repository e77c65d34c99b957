#pragma once
// What it would take to move a stack plan to every other target: a diff of
// the registry's package sets, nothing regenerated, nothing read or written.
// Unsupported targets are listed as such, never left out.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::schema {

// One package-set field whose value differs between the plan's target and
// another (nullopt: the target has no such package).
struct PackageChange {
  std::string field;  // "sim_pkg", "bridge_pkg", "spawn_executable" or "launch_pkg"
  std::optional<std::string> current;
  std::optional<std::string> target;
  bool operator==(const PackageChange&) const = default;
};

struct PortabilityEntry {
  std::string distro;
  std::string sim;
  bool supported = false;
  std::vector<PackageChange> package_diff = {};  // in comparison order
  // The registry's refusal for an unsupported target, "no changes needed"
  // for a supported one without differences, else empty.
  std::string reason = "";
  bool operator==(const PortabilityEntry&) const = default;
};

// {"distro", "sim", "supported", "package_diff": {field: [current, target]},
// "reason"}, absent values null.
void to_json(Json& j, const PortabilityEntry& entry);

// Reads only the plan's distro and sim. A plan target the registry refuses
// gives one entry for it; otherwise one entry per other pair of DISTROS x
// SIMS, distro outer, sim inner. Refusals become entries, never errors.
std::vector<PortabilityEntry> portability_report(const StackPlan& plan);

}  // namespace vantorel::ros2::schema
