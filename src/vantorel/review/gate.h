#pragma once
// The confidence gate: for every joint of a conversion, whether its geometry
// (structure, type, axis) can be accepted without a person ("auto") or must be
// looked at ("review"), and which inputs one static pose cannot reveal (travel
// limits, driven or free) it still lacks. A pure function of the joints, an
// optional physics-screen report and an optional per-source calibration.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::review {

// The confidence at or above which a joint's geometry is accepted.
inline constexpr double AUTO_ACCEPT_THRESHOLD = 0.85;

// Provenance prefixes whose limits are real travel rather than a guess.
inline constexpr std::string_view AUTHORITATIVE_LIMIT_PREFIXES[] = {
    "human",         "library",   "multipose", "vlm", "corpus:motion(", "sim:self-collision-sweep",
    "sw:mate-",      "onshape:mate-", "solidworks:mate-",
    // Measured on a physical unit by its calibration.
    "calibration:"};

// Joints guessed for want of evidence carry one of these sources; the gate
// never accepts them alone and gives each its reason.
inline constexpr std::string_view GUESS_SOURCE_PREFIX = "guess:";
inline constexpr std::string_view NO_MOTION_GUESS_SOURCE = "guess:no-motion";
inline constexpr std::string_view ROUND_LEAF_GUESS_SOURCE = "guess:round-leaf";
inline constexpr std::string_view TWIN_GUESS_SOURCE = "guess:twins";
inline constexpr std::pair<std::string_view, std::string_view> GUESS_REASONS[] = {
    {NO_MOTION_GUESS_SOURCE, "no motion read: kind and axis guessed"},
    {ROUND_LEAF_GUESS_SOURCE, "round leaf part: fixed, or free to turn?"},
    {TWIN_GUESS_SOURCE, "same-shaped parts disagreed: one kind chosen for them all"},
};
// The reason of a guessed joint's source (the source itself, or it with a
// "(" or "+" suffix), or nullopt.
std::optional<std::string_view> guess_reason(std::string_view source);
// Whether the source is a guess's: guess_reason has a reason for it.
bool is_guess(std::string_view source);

// The reasons a confidence under its cutoff gives, for a fixed joint and for
// any other kind.
inline constexpr std::string_view LOW_CONFIDENCE_FIXED_REASON = "low-confidence fixed default may hide a real joint";
inline constexpr std::string_view LOW_CONFIDENCE_REASON = "uncertain type/axis";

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

  // Keys parent, child, kind, confidence (4 decimals), status, reasons,
  // needs_input, suggested_actions.
  Json to_dict() const;
};

struct GateSummary {
  std::vector<JointGate> decisions = {};
  double threshold = AUTO_ACCEPT_THRESHOLD;

  int num_auto() const;
  int num_review() const;
  int num_need_input() const;
  // The decisions a person must look at: status "review" or missing input.
  std::vector<JointGate> review_decisions() const;
  // "<auto>/<total> joint(s) auto-accepted (>= <threshold %g> conf); <review>
  // need geometry review; <need input> need limits/intent".
  std::string summary() const;
  Json to_dict() const;
};

// The per-source cutoffs the gate may use. The conversion binds it to the
// joint stage's calibration record; the gate itself knows nothing of how the
// cutoffs are learned. Any exception thrown by either call makes the gate use
// the flat threshold for that joint or for the summary.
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
  // One representative cutoff for the summary line.
  virtual double suggested_gate_threshold(double base) const = 0;
};

// Whether the joint's limits reflect real travel: limits present and their
// provenance (limits_source, else source) begins with an authoritative prefix.
bool has_authoritative_limits(const models::JointPrediction& joint);

// One decision per joint in input order. `sim_report` is a serialized physics
// screen ({"available": ..., "results": [{"child", "passed", "reason"}]}); a
// report whose "available" is missing or false routes nothing. With a
// calibration, each joint is judged by its source's cutoff and the summary
// reports the suggested one; the joints' confidences are never changed.
// Throws nlohmann::json::exception for a failed result without "child" or
// "results" that is not an array.
GateSummary gate_joints(const std::vector<models::JointPrediction>& joints,
                        double threshold = AUTO_ACCEPT_THRESHOLD, const std::optional<Json>& sim_report = std::nullopt,
                        const GateCalibration* calibration = nullptr);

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
