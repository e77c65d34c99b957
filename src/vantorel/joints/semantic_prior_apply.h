#pragma once
// The joint prior table applied to what geometric inference produced: weak
// fixed joints promoted to a movable kind when the child's name (or, failing
// that, its shape) says so and the part has a measurable axle, free-spinners
// refined to continuous, movable joints on parts the corpus calls rigid
// structure vetoed back to fixed, and placeholder limits replaced by corpus
// ranges. Exact and human sources are never overridden.

#include <array>
#include <string_view>
#include <utility>

#include "vantorel/joints/kind_guess.h"
#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

// Least purity of the suggestion that promotes a fixed joint.
inline constexpr double MIN_PROMOTE_PURITY = 0.7;
// Fixed joints above this confidence are trusted and never promoted.
inline constexpr double MAX_PROMOTE_CONFIDENCE = 0.6;
// Least purity and support of a name suggestion that vetoes a movable joint.
inline constexpr double MIN_VETO_PURITY = 0.9;
inline constexpr double MIN_VETO_SUPPORT = 20;
// The only sources whose movable joints a veto may take back.
// A slide the evidence calibration voided was the screw's reading before it
// was a guess, and is taken back as the reading was.
inline constexpr std::array<std::string_view, 8> VETO_ELIGIBLE = {
    "brep:coaxial-pair", "brep:prismatic-walls", "brep:structural-pivot", "geometric", "geom:wheel", "ml:",
    "pattern:", VOID_SLIDE_GUESS_SOURCE};
// Sources whose revolute joints are never refined to continuous: the
// never-promoted sources except the B-Rep classifier.
inline constexpr std::array<std::string_view, 5> REFINE_PROTECTED = {"step:ap242", "onshape:", "human", "library",
                                                                     "multipose"};

// Applies the prior table (`priors`, or the shared one of load_priors()
// when null; a table passed in is used as it is) to the joints in place,
// none added, removed or reordered. Returns them with a report of the
// counts "promoted", "refined", "vetoed", "limits_filled" (placeholder
// limits replaced), "shape_used" (answers taken from the shape bucket) and
// "events" (one per promotion, refinement or veto, in joint order). Returns
// at once when `enabled` is false or the table is empty. A promoted
// revolute joint with no corpus range gets (-pi, pi); a promoted prismatic
// one gets no limits. Errors of the table lookups (a malformed table) reach
// the caller. A second call on the result changes nothing.
std::pair<Joints, Json> apply_semantic_priors(const Parts& parts, Joints joints, bool enabled = true,
                                              const Json* priors = nullptr);

}  // namespace vantorel::joints
