#include "vantorel/ros2/verify/taxonomy.h"

#include "vantorel/util/unicase.h"

namespace vantorel::ros2::verify {

const std::vector<TaxonomyEntry>& failure_taxonomy() {
  static const std::vector<TaxonomyEntry> table = {
      {"python without ament_package",
       {"no module named 'ament_package'", "no module named ament_package"},
       std::nullopt,
       "put the python3 that has ament_package first on PATH"},
      {"xacro/parse", {"xacro", "expansion failed", "not well-formed", "syntax error"}, std::nullopt},
      {"missing dep/plugin",
       {"package '", "not found", "no module named", "could not find a package", "unable to find library"},
       "repair_missing_dependency"},
      {"controller not loaded",
       {"controller_manager", "failed to load controller", "resource not found: joint"},
       std::nullopt},
      {"launch order", {"waiting for service", "timed out waiting", "service not available"}, std::nullopt},
      {"qos mismatch", {"incompatible qos", "qos incompatibility"}, std::nullopt},
      {"use_sim_time", {"tf_old_data", "extrapolation into the past", "extrapolation into the future"}, std::nullopt},
      {"tf broken",
       {"frame does not exist", "unconnected frame", "could not find a connection",
        "lookup would require extrapolation"},
       std::nullopt},
      {"bad inertia/collision", {"unphysical", "inertia tensor", "non-manifold", "negative mass"},
       "repair_bad_inertia"},
      {"tip-over/instability", {"nan", "roll/pitch exceeded", "robot tipped"}, std::nullopt},
      {"self-collision", {"self-collision", "self collision"}, std::nullopt},
      {"empty/wrong costmap", {"costmap is empty", "all cells lethal"}, std::nullopt},
      {"slam no map", {"occupancy grid empty", "map is empty"}, std::nullopt},
      {"goal unreached", {"goal timed out", "recovery loop", "aborting because a valid"}, std::nullopt},
  };
  return table;
}

std::optional<std::string> classify(std::string_view log_text) {
  const std::string lowered = util::py_lower(log_text);
  for (const TaxonomyEntry& row : failure_taxonomy()) {
    for (const std::string& signature : row.signatures) {
      if (lowered.find(signature) != std::string::npos) return row.cls;
    }
  }
  return std::nullopt;
}

namespace {

const TaxonomyEntry* row_named(const std::optional<std::string>& taxonomy_class) {
  if (!taxonomy_class) return nullptr;
  for (const TaxonomyEntry& row : failure_taxonomy()) {
    if (row.cls == *taxonomy_class) return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> repair_handler_name(const std::optional<std::string>& taxonomy_class) {
  const TaxonomyEntry* row = row_named(taxonomy_class);
  return row ? row->repair_handler : std::nullopt;
}

std::optional<std::string> known_fix(const std::optional<std::string>& taxonomy_class) {
  const TaxonomyEntry* row = row_named(taxonomy_class);
  return row ? row->fix : std::nullopt;
}

}  // namespace vantorel::ros2::verify
