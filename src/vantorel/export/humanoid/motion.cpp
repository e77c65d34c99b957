/*
 * Holds the canned motions as keyframe tables and turns one motion plus a phase into an angle per
 * joint. joint_angles matches tracks to joints by role and side and calls sample_track for each
 * match, which reduces the phase with phase_mod, sorts the keys and interpolates. MOTIONS builds
 * the table on first use; known_motions and motions_json read it from there, and it is the only
 * state kept between calls. nlohmann finds the to_json and from_json overloads by
 * argument-dependent lookup, which is how a Motion converts its tracks.
 */
#include "vantorel/export/humanoid/motion.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantorel/util/pytext.h"

namespace vantorel::exporters {
namespace {

using Keys = std::vector<std::pair<double, double>>;

// Python's `x % 1.0`: fmod, moved into [0, 1) for a negative remainder, and
// a zero remainder always +0.0. (A tiny negative x gives exactly 1.0, as it
// does in Python.)
double phase_mod(double x) {
  double mod = std::fmod(x, 1.0);
  if (mod != 0.0) {
    // fmod keeps the sign of x: -0.25 leaves -0.25, and adding 1.0 gives 0.75.
    if (mod < 0.0) mod += 1.0;
  } else {
    // fmod(-1.0, 1.0) is -0.0; the assignment drops that sign.
    mod = 0.0;
  }
  return mod;
}

// Leaves mirror unset, so no library track negates its right side or writes a "mirror" member.
MotionTrack track(std::string base, std::string sides, Keys keys, std::optional<double> right_phase = std::nullopt) {
  return {.base = std::move(base),
          .sides = std::move(sides),
          .right_phase = right_phase,
          .mirror = std::nullopt,
          .keys = std::move(keys)};
}

// The library as authored: signs assume the transplant's body frame (+x
// forward, +y left, +z up). Every track starts and ends on the same angle at
// phases 0 and 1, so each motion loops without a jump.
MotionLibrary build_library() {
  // Insertion order is the order known_motions returns. Names must be unique, because motions_json
  // uses them as object keys.
  MotionLibrary lib;
  lib.emplace_back("arms_up_down",
                   Motion{.period = 3.0,
                          .advance = std::nullopt,
                          .description = "Both arms raise overhead and lower, together.",
                          .tracks = {track("shoulder_pitch", "both", {{0.0, 0.0}, {0.5, -2.6}, {1.0, 0.0}}),
                                     track("elbow", "both", {{0.0, 0.0}, {0.5, 0.3}, {1.0, 0.0}})}});
  // Two equal keys hold a joint still for the whole cycle, so only the right elbow moves. At phase
  // 0.25 it is halfway from 0.4 to 1.5, at 0.95.
  lib.emplace_back("wave",
                   Motion{.period = 1.6,
                          .advance = std::nullopt,
                          .description = "Right arm lifted out to the side, forearm waving.",
                          .tracks = {track("shoulder_roll", "right", {{0.0, -1.4}, {1.0, -1.4}}),
                                     track("shoulder_pitch", "right", {{0.0, -0.3}, {1.0, -0.3}}),
                                     track("elbow", "right", {{0.0, 0.4}, {0.5, 1.5}, {1.0, 0.4}}),
                                     track("shoulder_roll", "left", {{0.0, -0.15}, {1.0, -0.15}})}});
  // At phase 0.5 the sizes of the hip and ankle angles add up to the knee's: 0.9 + 0.7 = 1.6.
  // Changing one of the three alone breaks that sum.
  lib.emplace_back("squat",
                   Motion{.period = 2.6,
                          .advance = std::nullopt,
                          .description = "Deep knee bend (squat / push-up cadence), arms forward for balance.",
                          .tracks = {track("hip_pitch", "both", {{0.0, 0.0}, {0.5, 0.9}, {1.0, 0.0}}),
                                     track("knee", "both", {{0.0, 0.05}, {0.5, 1.6}, {1.0, 0.05}}),
                                     track("ankle_pitch", "both", {{0.0, 0.0}, {0.5, -0.7}, {1.0, 0.0}}),
                                     track("shoulder_pitch", "both", {{0.0, -0.2}, {0.5, -1.4}, {1.0, -0.2}}),
                                     track("elbow", "both", {{0.0, 0.2}, {0.5, 0.9}, {1.0, 0.2}})}});
  // The leg tracks lift in the first half and rest from 0.5 to 1.0, so the right side's 0.5 offset
  // makes the legs take turns: at phase 0.25 the left hip is at 0.7 while the right reads phase
  // 0.75 and gets 0.0.
  lib.emplace_back(
      "march", Motion{.period = 1.4,
                      .advance = std::nullopt,
                      .description = "March in place: legs alternate, arms counter-swing.",
                      .tracks = {track("hip_pitch", "both", {{0.0, 0.0}, {0.25, 0.7}, {0.5, 0.0}, {1.0, 0.0}}, 0.5),
                                 track("knee", "both", {{0.0, 0.1}, {0.25, 1.1}, {0.5, 0.1}, {1.0, 0.1}}, 0.5),
                                 track("shoulder_pitch", "both", {{0.0, 0.5}, {0.5, -0.5}, {1.0, 0.5}}, 0.5),
                                 track("elbow", "both", {{0.0, 0.5}, {1.0, 0.5}})}});
  // The advance of 0.45 m/s over a 1.2 s cycle carries the base 0.54 m per cycle. The left
  // shoulder starts at 0.4 while the left hip starts at -0.35, which gives the counter-swing.
  lib.emplace_back(
      "walk", Motion{.period = 1.2,
                     .advance = 0.45,
                     .description = "Walk forward: alternating step gait, arms counter-swing, base glides ahead.",
                     .tracks = {track("hip_pitch", "both", {{0.0, -0.35}, {0.5, 0.45}, {1.0, -0.35}}, 0.5),
                                track("knee", "both", {{0.0, 0.1}, {0.35, 0.9}, {0.6, 0.1}, {1.0, 0.1}}, 0.5),
                                track("ankle_pitch", "both", {{0.0, 0.1}, {0.5, -0.2}, {1.0, 0.1}}, 0.5),
                                track("shoulder_pitch", "both", {{0.0, 0.4}, {0.5, -0.4}, {1.0, 0.4}}, 0.5),
                                track("elbow", "both", {{0.0, 0.35}, {1.0, 0.35}})}});
  return lib;
}

}  // namespace

void to_json(Json& j, const MotionTrack& t) {
  j = Json::object();
  j["base"] = t.base;
  j["sides"] = t.sides;
  // An unset optional is left out, not written as null: from_json tests for presence alone, and
  // reading a null as a double throws.
  if (t.right_phase) j["right_phase"] = *t.right_phase;
  if (t.mirror) j["mirror"] = *t.mirror;
  Json keys = Json::array();
  for (const auto& [phase, angle] : t.keys) keys.push_back(Json::array({phase, angle}));
  j["keys"] = std::move(keys);
}

// Assigns every field, so a reused track keeps nothing from before; a throw partway leaves it
// partly written.
void from_json(const Json& j, MotionTrack& t) {
  t.base = j.at("base").get<std::string>();
  t.sides = j.value("sides", std::string("both"));
  t.right_phase = j.contains("right_phase") ? std::optional(j.at("right_phase").get<double>()) : std::nullopt;
  t.mirror = j.contains("mirror") ? std::optional(j.at("mirror").get<bool>()) : std::nullopt;
  t.keys.clear();
  for (const Json& key : j.at("keys")) {
    // The size check makes both at() calls below succeed and rejects a triple instead of dropping
    // its third value. An empty list passes here and fails only when sampled.
    if (!key.is_array() || key.size() != 2) {
      throw std::invalid_argument("a motion key must be a [phase, angle] pair, not " + key.dump());
    }
    t.keys.emplace_back(key.at(0).get<double>(), key.at(1).get<double>());
  }
}

void to_json(Json& j, const Motion& m) {
  j = Json::object();
  j["period"] = m.period;
  if (m.advance) j["advance"] = *m.advance;
  j["description"] = m.description;
  j["tracks"] = m.tracks;
}

void from_json(const Json& j, Motion& m) {
  m.period = j.value("period", 2.0);
  m.advance = j.contains("advance") ? std::optional(j.at("advance").get<double>()) : std::nullopt;
  m.description = j.value("description", std::string());
  m.tracks = j.contains("tracks") ? j.at("tracks").get<std::vector<MotionTrack>>() : std::vector<MotionTrack>{};
}

// The function-local static is built on the first call, once even if several threads arrive
// together, so callers may keep references into it.
const MotionLibrary& MOTIONS() {
  static const MotionLibrary library = build_library();
  return library;
}

std::vector<std::string> known_motions() {
  std::vector<std::string> names;
  for (const auto& [name, motion] : MOTIONS()) names.push_back(name);
  return names;
}

std::string motions_json(int indent) {
  Json motions = Json::object();
  for (const auto& [name, motion] : MOTIONS()) motions[name] = motion;
  const Json library = {{"motions", std::move(motions)}, {"default", DEFAULT_MOTION}};
  return util::json_dumps(library, {.indent = indent});
}

double sample_track(const std::vector<std::pair<double, double>>& keys, double phase) {
  // front() and back() below need at least one key.
  if (keys.empty()) throw std::out_of_range("a motion track has no keys to sample");
  for (const auto& key : keys) {
    // stable_sort needs a strict weak ordering, which a NaN phase would break.
    if (std::isnan(key.first)) throw std::invalid_argument("a motion key's phase is not a number");
  }
  const double p = phase_mod(phase);
  Keys sorted = keys;
  // Stability decides what a repeated phase means: with (0.5, 1.0) listed before (0.5, 2.0), the
  // segment ending at 0.5 reaches 1.0 and the next one starts from 2.0.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (p <= sorted.front().first) return sorted.front().second;
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    const auto [p0, a0] = sorted[i];
    const auto [p1, a1] = sorted[i + 1];
    // Both ends are inclusive, so a phase exactly on an inner key is answered by the segment that
    // ends there.
    if (p0 <= p && p <= p1) {
      if (p1 == p0) return a1;
      const double t = (p - p0) / (p1 - p0);
      // Keep this grouping: another algebraic form, or std::lerp, may round differently and part
      // from the players' copies. Keys (0.0, 0.0) and (0.5, 0.9) at 0.25 give t = 0.5 and 0.45.
      return a0 + t * (a1 - a0);
    }
  }
  return sorted.back().second;
}

JointAngles joint_angles(const Motion& motion, const JointBases& joint_bases, double phase) {
  JointAngles angles;
  angles.reserve(joint_bases.size());
  // angles and joint_bases share indices from here on, which the loop below relies on.
  for (const auto& [name, base_side] : joint_bases) angles.emplace_back(name, 0.0);
  for (const MotionTrack& t : motion.tracks) {
    const double right_phase = t.right_phase.value_or(0.0);
    const bool mirror = t.mirror.value_or(false);
    const bool one_sided = t.sides == "left" || t.sides == "right";
    for (std::size_t i = 0; i < joint_bases.size(); ++i) {
      const BaseSide& joint = joint_bases[i].second;
      if (joint.base != t.base) continue;
      if (one_sided && joint.side != t.sides) continue;
      const bool right = joint.side == "right";
      // The sum may pass 1.0, since sample_track wraps it: 0.75 + 0.5 is read at 0.25.
      double angle = sample_track(t.keys, right ? phase + right_phase : phase);
      if (mirror && right) angle = -angle;
      angles[i].second = angle;
    }
  }
  return angles;
}

}  // namespace vantorel::exporters
