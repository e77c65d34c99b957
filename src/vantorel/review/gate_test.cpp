/*
 * Builds joint predictions in memory, passes them to gate_joints and checks the decisions, the
 * summary line and the JSON record that come back. A shared helper makes the bare joint, and the
 * tests then set the fields their rules depend on. Small GateCalibration subclasses take the place
 * of measured cutoffs, so a test can raise, lower or break a cutoff. Reasons and summary lines are
 * mostly compared whole, so rewording them in the gate means changing them here too.
 */
#include "vantorel/review/gate.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>

#include "vantorel/util/pytext.h"

namespace vantorel::review {
namespace {

using models::JointKind;
using models::JointPrediction;

// Leaves source, limits, actuated and mimic at the model's defaults. A joint whose source is left
// alone appears as "default" in the recorded cutoffs.
JointPrediction joint(const char* child, JointKind kind, double confidence) {
  JointPrediction j;
  j.parent = "base";
  j.child = child;
  j.kind = kind;
  j.confidence = confidence;
  return j;
}

// Each row goes through the gate alone and without a calibration, so the 0.85 base applies. The
// cutoff is inclusive: 0.85 is auto, 0.8499 is review. Needs are separate from status, which is
// why a joint can be auto and still ask for limits or intent.
TEST(ConfidenceGate, RulesPerJoint) {
  struct Case {
    const char* what;
    JointPrediction joint;
    const char* status;
    std::vector<std::string> reasons;
    std::vector<std::string> needs;
  };
  JointPrediction revolute = joint("a", JointKind::REVOLUTE, 0.95);
  revolute.limits = std::pair{-1.0, 1.0};
  revolute.source = "brep:coaxial-pair";
  JointPrediction known = revolute;
  known.limits_source = "human:review";
  known.actuated = true;
  JointPrediction unlimited = known;
  unlimited.limits.reset();
  // Makes limits_source and source disagree; the row still expects a limits need, so limits_source
  // decides. Setting actuated to false settles the intent question just as true does, while an
  // unset value asks for it.
  JointPrediction guessed = revolute;
  guessed.limits_source = "brep:coaxial-pair";
  guessed.source = "multipose:revolute";
  guessed.actuated = false;
  JointPrediction sourced = guessed;
  sourced.limits_source = "";
  // Has neither limits nor actuated set, yet its row expects no needs, because a mimic joint takes
  // its motion from the joint it follows.
  JointPrediction follower = joint("f", JointKind::PRISMATIC, 0.9);
  follower.mimic = std::pair{std::string("a"), 1.0};
  const Case cases[] = {
      {"at the cutoff", joint("c", JointKind::FIXED, 0.85), "auto", {}, {}},
      {"below the cutoff", joint("c", JointKind::FIXED, 0.8499), "review",
       {"low-confidence fixed default may hide a real joint"}, {}},
      {"unsure movable", joint("c", JointKind::SPHERICAL, 0.5), "review", {"uncertain type/axis"}, {}},
      {"guessed limits", revolute, "auto", {}, {"limits", "intent"}},
      {"human limits", known, "auto", {}, {}},
      {"no limits", unlimited, "auto", {}, {"limits"}},
      {"limits source wins", guessed, "auto", {}, {"limits"}},
      {"source stands in", sourced, "auto", {}, {}},
      {"continuous", joint("c", JointKind::CONTINUOUS, 0.9), "auto", {}, {"intent"}},
      {"mimic follower", follower, "auto", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const GateSummary summary = gate_joints({c.joint});
    ASSERT_EQ(summary.decisions.size(), 1u);
    const JointGate& gate = summary.decisions.front();
    EXPECT_EQ(gate.status, c.status);
    EXPECT_EQ(gate.reasons, c.reasons);
    EXPECT_EQ(gate.needs_input, c.needs);
    ASSERT_EQ(gate.suggested_actions.size(), c.needs.size());
    for (std::size_t i = 0; i < c.needs.size(); ++i) EXPECT_EQ(gate.suggested_actions[i]["need"], c.needs[i]);
  }
}

// Joint "c" is the one auto, at 0.9 and with no simulation result. Joints "a" and "d" have enough
// confidence but go to review on physics, while "b" and "e" fall below 0.85, which makes 4. Joint
// "c" is also the one movable joint, so it alone needs limits and intent.
TEST(ConfidenceGate, SummaryCountsAndPhysicsReasons) {
  std::vector<JointPrediction> joints = {joint("a", JointKind::FIXED, 0.9), joint("b", JointKind::FIXED, 0.5),
                                         joint("c", JointKind::REVOLUTE, 0.9), joint("d", JointKind::FIXED, 0.99),
                                         joint("e", JointKind::FIXED, 0.2)};
  const Json sim = Json::parse(R"({"available": true, "results": [
      {"child": "a", "passed": false, "reason": "falls through the floor"},
      {"child": "d", "passed": null},
      {"child": "e", "passed": false, "reason": ""},
      {"child": "b"}]})");
  const GateSummary summary = gate_joints(joints, AUTO_ACCEPT_THRESHOLD, sim);
  EXPECT_EQ(summary.decisions[0].reasons, std::vector<std::string>{"sim: falls through the floor"});
  // A null passed counts as a failed check, and where the result carries no reason field the gate
  // supplies its own wording.
  EXPECT_EQ(summary.decisions[3].reasons, std::vector<std::string>{"sim: physics check failed"});
  EXPECT_EQ(summary.decisions[4].reasons.size(), 1u);
  EXPECT_EQ(summary.summary(),
            "1/5 joint(s) auto-accepted (>= 0.85 conf); 4 need geometry review; 1 need limits/intent");
  // Larger than the review count of 4 because it also takes in joint "c", which is auto but still
  // needs input.
  EXPECT_EQ(summary.review_decisions().size(), 5u);

  const Json unavailable = Json::parse(R"({"available": false, "results": [{"child": "a", "passed": false}]})");
  EXPECT_TRUE(gate_joints({joints[0]}, AUTO_ACCEPT_THRESHOLD, unavailable).decisions[0].reasons.empty());
  EXPECT_EQ(gate_joints({}).summary(),
            "0/0 joint(s) auto-accepted (no joint judged at a cutoff); 0 need geometry review; 0 need limits/intent");
  // Guesses only: no confidence was weighed against any cutoff, so none is
  // named.
  models::JointPrediction guessed = joints[0];
  guessed.source = "guess:no-motion(held)";
  EXPECT_EQ(gate_joints({guessed}).rule(), "no joint judged at a cutoff");
  // With no joints there is no applied cutoff to report, so threshold falls back to the value
  // passed in, 1.0, and the arrays stay present but empty.
  EXPECT_EQ(gate_joints({}, 1.0).to_dict().dump(),
            R"({"threshold":1.0,"num_auto":0,"num_review":0,"num_need_input":0,"decisions":[],"cutoffs":[]})");
}

// Cutoffs per source: "weak:*" sources are held to 0.95.
struct TableCalibration : GateCalibration {
  double gate_threshold_for(std::string_view source, double base) const override {
    return source.starts_with("weak:") ? 0.95 : base;
  }
};

// Fails on lookup. The gate must absorb the exception and use the base cutoff, so the result has
// to equal an uncalibrated run.
struct RaisingCalibration : GateCalibration {
  double gate_threshold_for(std::string_view, double) const override { throw std::runtime_error("no file"); }
};

// Both joints have confidence 0.9, so the source alone separates them: 0.9 is under the 0.95 held
// for weak:contact and over the 0.85 base that brep:rigid keeps.
TEST(ConfidenceGate, CalibrationMovesOnlyTheCutoffs) {
  JointPrediction weak = joint("a", JointKind::FIXED, 0.9);
  weak.source = "weak:contact";
  JointPrediction strong = joint("b", JointKind::FIXED, 0.9);
  strong.source = "brep:rigid";
  const TableCalibration table;
  const GateSummary calibrated = gate_joints({weak, strong}, AUTO_ACCEPT_THRESHOLD, std::nullopt, &table);
  EXPECT_EQ(calibrated.decisions[0].status, "review");
  EXPECT_EQ(calibrated.decisions[0].confidence, 0.9);  // never adjusted
  EXPECT_EQ(calibrated.decisions[1].status, "auto");
  // Each cutoff applied is named, with whose it is: the one most joints met
  // first (the first met on a tie), then the others.
  EXPECT_EQ(calibrated.summary(), "1/2 joint(s) auto-accepted (>= 0.95 conf; brep:rigid >= 0.85); 1 need geometry "
                                  "review; 0 need limits/intent");
  // The record's threshold is the leading cutoff, not the base passed in. Each cutoff covers one
  // joint here, so the tie goes to 0.95, met first; swapping the two joints would change this
  // value and the summary text.
  EXPECT_EQ(calibrated.to_dict()["threshold"], 0.95);
  EXPECT_EQ(calibrated.to_dict()["cutoffs"],
            Json::parse(R"([{"cutoff":0.95,"of":["weak:contact"],"joints":1},)"
                        R"({"cutoff":0.85,"of":["brep:rigid"],"joints":1}])"));
  EXPECT_EQ(calibrated.decisions[0].to_dict()["cutoff"], 0.95);
  EXPECT_EQ(calibrated.decisions[0].to_dict()["cutoff_of"], "weak:contact");

  const RaisingCalibration raising;
  const GateSummary fallen = gate_joints({weak, strong}, AUTO_ACCEPT_THRESHOLD, std::nullopt, &raising);
  EXPECT_EQ(fallen.to_dict(), gate_joints({weak, strong}).to_dict());
}

// A guess goes to review with its own reason whatever its confidence and
// whatever a calibration would allow; a source that only begins alike is no
// guess.
TEST(ConfidenceGate, GuessesAreNeverAcceptedAlone) {
  struct AllowEverything : GateCalibration {
    double gate_threshold_for(std::string_view, double) const override { return 0.0; }
  } lenient;
  struct Case {
    const char* source;
    JointKind kind;
    std::optional<std::string> reason;
  };
  // A tag still matches when "(held)" or "+" and a further source follow it, but not when more
  // letters do, as in guess:no-motionless.
  const Case cases[] = {
      {"guess:no-motion", JointKind::REVOLUTE, "no motion read: kind and axis guessed"},
      {"guess:round-leaf", JointKind::FIXED, "round leaf part: fixed, or free to turn?"},
      {"guess:twins", JointKind::REVOLUTE, "same-shaped parts disagreed: one kind chosen for them all"},
      {"guess:no-motion+ml:gnn-structure", JointKind::REVOLUTE, "no motion read: kind and axis guessed"},
      {"guess:no-motion(held)+corpus:prior(continuous)", JointKind::CONTINUOUS, "no motion read: kind and axis guessed"},
      {"guess:twins+geometric:screw", JointKind::SPHERICAL, "same-shaped parts disagreed: one kind chosen for them all"},
      {"guess:slide-or-turn", JointKind::REVOLUTE, "slides or turns? the contact frees both"},
      {"guess:slide-or-turn+geom:wheel", JointKind::CONTINUOUS, "slides or turns? the contact frees both"},
      {"guess:no-motionless", JointKind::REVOLUTE, std::nullopt},
      {"geometric:screw", JointKind::REVOLUTE, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    JointPrediction j = joint("tip", c.kind, 0.99);
    j.source = c.source;
    EXPECT_EQ(guess_reason(c.source), c.reason ? std::optional<std::string_view>(*c.reason) : std::nullopt);
    // Both entries need the cast: a braced list in a range-for deduces a single element type, and
    // nullptr and the address of a local struct would conflict.
    for (const GateCalibration* calibration : {static_cast<const GateCalibration*>(nullptr),
                                               static_cast<const GateCalibration*>(&lenient)}) {
      // Held by value because the summary is a temporary; a reference into its decisions would
      // dangle after this statement.
      const JointGate decision = gate_joints({j}, AUTO_ACCEPT_THRESHOLD, std::nullopt, calibration).decisions[0];
      EXPECT_EQ(decision.status, c.reason ? "review" : "auto");
      EXPECT_EQ(decision.reasons, c.reason ? std::vector<std::string>{*c.reason} : std::vector<std::string>{});
    }
  }
}

// A calibration may hold one source's turning answers to another cutoff
// than its fixed ones; +inf never accepts.
TEST(ConfidenceGate, CutoffsPerAnswerKind) {
  struct ByKind : GateCalibration {
    double gate_threshold_for(std::string_view, double base) const override { return base; }
    // Ignores the base, so kinds other than prismatic are held to 0.6. The revolute joint at 0.7
    // passes although it is under 0.85, which shows that the gate asks for a cutoff by answer
    // kind.
    double gate_threshold_for_answer(std::string_view, JointKind kind, double) const override {
      return kind == JointKind::PRISMATIC ? std::numeric_limits<double>::infinity() : 0.6;
    }
    std::optional<double> target() const override { return 0.9; }
  } by_kind;
  JointPrediction slide = joint("b", JointKind::PRISMATIC, 1.0);
  slide.source = "sensor:fixed-mount";
  const GateSummary summary = gate_joints({joint("a", JointKind::REVOLUTE, 0.7), slide, joint("c", JointKind::FIXED, 0.5)},
                                          AUTO_ACCEPT_THRESHOLD, std::nullopt, &by_kind);
  EXPECT_EQ(summary.decisions[0].status, "auto");
  EXPECT_EQ(summary.decisions[1].status, "review");
  // Sent to review because no confidence of its source is accepted, which
  // is what its reason says: not that its confidence was low.
  EXPECT_EQ(summary.decisions[1].reasons,
            std::vector<std::string>{"sensor:fixed-mount prismatic joints never measured right 90% of the time: a "
                                     "person decides"});
  EXPECT_EQ(summary.decisions[2].status, "review");
  EXPECT_EQ(summary.decisions[2].reasons, std::vector<std::string>{std::string(LOW_CONFIDENCE_FIXED_REASON)});
  // The 0.6 cutoff leads because it judged two joints against one for the infinite cutoff, which
  // prints as "never". The last two counts overlap, since the prismatic joint needs both review
  // and limits/intent.
  EXPECT_EQ(summary.summary(), "1/3 joint(s) auto-accepted (>= 0.6 conf; sensor:fixed-mount never); 2 need geometry "
                               "review; 2 need limits/intent");
  // The conversion's record of its gate reads back as the same decisions.
  EXPECT_EQ(GateSummary::from_dict(summary.to_dict()).to_dict(), summary.to_dict());
}

// Where no finite cutoff was applied, the line names what was, not a base
// no joint met.
TEST(ConfidenceGate, OnlyCutoffsThatAcceptNothing) {
  struct Never : GateCalibration {
    double gate_threshold_for(std::string_view, double) const override {
      return std::numeric_limits<double>::infinity();
    }
  } never;
  const GateSummary summary = gate_joints({joint("a", JointKind::FIXED, 0.99)}, AUTO_ACCEPT_THRESHOLD, std::nullopt, &never);
  EXPECT_EQ(summary.summary(), "0/1 joint(s) auto-accepted (default never); 1 need geometry review; 0 need limits/intent");
  // JSON has no infinity, so a cutoff that accepts nothing is recorded as null.
  EXPECT_EQ(summary.to_dict()["cutoffs"], Json::parse(R"([{"cutoff":null,"of":["default"],"joints":1}])"));
}

TEST(ConfidenceGate, ActionsAndTheirJsonForm) {
  // The extra decimals show that the record rounds confidence to four places: 0.912345 is written
  // as 0.9123.
  JointPrediction j = joint("arm", JointKind::REVOLUTE, 0.912345);
  const Json decision = gate_joints({j}).decisions[0].to_dict();
  EXPECT_EQ(decision["confidence"], 0.9123);
  // Compares text rather than parsed JSON, so key order, spacing and the escaped dash all count.
  // The last piece uses the x delimiter because its text holds a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(util::json_dumps(decision["suggested_actions"]),
            R"([{"need": "limits", "action": "capture_limits", "label": "Capture real limits from a second pose )"
            R"(or motion record", "methods": ["two_pose", "motion_capture"], "rationale": "Measured travel is exact )"
            R"(and offline \u2014 preferred over a guess."}, {"need": "intent", "action": "set_intent", "label": )"
            R"x("Mark this joint actuated (motorized) or passive (free)", "methods": ["toggle"]}])x");
}

// A joint a person set in review is theirs: whatever its confidence, its
// accessory or guess reason, no cutoff judges it and the summary counts it
// apart from the joints accepted alone; the record keeps it so.
TEST(ConfidenceGate, APersonsJointIsCountedApart) {
  JointPrediction set = joint("set", JointKind::REVOLUTE, 0.3);
  set.source = "human:review";
  set.axis = models::Vec3::UnitZ();
  set.limits = std::pair{-1.0, 1.0};
  set.limits_source = "human:review";
  set.actuated = true;
  JointPrediction mount = joint("mount", JointKind::FIXED, 1.0);
  mount.source = "human:review";
  GateContext context;
  context.accessories["mount"] = "a sensor mount";
  const GateSummary summary = gate_joints({set, mount, joint("c", JointKind::FIXED, 0.9)}, AUTO_ACCEPT_THRESHOLD,
                                          std::nullopt, nullptr, &context);
  for (const char* child : {"set", "mount"}) {
    SCOPED_TRACE(child);
    const auto d = std::ranges::find(summary.decisions, std::string(child), &JointGate::child);
    ASSERT_NE(d, summary.decisions.end());
    EXPECT_EQ(d->status, "auto");
    EXPECT_TRUE(d->by_person);
    EXPECT_TRUE(d->reasons.empty());
    EXPECT_FALSE(d->cutoff.has_value());
  }
  EXPECT_EQ(summary.summary(),
            "1/3 joint(s) auto-accepted (>= 0.85 conf); 2 set by a person; 0 need geometry review; 0 need limits/intent");
  const Json record = summary.to_dict();
  // One, although all three joints are accepted: the two set by a person go to num_by_person
  // instead, and the cutoff entry likewise counts one joint.
  EXPECT_EQ(record["num_auto"], 1);
  EXPECT_EQ(record["num_by_person"], 2);
  EXPECT_EQ(record["cutoffs"], Json::parse(R"([{"cutoff":0.85,"of":["default"],"joints":1}])"));
  EXPECT_EQ(GateSummary::from_dict(record).to_dict(), record);
  // The key is left out when no joint was set by a person, not written as 0, so code reading the
  // record must treat it as optional.
  EXPECT_FALSE(gate_joints({joint("c", JointKind::FIXED, 0.9)}).to_dict().contains("num_by_person"));
}

}  // namespace
}  // namespace vantorel::review
