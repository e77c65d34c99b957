#pragma once
// The confidence gate: for every joint of a conversion, whether its geometry
// (structure, type, axis) can be accepted without a person ("auto") or must be
// looked at ("review"), and which inputs one static pose cannot reveal (travel
// limits, driven or free) it still lacks. A pure function of the joints, an
// optional physics-screen report and an optional per-source calibration.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::review {

// The confidence at or above which a joint's geometry is accepted.
inline constexpr double AUTO_ACCEPT_THRESHOLD = 0.85;

// Provenance prefixes whose limits are real travel rather than a guess. The
// corpus motion prior is none of them: its range is what similar joints of
// other robots travel, a placeholder for this robot's that a person sets,
// as the conversion's note of its limits says.
inline constexpr std::string_view AUTHORITATIVE_LIMIT_PREFIXES[] = {
    "human",         "library",   "multipose", "vlm", "sim:self-collision-sweep",
    "sw:mate-",      "onshape:mate-", "solidworks:mate-",
    // Measured on a physical unit by its calibration.
    "calibration:"};

// Joints guessed for want of evidence carry one of these sources; the gate
// never accepts them alone and gives each its reason.
inline constexpr std::string_view GUESS_SOURCE_PREFIX = "guess:";
inline constexpr std::string_view NO_MOTION_GUESS_SOURCE = "guess:no-motion";
inline constexpr std::string_view ROUND_LEAF_GUESS_SOURCE = "guess:round-leaf";
inline constexpr std::string_view TWIN_GUESS_SOURCE = "guess:twins";
// A slide the contact screw read where the contact frees a turn as well: on
// the corpus such readings were hinges.
inline constexpr std::string_view SLIDE_OR_TURN_GUESS_SOURCE = "guess:slide-or-turn";
// A leaf part that is a ball: no turn its shape shows, and no ball joint to
// write for it.
inline constexpr std::string_view BALL_LEAF_GUESS_SOURCE = "guess:ball-leaf";
// A round leaf part's reason, its guesses' and the gate's own (below).
inline constexpr std::string_view ROUND_LEAF_REASON = "round leaf part: fixed, or free to turn?";
inline constexpr std::pair<std::string_view, std::string_view> GUESS_REASONS[] = {
    {NO_MOTION_GUESS_SOURCE, "no motion read: kind and axis guessed"},
    {ROUND_LEAF_GUESS_SOURCE, ROUND_LEAF_REASON},
    {TWIN_GUESS_SOURCE, "same-shaped parts disagreed: one kind chosen for them all"},
    {SLIDE_OR_TURN_GUESS_SOURCE, "slides or turns? the contact frees both"},
    {BALL_LEAF_GUESS_SOURCE, ROUND_LEAF_REASON},
};
// The reason of a guessed joint's source (the source itself, or it with a
// "(" or "+" suffix), or nullopt.
std::optional<std::string_view> guess_reason(std::string_view source);
// Whether the source is a guess's: guess_reason has a reason for it.
bool is_guess(std::string_view source);
// The source a joint takes when a later step gives it `renamed`: a guess's
// own source with "+<renamed>" after it, so that it stays a guess (the gate
// never accepts one alone, whatever step renamed it), else `renamed`.
std::string keeping_guess(std::string_view source, std::string_view renamed);

// What a joint the physics screen failed gives as its reason, before the
// screen's own.
inline constexpr std::string_view SIM_REASON_PREFIX = "sim: ";

// The reasons a confidence under its cutoff gives, for a fixed joint and for
// any other kind.
inline constexpr std::string_view LOW_CONFIDENCE_FIXED_REASON = "low-confidence fixed default may hide a real joint";
inline constexpr std::string_view LOW_CONFIDENCE_REASON = "uncertain type/axis";
// The reason of a joint no confidence of its source accepts (an infinite
// cutoff): "<source> <kind> joints never measured right <target>% of the
// time: a person decides", or without a target "... never accepted alone:
// a person decides". The reason the sensor mounts of a source the corpus
// never showed right often enough get, where "low-confidence" is not why.
std::string never_accepted_reason(std::string_view source, std::string_view kind, std::optional<double> target);
// What a reason says of a reading whose cutoff holds calibrated confidences
// where its calibration was not read: "<source> <kind>" then this, why (the
// file missing or unreadable, or calibration off), then "): a person decides".
inline constexpr std::string_view UNCALIBRATED_WHO = " confidence not calibrated (";
// Whether a reason is one of a confidence against its source's cutoff: the
// two low-confidence reasons, never_accepted_reason's and the uncalibrated
// reading's (UNCALIBRATED_WHO). The cutoff fit learns from the joints whose
// only reasons are such: it converts without the calibration it fits and
// judges each joint at the confidence that calibration gives it.
bool is_confidence_reason(std::string_view reason);

// Parts a robot most often holds still, whose joint the geometry cannot
// prove movable: a round leaf part, which turning about its own axis would
// not show (a foot, a rotor, a caster, a finger tip), and a sensor or a
// mount. A movable joint into one is never accepted alone, whatever its
// source; it goes to review with the part's reason.
inline constexpr std::string_view SENSOR_OR_MOUNT_REASON = "sensor or mount: fixed, or does it move?";
// A turn read between a part and one more than ten times its width about
// the axis: such a pair is a pin, a cap, a button or a sphere of one link
// far more often than a joint (of the 13 turning joints the converter wrote
// between such pairs on the corpus's per-body scenes, 2 were right), and one
// pose cannot tell them apart.
inline constexpr std::string_view SMALL_ON_LARGE_REASON = "small part on a much larger one: fixed, or does it turn?";
// A leaf part of any outline turning about a line through its own middle:
// a motor or a cap beside the housing of one link, a rotor, a knob. Its
// contact reads the turn as surely as a joint's (a spigot in its bore), and
// nothing hangs from it whose motion would show the turn is a joint's.
inline constexpr std::string_view OWN_AXIS_LEAF_REASON = "leaf part turning about its own middle: fixed, or free to turn?";

// The joints the second opinion (the vision-language model) agreed with,
// adopted or refined publish without a person at its own cutoff, unless the
// calibration measured its answers below the target there: then "the second
// opinion's <kind> answers measured right under <target>% of the time: a
// person decides" ("... under the share asked" without a target).
inline constexpr std::string_view SECOND_OPINION = "second opinion";
std::string second_opinion_below_reason(std::string_view kind, std::optional<double> target);

// The rule of a gate that judged no joint at a cutoff: printing the base
// threshold there would name a rule nothing was held to.
inline constexpr std::string_view NO_CUTOFF_APPLIED = "no joint judged at a cutoff";

// What the conversion knows of the joints that they do not say themselves.
struct GateContext {
  // Child link to ROUND_LEAF_REASON, SENSOR_OR_MOUNT_REASON,
  // SMALL_ON_LARGE_REASON or OWN_AXIS_LEAF_REASON: the fixed accessories among the children of
  // movable joints, and the small parts whose turn the joint stage wrote fixed.
  std::map<std::string, std::string> accessories = {};
  // Child links whose joint the second opinion agreed with, adopted or
  // refined.
  std::set<std::string> second_opinion = {};
};

// The decision for one joint.
struct JointGate {
  std::string parent;
  std::string child;
  std::string kind;         // the kind's text value
  double confidence = 0.0;  // unrounded
  std::string status;       // "auto" or "review"
  std::vector<std::string> reasons = {};
  std::vector<std::string> needs_input = {};  // "limits", then "intent"
  std::vector<Json> suggested_actions = {};   // one per entry of needs_input
  // The confidence cutoff the joint was judged at (+inf: none accepts it),
  // and whose it is: the joint's source, or SECOND_OPINION; both empty for a
  // joint no confidence accepts alone (a guess, a fixed accessory).
  std::optional<double> cutoff = std::nullopt;
  std::string cutoff_of = "";
  // A person set the joint in review (its source "human..."): no cutoff
  // judged it, and it is not counted as accepted alone.
  bool by_person = false;

  // Keys parent, child, kind, confidence (4 decimals), status, reasons,
  // needs_input, suggested_actions, then "cutoff" (4 decimals; null for
  // +inf or none) and "cutoff_of" (null for none), and "by_person": true
  // where a person set it.
  Json to_dict() const;
  // The decision of a to_dict() map; missing keys keep their defaults.
  // Throws nlohmann::json::exception for a value of the wrong type.
  static JointGate from_dict(const Json& decision);
};

// One cutoff the gate applied, and whose it was.
struct AppliedCutoff {
  double cutoff = AUTO_ACCEPT_THRESHOLD;  // +inf: never; else four places
  // The sources (or SECOND_OPINION), first met first; a source held to two
  // cutoffs is named with the joint kind ("geometric:screw prismatic").
  std::vector<std::string> of = {};
  int joints = 0;
};

struct GateSummary {
  std::vector<JointGate> decisions = {};
  // The cutoff most joints judged by confidence were held to (the first met
  // on a tie), infinite ones left aside; the base cutoff when there is none.
  double threshold = AUTO_ACCEPT_THRESHOLD;

  // Status "auto" and not set by a person: accepted alone.
  int num_auto() const;
  int num_by_person() const;
  int num_review() const;
  int num_need_input() const;
  // The decisions a person must look at: status "review" or missing input.
  std::vector<JointGate> review_decisions() const;
  // Every cutoff applied: `threshold`'s first (when any joint was held to
  // it), then the others in the order met.
  std::vector<AppliedCutoff> cutoffs() const;
  // The rule applied, as the summary states it: ">= <threshold %g> conf",
  // then every other cutoff applied, "; <sources> >= <cutoff %g>" or ";
  // <sources> never" (where every cutoff applied is infinite, those alone);
  // NO_CUTOFF_APPLIED where no joint was judged at one (none at all, or
  // each a guess or an accessory, which no confidence lifts).
  std::string rule() const;
  // "<auto>/<total> joint(s) auto-accepted (<rule>); [<n> set by a person; ]
  // <review> need geometry review; <need input> need limits/intent".
  std::string summary() const;
  // "threshold", "num_auto", "num_review", "num_need_input" ("num_by_person"
  // after "num_auto" where any), "decisions", then "cutoffs": [{"cutoff" (null: never), "of", "joints"}].
  Json to_dict() const;
  // The summary of a to_dict() map (the conversion's record of its gate).
  // Throws nlohmann::json::exception for a map of the wrong shape.
  static GateSummary from_dict(const Json& summary);
};

// The per-source cutoffs the gate may use. The conversion binds it to the
// joint stage's calibration record; the gate itself knows nothing of how the
// cutoffs are learned. Any exception thrown by a call makes the gate use the
// flat threshold for that joint.
class GateCalibration {
 public:
  virtual ~GateCalibration() = default;
  // The auto-accept cutoff for joints of `source`, from the base cutoff.
  virtual double gate_threshold_for(std::string_view source, double base) const = 0;
  // The cutoff for an answer of `kind` from `source`; by default the
  // source's. A cutoff may be +inf: never.
  virtual double gate_threshold_for_answer(std::string_view source, models::JointKind /*kind*/,
                                           double base) const {
    return gate_threshold_for(source, base);
  }
  // The cutoff for a joint of `kind` the second opinion settled; by default
  // the base one, which its agreement is made to clear.
  virtual double second_opinion_threshold(models::JointKind /*kind*/, double base) const { return base; }
  // The share of right answers the cutoffs were fitted to hold, for the
  // reason of a source none accepts; nullopt when not known.
  virtual std::optional<double> target() const { return std::nullopt; }
  // Why an answer of `kind` from `source` is held to an infinite cutoff when
  // it is not that its answers measured under the target (its confidence was
  // never put on the scale its cutoff was fitted on); nullopt for that one.
  virtual std::optional<std::string> never_reason(std::string_view /*source*/, models::JointKind /*kind*/) const {
    return std::nullopt;
  }
};

// Whether the joint's limits reflect real travel: limits present and their
// provenance (limits_source, else source) begins with an authoritative prefix.
bool has_authoritative_limits(const models::JointPrediction& joint);

// One decision per joint in input order. `sim_report` is a serialized physics
// screen ({"available": ..., "results": [{"child", "passed", "reason"}]}); a
// report whose "available" is missing or false routes nothing. With a
// calibration, each joint is judged by its source's cutoff; the joints'
// confidences are never changed. With a context, a movable joint into a
// fixed accessory goes to review with its reason, and one the second opinion
// settled is judged at the second opinion's cutoff (a guess stays a guess).
// Throws nlohmann::json::exception for a failed result without "child" or
// "results" that is not an array.
GateSummary gate_joints(const std::vector<models::JointPrediction>& joints,
                        double threshold = AUTO_ACCEPT_THRESHOLD, const std::optional<Json>& sim_report = std::nullopt,
                        const GateCalibration* calibration = nullptr, const GateContext* context = nullptr);

}  // namespace vantorel::review

// The module at large (its place in the map, its rules and what it leans on):
//
// The review loop (`vantorel::review`): the confidence gate `gate_joints` with its `GateSummary`
// and the `GateCalibration` interface the pipeline binds to `joints::Calibration` (`gate`); the
// review document `ReviewDocument`/`JointReview` with its exact save and strict load (UTF-8
// without BOM, size and nesting capped, JSON types checked) (`document`); rows from and to joint
// predictions, edit detection and `corrected_joints` (`rows`); `build_review` with its flags and
// link hints, signature keys passed in as a function (`generate`); below `pipeline` so that the
// conversion's review stage can use it; may use `util`, `models`.
