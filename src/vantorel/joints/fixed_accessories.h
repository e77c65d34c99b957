#pragma once
// The children a robot most often holds still although nothing in one pose
// proves it: a round leaf part turning about its own axis (a foot, a rotor,
// a caster, a finger tip: the turn would not show), a sensor or a mount by
// its name, a small part turning beside one more than ten times its width
// (a pin, a cap, a button), and a leaf part of any outline turning about its
// own middle (a motor beside a link's housing, a knob). Descriptions mostly fix them, and an inference that reads
// them movable (a contact screw's free turn, the wheel detector renaming a
// guess, a learned model, a prior) is wrong more often than the gate allows; the gate sends
// every movable joint into one to a person with the part's reason, whatever
// its source and confidence. Only fix_small_turns changes a joint: the
// contact screw's turn between a small part and a much larger one is
// written fixed (SMALL_ON_LARGE_SOURCE) and kept in review.

#include <map>
#include <string>
#include <string_view>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// How far off the part's centre its joint's axis may pass and still be the
// part's own axis, as a share of the part's radius about it.
inline constexpr double kOwnAxisOffset = 0.2;

// The share of the wider side's width about a turning joint's axis under
// which the narrower side counts as a small part on a large one. A tenth:
// on the corpus's per-body scenes the turning joints under it are 2 right
// of 13, the next ones above it (a wrist on a long forearm, 0.108) right.
inline constexpr double kSmallOnLargeShare = 0.1;

// The source of a turn the contact screw read between a part and one more
// than ten times its width about the axis, written fixed: on the corpus's
// per-body scenes none of the 15 such turns left by the hardware passes lay
// on a true movable joint (14 between two bodies of one link, one on a
// truly fixed joint; four robots of four source repositories), and the
// scenes of one part per link hold none. It stays in review with
// review::SMALL_ON_LARGE_REASON, for a person to free it.
inline constexpr std::string_view SMALL_ON_LARGE_SOURCE = "geometric:small-on-large";
// Its confidence: the share of the turning joints written between such
// pairs, by any source, that lay on no movable joint on the corpus's
// per-body scenes (11 of 13). Above the 0.6 under which the name prior and
// the schema read a fixed joint as a default they may free: only a person
// frees this one, as the gate holds it back whatever its confidence.
inline constexpr double SMALL_ON_LARGE_CONFIDENCE = 11.0 / 13.0;

// Writes fixed (SMALL_ON_LARGE_SOURCE, SMALL_ON_LARGE_CONFIDENCE) every
// turn the contact screw read, and no later pass renamed, between a part and
// one more than ten times its width about the axis; a child named as a
// sensor or a mount is the sensor passes'. Run after the hardware passes
// (fasteners, bearings, servos, sensors), whose own sources say more, and
// before consolidation. Returns the joints and the number written fixed.
JointsAndCount fix_small_turns(const Parts& parts, Joints joints);

// Whether one side of a turn about `axis` is under kSmallOnLargeShare of the
// other's width about it. A side without a measurable width says nothing.
bool small_on_large(const models::AssemblyPart& parent, const models::AssemblyPart& child, const models::Vec3& axis);

// A part's width about `axis`: twice the farthest any vertex lies from the
// line along it through the part's middle, the centroid of its surface (of
// its vertices without faces; 0 without vertices).
double width_about(const models::AssemblyPart& part, const models::Vec3& axis);

// Whether the line (`axis` through `point`) passes within kOwnAxisOffset of
// `part`'s radius about it from its middle (as width_about takes it): the
// part's own axis, whatever its outline or however finely a small feature
// of it is meshed.
bool on_own_axis(const models::AssemblyPart& part, const models::Vec3& axis, const models::Vec3& point);

// Whether `part` is round about the line (`axis` through `point`): its
// outline across the axis is round (features::is_round_about) and the line
// is its own axis (on_own_axis).
bool round_about_line(const models::AssemblyPart& part, const models::Vec3& axis, const models::Vec3& point);

// Child name to its reason (review::SMALL_ON_LARGE_REASON for a joint of
// SMALL_ON_LARGE_SOURCE, fixed as it is; review::ROUND_LEAF_REASON, else
// review::SENSOR_OR_MOUNT_REASON, else review::SMALL_ON_LARGE_REASON, else
// review::OWN_AXIS_LEAF_REASON) for every movable joint into a fixed
// accessory: a turning joint (revolute, continuous) with an axis whose child
// no movable joint hangs from and is round about that axis (unless the wheel
// detector proved it a wheel: its source, with no guess before it), or any movable
// joint whose child is named as a sensor or a mount (parts::is_sensor_name,
// parts::is_mount_name), else review::SMALL_ON_LARGE_REASON for a turning
// joint with an axis where one side's width about it is under
// kSmallOnLargeShare of the other's, else review::OWN_AXIS_LEAF_REASON for a
// turning joint into a child no joint at all hangs from about the child's
// own axis (on_own_axis) whatever its outline (a wheel the detector proved
// excepted from the three shape tests, as above). Measured on the corpus in
// both scene modes, of the joints the gate would accept alone the last holds
// back one: a motor beside an arm's housing, inside one link; none right.
// Children without a part keep only the name test;
// a joint the input or a person declared (DECLARED_SOURCE_PREFIXES) is
// never one.
std::map<std::string, std::string> fixed_accessories(const Parts& parts, const Joints& joints);

}  // namespace vantorel::joints
