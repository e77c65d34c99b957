#pragma once
// Catalogue identity on joints: a catalogued child part gives the joint that
// hangs it on its parent its kind, axis, datasheet limits, actuation,
// confidence and the source tag "library:<class>".
//
// Three strengths keep a broad name pattern from over-labelling: a bearing
// or fastener entry with key dimensions decides the joint ("strong"); any
// other entry only enriches a joint already articulated ("weak"); a
// name-only hinge entry decides a fixed joint read below the auto-accept
// confidence ("fallback").

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/library/catalog.h"
#include "vantorel/util/json.h"

namespace vantorel::library {

using joints::Joints;
using joints::Parts;
// The joints and one hit record per joint changed (string-keyed objects
// with fixed keys, in joint order).
using JointsAndHits = std::pair<Joints, std::vector<Json>>;

// Applies the catalogue at `catalog_path_` (resolved as catalog_path says)
// to every joint whose child is catalogued; hits {"child", "entry",
// "class", "mode"}. A missing or empty catalogue returns the joints
// unchanged with no hits. Throws std::invalid_argument or
// nlohmann::json::exception for a bad "type", "limits_deg" or "limits_mm"
// on a joint that reaches it (joints handled before keep their changes).
JointsAndHits apply_library(const Parts& parts, Joints joints,
                            const std::optional<std::string>& catalog_path_ = std::nullopt);

namespace detail {

// The entry's datasheet limits for a joint of `kind`: "limits_deg" in
// radians for a revolute joint, "limits_mm" in metres for a prismatic one,
// as written (neither sorted nor checked); nullopt otherwise.
std::optional<std::pair<double, double>> limits_for(const CatalogEntry& entry, models::JointKind kind);

// The joint's own axis, else the unit direction of the child's, then the
// parent's, dominant B-Rep cylinder; nullopt when none gives one.
std::optional<models::Vec3> axis_for(const models::JointPrediction& joint, const models::AssemblyPart& child,
                                     const models::AssemblyPart* parent);

// Python's truth value of a JSON value (false, null, 0, "", [] and {} are
// false).
bool json_truth(const Json& value);

}  // namespace detail
}  // namespace vantorel::library
