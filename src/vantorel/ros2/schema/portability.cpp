/*
 * Compares the package set of the plan's own target with that of the other pairs in DISTROS x
 * SIMS. The plan's target is resolved first because its packages are the baseline for each diff.
 * resolve_sim_packages signals an unsupported pair by throwing, and both call sites catch that and
 * turn it into an entry through refused. The resulting entries are plain values that to_json later
 * renders without consulting the registry again.
 */
#include "vantorel/ros2/schema/portability.h"

#include "vantorel/ros2/schema/reading.h"
#include "vantorel/ros2/schema/sim_targets.h"

namespace vantorel::ros2::schema {
namespace {

std::vector<PackageChange> package_diff(const SimTargetPackages& from, const SimTargetPackages& to) {
  using Field = std::optional<std::string>;
  // Array order is the order of the resulting diff. distro and sim are left out, since they name
  // the target and are not packages.
  const std::pair<const char*, std::pair<Field, Field>> fields[] = {
      {"sim_pkg", {from.sim_pkg, to.sim_pkg}},
      {"bridge_pkg", {from.bridge_pkg, to.bridge_pkg}},
      {"spawn_executable", {from.spawn_executable, to.spawn_executable}},
      {"launch_pkg", {from.launch_pkg, to.launch_pkg}},
  };
  std::vector<PackageChange> diff;
  for (const auto& [name, values] : fields) {
    // Two nullopt values compare equal and nullopt differs from any text, so a bridge package that
    // disappears is recorded as {"ros_gz_bridge", nullopt}.
    if (values.first != values.second) diff.push_back({name, values.first, values.second});
  }
  return diff;
}

PortabilityEntry refused(std::string distro, std::string sim, const SchemaValidationError& refusal) {
  return {std::move(distro), std::move(sim), false, {}, refusal.message()};
}

}  // namespace

void to_json(Json& j, const PortabilityEntry& entry) {
  // Starting from an object makes an empty diff serialize as {} and not as null.
  Json diff = Json::object();
  for (const PackageChange& change : entry.package_diff) {
    diff[change.field] = Json::array({reading::nullable(change.current), reading::nullable(change.target)});
  }
  j = Json{{"distro", entry.distro},
           {"sim", entry.sim},
           {"supported", entry.supported},
           {"package_diff", std::move(diff)},
           {"reason", entry.reason}};
}

std::vector<PortabilityEntry> portability_report(const StackPlan& plan) {
  // Declared outside the try so that it outlives it. The catch returns, so past that point it
  // always holds a value and can be dereferenced.
  std::optional<SimTargetPackages> current;
  try {
    current = resolve_sim_packages(plan.distro, plan.sim);
  } catch (const SchemaValidationError& refusal) {
    return {refused(plan.distro, plan.sim, refusal)};
  }
  std::vector<PortabilityEntry> entries;
  for (const std::string_view distro : DISTROS.members) {
    for (const std::string_view sim : SIMS.members) {
      if (distro == plan.distro && sim == plan.sim) continue;
      try {
        const SimTargetPackages target = resolve_sim_packages(distro, sim);
        std::vector<PackageChange> diff = package_diff(*current, target);
        // Must be worked out before diff is moved into the entry below.
        std::string reason = diff.empty() ? "no changes needed" : "";
        entries.push_back({std::string(distro), std::string(sim), true, std::move(diff), std::move(reason)});
      } catch (const SchemaValidationError& refusal) {
        // Catching inside the inner loop lets the remaining pairs still be reported.
        entries.push_back(refused(std::string(distro), std::string(sim), refusal));
      }
    }
  }
  return entries;
}

}  // namespace vantorel::ros2::schema
