#pragma once
// Joints the geometry cannot decide. Where two parts touch and the contact's
// screw reads no motion, and where the child is a round leaf part (its
// surface maps onto itself about a line: a foot, a rotor, a caster, a finger
// tip, which descriptions often declare fixed though it could turn), the
// joint takes the kind the corpus makes likeliest in that situation, with the
// best line the contact or the shape offers, and a source the confidence
// gate always sends to review with its reason. Nothing is called fixed for
// want of evidence.
//
// The likeliest kinds are counted from what the converter writes for the
// corpus robots, cross-fitted with folds that leave whole source
// repositories and maker families out (`vantorel-crossfit fit-gate`), and
// shipped in KIND_GUESSES_FILE with where they came from beside it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantorel/features/contact_graph.h"
#include "vantorel/joints/contact_screw.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

enum class GuessSituation {
  kNoMotion,   // the parts touch, and no twist of the contact is free
  kRoundLeaf,  // a leaf part that is a solid of revolution
  // the contact's screw reads a slide, but the contact frees a turn as well
  // (freed_turn)
  kSlideOrTurn,
  // a leaf part that is a ball (parts::is_ball): no axis of its own
  kBallLeaf,
};

// "no_motion", "round_leaf", "slide_or_turn", "ball_leaf": the situation's key
// in the table.
std::string_view situation_key(GuessSituation situation);

// What a contact that reads no motion shows, its detail: "held" (the screw
// finds every twist constrained), "seat" (a face contact free to slide or
// turn about its normal but not round, as a seat or a flange is), "unread"
// (no screw reading: too little contact). A detail counted on enough joints
// decides by its own counts, "<situation key>/<detail>" in the table.
inline constexpr std::string_view HELD_DETAIL = "held";
inline constexpr std::string_view SEAT_DETAIL = "seat";
inline constexpr std::string_view UNREAD_DETAIL = "unread";
// A slide the contact's screw reads where the evidence calibration puts
// such readings at nothing (none was a slide on the corpus): no motion read
// either, guessed on the slide's own line where the kind turns (on the
// corpus, one part per link and per body, 7 of the 8 such slides on a truly
// turning joint lay within 15 degrees of its axis). The gate fit's own conversions read no evidence curve (they fit
// it), so such a slide reaches the fit as the screw's reading and keeps the
// samples that void it; the table's pooled no-motion counts decide its kind.
inline constexpr std::string_view VOID_SLIDE_DETAIL = "slide";
// The source guessed_joint gives such a joint.
inline constexpr std::string_view VOID_SLIDE_GUESS_SOURCE = "guess:no-motion(slide)";
// Fewest joints a detail needs before its own counts decide.
inline constexpr std::int64_t MIN_DETAIL_JOINTS = 8;
// The source a guessed joint carries (review::NO_MOTION_GUESS_SOURCE,
// review::ROUND_LEAF_GUESS_SOURCE, review::SLIDE_OR_TURN_GUESS_SOURCE,
// review::BALL_LEAF_GUESS_SOURCE).
std::string_view guess_source(GuessSituation situation);

// The source of the joints of two or more ball leaves of one part, which
// move with it as one rigid group (a foot's contact spheres): consolidation
// merges them into its link.
inline constexpr std::string_view CONTACT_BALLS_SOURCE = "group:contact-balls";

// The confidence of a guess: below every auto-accept cutoff, though the gate
// never accepts a guess whatever its confidence.
inline constexpr double GUESS_CONFIDENCE = 0.5;

inline constexpr std::string_view KIND_GUESSES_FILE = "joints/kind_guesses.json";
inline constexpr const char* KIND_GUESSES_SCHEMA = "vantorel.kind_guesses/1";

// True joints counted per answer family ("rotary", "prismatic", "fixed").
using FamilyCounts = std::map<std::string, std::int64_t>;

struct KindGuesses {
  // Per situation key, the true families of the joints it was met on, every
  // scene mode pooled.
  std::map<std::string, FamilyCounts> counts;
  // Per situation key and scene mode ("links": one part per link, "bodies":
  // one part per body), the same counts. A table counted before the modes
  // were kept apart has none.
  std::map<std::string, std::map<std::string, FamilyCounts>> mode_counts = {};

  // The family with the most joints in the situation's counts (a tie goes to
  // "rotary", then "fixed", then "prismatic") as a kind: REVOLUTE, FIXED or
  // PRISMATIC; REVOLUTE when the situation was never counted (the constant
  // answer, which beats the fixed default on every robot set measured),
  // except a ball leaf: FIXED, as every leaf ball of the corpus's scenes was
  // before the situation was counted (32 of 32: one part per link 8 toes on
  // true fixed joints; per body 8 such and 16 foot spheres inside one link). A
  // movable family holds only where every scene mode counted on at least
  // MIN_DETAIL_JOINTS joints of the entry has more of it than fixed ones:
  // where one mode finds the contact likelier rigid, it is FIXED.
  models::JointKind kind_for(GuessSituation situation, std::string_view detail = {}) const;

  // The share of `family` among the joints counted under `key`; nullopt
  // when fewer than MIN_DETAIL_JOINTS were.
  std::optional<double> share(std::string_view key, std::string_view family) const;

  // {"schema", "situations": {key: {"kind", "counts": {family: n},
  // "counts_by_mode": {mode: {family: n}}}}}, the last where modes were kept.
  Json to_json() const;
  // Throws std::invalid_argument for another schema or a count that is no
  // non-negative integer.
  static KindGuesses from_json(const Json& document);
  bool operator==(const KindGuesses&) const = default;
};

// The table at `path`; nullopt when it is no regular file or cannot be read
// or parsed. Reads every call.
std::optional<KindGuesses> load_kind_guesses(const std::filesystem::path& path);
// The shipped table (KIND_GUESSES_FILE in the package data folder), or an
// empty one, whose every situation guesses REVOLUTE.
KindGuesses shipped_kind_guesses();

// The guessed joint from `parent` to `child`: `kind`, confidence
// GUESS_CONFIDENCE, the situation's source ("<source>(<detail>)" with a
// detail). A movable kind takes the line of
// `line` (a turn for a rotary kind, a slide for a prismatic one; a line of
// the other motion lends its direction), hinged at the foot of
// `interface_xyz` on it; a revolute one the default limits. A fixed kind
// keeps no axis.
models::JointPrediction guessed_joint(std::string_view parent, std::string_view child, models::JointKind kind,
                                      GuessSituation situation, std::string_view detail, const ScrewLine& line,
                                      const models::Vec3& interface_xyz);

// The situation key and the "<key>/<detail>" key a guessed joint's source
// counts under (the second empty without a detail); nullopt for a source
// that is no guess of these situations. A joint inside a rigid group
// ("group:<evidence>") counts under "group" and "group/<evidence>".
std::optional<std::pair<std::string, std::string>> guess_keys(std::string_view source);

// "group/<evidence>" for the joints between bodies of one rigid group that
// meet through a contact of that evidence; "group" for those that meet
// through another contact of their group.
std::string rigid_group_key(features::RigidEvidence evidence);

// The line a guess of `kind` takes from a contact whose screw reads no
// motion: the first of the screw's least constrained twists whose motion
// suits the kind (a turn for rotary, a slide for prismatic), else the line
// the gap test chose.
ScrewLine guess_line(const ContactScrew& screw, const ScrewLine& chosen, models::JointKind kind);

}  // namespace vantorel::joints
