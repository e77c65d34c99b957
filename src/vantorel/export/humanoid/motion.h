#pragma once
// The canned humanoid motions of a performance package and the two rules
// that turn a motion and a phase into one angle per joint. Motions are keyed
// against joint roles ("shoulder_pitch", "knee"), not against one robot, so
// any humanoid whose joints carry the transplant's semantic names
// (j_left_knee, j_torso) performs all of them.
//
// The generated motion players carry their own copies of `sample_track` and
// `joint_angles`; these two are the definition the players must match
// exactly, so they use plain double arithmetic in a fixed order and nothing
// else. Angles are radians (metres for a prismatic joint); phases are
// normalised to [0, 1) and loop.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::exporters {

// One keyed joint role of a motion.
struct MotionTrack {
  std::string base = {};       // the joint role driven, matched exactly
  std::string sides = "both";  // "both", "left" or "right" (other values act as "both")
  // Phase offset of right-side joints; written only when set.
  std::optional<double> right_phase = std::nullopt;
  // Negate the angle of right-side joints; written only when set.
  std::optional<bool> mirror = std::nullopt;
  // (phase, angle) keyframes, in any order; at least one to be sampled.
  std::vector<std::pair<double, double>> keys = {};
  bool operator==(const MotionTrack&) const = default;
};

struct Motion {
  double period = 2.0;                           // seconds per cycle
  std::optional<double> advance = std::nullopt;  // forward glide along the walk rail, m/s
  std::string description = {};
  std::vector<MotionTrack> tracks = {};  // applied in order; a later track overrides an earlier one
  bool operator==(const Motion&) const = default;
};

// JSON forms, keys in the order the library file writes them: period,
// advance (when set), description, tracks; base, sides, right_phase and
// mirror (when set), keys as [phase, angle] pairs. Reading takes the
// players' defaults (period 2.0, sides "both", no tracks) and throws
// nlohmann::json::out_of_range for a track without "base" or "keys".
void to_json(Json& j, const MotionTrack& track);
void from_json(const Json& j, MotionTrack& track);
void to_json(Json& j, const Motion& motion);
void from_json(const Json& j, Motion& motion);

using MotionLibrary = std::vector<std::pair<std::string, Motion>>;

// The library: "arms_up_down", "wave", "squat", "march", "walk", in that
// order. Built once; the players read its JSON copy in the package.
const MotionLibrary& MOTIONS();

// The joint roles the transplant's joint names use, sorted (published for
// other modules; tracks are not checked against it).
inline constexpr std::array<std::string_view, 12> KNOWN_BASES = {
    "ankle_pitch", "ankle_roll", "elbow",          "hip_pitch",     "hip_roll",     "hip_yaw",
    "knee",        "shoulder_pitch", "shoulder_roll", "shoulder_yaw", "torso",       "wrist_roll"};

inline constexpr std::string_view DEFAULT_MOTION = "wave";

// The motion names in library order.
std::vector<std::string> known_motions();

// {"motions": the library, "default": DEFAULT_MOTION} as Python's
// json.dumps(..., indent=indent) writes it: every member and element on its
// own line, no trailing line feed, non-ASCII as \u escapes.
std::string motions_json(int indent = 2);

// The angle of one track at `phase`: the phase reduced into [0, 1) as
// Python's `phase % 1.0`, keys sorted stably by phase, the first key's angle
// at or before the first key, linear interpolation inside the first pair
// that holds the phase (the later angle when the pair's phases are equal),
// the last key's angle after the last key; no interpolation across the wrap.
// Throws std::out_of_range for an empty key list.
double sample_track(const std::vector<std::pair<double, double>>& keys, double phase);

// A joint's role and side as `joint_base_side` gives them ("left", "right" or
// "center").
struct BaseSide {
  std::string base;
  std::string side;
  bool operator==(const BaseSide&) const = default;
};
// Joint name to role and side, in the players' joint order.
using JointBases = std::vector<std::pair<std::string, BaseSide>>;
using JointAngles = std::vector<std::pair<std::string, double>>;

// Every joint of `joint_bases` (in its order) at 0.0, then each track in
// order sets the joints of its base on its sides: right-side joints sampled
// at phase + right_phase and negated when the track mirrors; left and
// center joints never shifted or mirrored; a later track replaces an earlier
// one's angle. Throws std::out_of_range when a track that reaches a joint has
// no keys.
JointAngles joint_angles(const Motion& motion, const JointBases& joint_bases, double phase);

}  // namespace vantorel::exporters
