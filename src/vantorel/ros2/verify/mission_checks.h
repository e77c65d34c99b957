#pragma once
// Whether the robot did its task in simulation: one pure check per task kind
// over a MissionEvidence bundle (live_record.h), and the dispatcher the
// mission stage calls. The checks gather nothing: a value nobody observed
// stays unset, and a check that needs it fails saying it was not observed.
// Every check applies the collision rule first, so a collision outranks
// every other finding, a missing observation included. Shortfalls are
// results; data of the wrong shape (a waypoint without "x") surfaces as the
// JSON library's exception.

#include "vantorel/ros2/schema/mission.h"
#include "vantorel/ros2/verify/live_record.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// Within this many metres a goal or a patrol waypoint counts as reached.
inline constexpr double DEFAULT_TOLERANCE_M = 0.5;

// The evidence map of a bundle: its seven fields by name in declaration
// order, a pair as a two-element array and an unset value as null.
Json to_dict(const MissionEvidence& evidence);

// "custom" passes unchecked (a person verifies it); "goto", "patrol",
// "pick_place" and "explore" go to their check at its default threshold; any
// other kind (matched exactly) fails.
MissionObservation evaluate_mission(const schema::TaskSpec& task, const MissionEvidence& evidence);

// The final pose within `tolerance_m` of the first waypoint. Evidence adds
// "distance_m" when a distance was computed.
MissionObservation check_goto(const schema::TaskSpec& task, const MissionEvidence& evidence,
                              double tolerance_m = DEFAULT_TOLERANCE_M);

// Every waypoint within `tolerance_m` of some visited position, in any
// order. Evidence adds "missed_indices".
MissionObservation check_patrol(const schema::TaskSpec& task, const MissionEvidence& evidence,
                                double tolerance_m = DEFAULT_TOLERANCE_M);

// Both the pick and the place observed and completed. Does not read the task.
MissionObservation check_pick_place(const schema::TaskSpec& task, const MissionEvidence& evidence);

// The explored fraction at least `min_fraction`. Does not read the task.
MissionObservation check_explore(const schema::TaskSpec& task, const MissionEvidence& evidence,
                                 double min_fraction = 0.8);

}  // namespace vantorel::ros2::verify
