#pragma once
// Merges the model's per-joint opinions into the deterministic joint list, in
// place. Agreement lifts a joint to auto-accept confidence; a disagreement is
// decided by a fixed order between geometry and model; limits and actuation
// intent, which geometry cannot see, are taken from the model where the
// joint lacks them. An axis geometry found is never replaced, and only
// kind, axis, limits, actuated, confidence and source are ever written (and
// limits_source, when set, follows the source once the model's limits
// replace what an earlier filler wrote).

#include <map>
#include <string>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"
#include "vantorel/vlm/schema.h"

namespace vantorel::vlm {

using joints::Joints;
using joints::Parts;

// Confidence given on agreement and refinement (as a floor) and adoption.
inline constexpr double kAuto = 0.86;
// Engine confidence at or above which a disagreement keeps the engine's type.
inline constexpr double kAutoThreshold = 0.85;
// Ceiling on a kept joint's confidence when a confident model disagrees.
inline constexpr double kReviewCap = 0.84;
// Model confidence at or above which a kept disagreement is capped and recorded.
inline constexpr double kDisagreeMin = 0.7;

// Edits `joints` in place and returns the report: "agree", "adopted",
// "refined", "kept_engine", "limits_filled", "intent_filled",
// "disagreements", "opinions". `parts` is not read. Throws nothing of its own.
Json reconcile(const Parts& parts, Joints& joints, const Opinions& opinions, double auto_threshold = kAutoThreshold);

// The children whose joint a reconcile settled (its report's "opinions"
// whose action is "agree", "adopt-vlm" or "refine-rev-cont"), each with the
// kind it settled on: those the review gate lets publish at the second
// opinion's cutoff. An empty or malformed report settles none.
std::map<std::string, std::string> settled_children(const Json& report);

// The source text marking a joint decided with the model's help:
// "vlm:haiku(<previous source or 'default'>)"; a source already beginning
// "vlm" is returned unchanged.
std::string tag_source(const models::JointPrediction& joint);

// Sets the joint's limits from the opinion (degrees to radians for a
// revolute joint, millimetres to metres for a prismatic one, ordered) unless
// a bound is missing or not finite, a bound is past the travel ceiling
// (ceilings::MAX_TRAVEL, once in radians or metres), the joint's source
// carries authoritative limits, or its kind takes no limits. True when it
// wrote them.
bool apply_limits(models::JointPrediction& joint, const VlmJointOpinion& op);

}  // namespace vantorel::vlm
