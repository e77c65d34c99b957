/*
 * Runs reconcile() on small hand-built joints and opinions, then checks both of its results: the
 * joints it changes in place and the JSON report it returns. The helpers joint() and opinion()
 * both use the child name "c", which pairs an opinion with its joint; tests with several joints
 * rename both sides. The limits and intent tests give opinions that agree on the type, so the type
 * step stays out of their way. Source strings matter in several tests, as they decide what may be
 * overwritten and record what the model changed.
 */
#include "vantorel/vlm/reconcile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "vantorel/util/pytext.h"

namespace vantorel::vlm {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

JointPrediction joint(JointKind kind, double confidence, std::string source = "geometric",
                      std::optional<Vec3> axis = Vec3(0, 0, 1)) {
  JointPrediction j;
  j.parent = "base";
  j.child = "c";
  j.kind = kind;
  j.confidence = confidence;
  j.source = std::move(source);
  j.axis = axis;
  return j;
}

// With the label "unsure" the opinion offers no axis; the "no axis to be had" row relies on this
// to reach skip-no-axis.
VlmJointOpinion opinion(std::string type, double confidence, std::string axis_label = "unsure") {
  VlmJointOpinion o;
  o.child = "c";
  o.joint_type = std::move(type);
  o.confidence = confidence;
  o.axis_label = std::move(axis_label);
  o.rationale = "why";
  return o;
}

// One row of the decision table: before, op and threshold go in, and the fields from kind onwards
// are the expected outcome.
struct TypeCase {
  const char* name;
  JointPrediction before;
  VlmJointOpinion op;
  double threshold;
  JointKind kind;
  std::optional<Vec3> axis;
  double confidence;
  bool tagged;
  const char* action;
  const char* counted;  // the count that went to 1 ("" for none)
  int disagreements;
};

TEST(VlmReconcile, TypeStepFollowsTheDecisionTable) {
  const auto limited = [](JointPrediction j) {
    j.limits = std::pair{-1.0, 1.0};
    return j;
  };
  const Vec3 z(0, 0, 1);
  // Several rows sit on either side of a boundary. With threshold 0.85, a joint at 0.85 keeps its
  // type and one at 0.8499 takes the model's, so adoption needs a confidence strictly below the
  // threshold, while an opinion of just 0.1 does not prevent it. Agreement lifts 0.5 to 0.86 and
  // leaves 0.95 alone, whereas adoption sets 0.86 even on a joint that had 0.9. A kept joint at
  // 0.85 drops to 0.84 against an opinion of 0.7, but not against 0.69.
  const TypeCase cases[] = {
      {"agree raises", joint(JointKind::REVOLUTE, 0.5), opinion("revolute", 0.1), 0.85, JointKind::REVOLUTE, z, 0.86,
       false, "agree", "agree", 0},
      {"agree keeps higher", joint(JointKind::REVOLUTE, 0.95), opinion("revolute", 0.1), 0.85, JointKind::REVOLUTE, z,
       0.95, false, "agree", "agree", 0},
      {"refine to continuous", limited(joint(JointKind::REVOLUTE, 0.9)), opinion("continuous", 0.1), 0.85,
       JointKind::CONTINUOUS, z, 0.9, true, "refine-rev-cont", "refined", 0},
      {"human blocks refine", joint(JointKind::REVOLUTE, 0.5, "human:edit"), opinion("continuous", 0.99), 0.85,
       JointKind::REVOLUTE, z, 0.5, false, "keep-engine", "kept_engine", 0},
      {"ap242 blocks refine", joint(JointKind::REVOLUTE, 0.5, "step:ap242"), opinion("continuous", 0.99), 0.85,
       JointKind::REVOLUTE, z, 0.5, false, "keep-engine", "kept_engine", 0},
      {"onshape blocks refine", joint(JointKind::REVOLUTE, 0.5, "onshape:mate"), opinion("continuous", 0.99), 0.85,
       JointKind::REVOLUTE, z, 0.5, false, "keep-engine", "kept_engine", 0},
      {"0.85 kept, 0.7 capped", joint(JointKind::REVOLUTE, 0.85), opinion("prismatic", 0.7), 0.85,
       JointKind::REVOLUTE, z, 0.84, false, "keep-engine", "kept_engine", 1},
      {"0.85 kept, 0.69 not capped", joint(JointKind::REVOLUTE, 0.85), opinion("prismatic", 0.69), 0.85,
       JointKind::REVOLUTE, z, 0.85, false, "keep-engine", "kept_engine", 0},
      {"0.8499 adopted", joint(JointKind::REVOLUTE, 0.8499), opinion("prismatic", 0.1), 0.85, JointKind::PRISMATIC, z,
       0.86, true, "adopt-vlm", "adopted", 0},
      {"raised threshold adopts", joint(JointKind::REVOLUTE, 0.9), opinion("prismatic", 0.1), 0.95,
       JointKind::PRISMATIC, z, 0.86, true, "adopt-vlm", "adopted", 0},
      {"fixed to revolute on z", joint(JointKind::FIXED, 0.4, "geometric", std::nullopt), opinion("revolute", 0.5, "z"),
       0.85, JointKind::REVOLUTE, z, 0.86, true, "adopt-vlm", "adopted", 0},
      {"no axis to be had", joint(JointKind::FIXED, 0.4, "geometric", std::nullopt), opinion("revolute", 0.5), 0.85,
       JointKind::FIXED, std::nullopt, 0.4, false, "skip-no-axis", "kept_engine", 0},
      {"own axis beats label", joint(JointKind::PRISMATIC, 0.6), opinion("revolute", 0.5, "x"), 0.85,
       JointKind::REVOLUTE, z, 0.86, true, "adopt-vlm", "adopted", 0},
      {"adopted fixed drops axis", limited(joint(JointKind::REVOLUTE, 0.6)), opinion("fixed", 0.5), 0.85,
       JointKind::FIXED, std::nullopt, 0.86, true, "adopt-vlm", "adopted", 0},
      {"none is a noop", joint(JointKind::REVOLUTE, 0.95), opinion("none", 0.99), 0.85, JointKind::REVOLUTE, z, 0.95,
       false, "noop", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Joints js{c.before};
    Opinions ops;
    ops.put(c.op);
    const Json report = reconcile({}, js, ops, c.threshold);
    const auto& j = js[0];
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.axis, c.axis);
    EXPECT_DOUBLE_EQ(j.confidence, c.confidence);
    // The expected text is built from c.before, because j.source may already have been rewritten
    // by the call above.
    EXPECT_EQ(j.source, c.tagged ? "vlm:haiku(" + c.before.source + ")" : c.before.source);
    EXPECT_EQ(report["opinions"][0]["action"], c.action);
    // engine_kind is compared with the final kind: in the "0.8499 adopted" row a revolute joint is
    // reported as prismatic.
    EXPECT_EQ(report["opinions"][0]["engine_kind"], std::string(models::to_string(c.kind)));
    for (const char* key : {"agree", "adopted", "refined", "kept_engine"}) {
      // The string_view makes this a comparison of text; two const char* would be compared by
      // address.
      EXPECT_EQ(report[key], std::string_view(key) == c.counted ? 1 : 0) << key;
    }
    EXPECT_EQ(report["disagreements"].size(), static_cast<std::size_t>(c.disagreements));
    // Continuous drops limits; the other kinds keep what they had.
    EXPECT_EQ(j.limits.has_value(), c.kind != JointKind::CONTINUOUS && c.before.limits.has_value());
  }
}

TEST(VlmReconcile, LimitsAreConvertedOrderedAndOnlyFiniteOnesWithinTheCeilingWritten) {
  struct LimitCase {
    const char* name;
    JointKind kind;
    std::string source;
    std::optional<double> lo, hi;
    std::optional<std::pair<double, double>> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double half_pi = std::numbers::pi / 2;
  // 90 and -90 degrees come out as -pi/2 and pi/2, and 150 mm as 0.15 m. The ceiling applies after
  // conversion: 1e7 mm becomes 1e4 and is written, 2e7 mm becomes 2e4 and is refused. A refusal
  // covers the pair, so one missing or non-finite bound drops the other as well.
  const LimitCase cases[] = {
      {"degrees swapped", JointKind::REVOLUTE, "geometric", 90.0, -90.0, std::pair{-half_pi, half_pi}},
      {"millimetres", JointKind::PRISMATIC, "geometric", 0.0, 150.0, std::pair{0.0, 0.15}},
      {"one bound missing", JointKind::REVOLUTE, "geometric", 10.0, std::nullopt, std::nullopt},
      {"continuous takes none", JointKind::CONTINUOUS, "geometric", -10.0, 10.0, std::nullopt},
      {"nan refused", JointKind::REVOLUTE, "geometric", nan, 10.0, std::nullopt},
      {"infinity refused", JointKind::PRISMATIC, "geometric", 0.0, inf, std::nullopt},
      {"library keeps its own", JointKind::REVOLUTE, "library:servo", -10.0, 10.0, std::nullopt},
      {"multipose keeps its own", JointKind::REVOLUTE, "multipose", -10.0, 10.0, std::nullopt},
      {"earlier vlm pass replaced", JointKind::REVOLUTE, "vlm:haiku(x)", 0.0, 180.0, std::pair{0.0, std::numbers::pi}},
      // Past the travel ceiling once converted: 1e308 degrees are 1.7e306 rad.
      {"degrees past the ceiling", JointKind::REVOLUTE, "geometric", -1e308, 1e308, std::nullopt},
      {"millimetres past the ceiling", JointKind::PRISMATIC, "geometric", 0.0, 2e7, std::nullopt},
      {"a lead screw's travel", JointKind::PRISMATIC, "geometric", -1e7, 1e7, std::pair{-1e4, 1e4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Joints js{joint(c.kind, 0.9, c.source)};
    // Naming the joint's own kind at confidence 0.9 makes the type step agree and change nothing,
    // so a change seen below comes from the limits.
    auto op = opinion(std::string(models::to_string(c.kind)), 0.9);
    op.limit_min = c.lo;
    op.limit_max = c.hi;
    Opinions ops;
    ops.put(op);
    const Json report = reconcile({}, js, ops);
    ASSERT_EQ(js[0].limits.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_DOUBLE_EQ(js[0].limits->first, c.expected->first);
      EXPECT_DOUBLE_EQ(js[0].limits->second, c.expected->second);
    }
    EXPECT_EQ(report["limits_filled"], c.expected ? 1 : 0);
    // A source that already starts with vlm is not wrapped a second time.
    const bool tagged = c.expected && !c.source.starts_with("vlm");
    EXPECT_EQ(js[0].source, tagged ? "vlm:haiku(" + c.source + ")" : c.source);
    EXPECT_EQ(js[0].limits_source, std::nullopt);
  }
}

TEST(VlmReconcile, ModelLimitsReplaceAnEarlierFillersProvenance) {
  // Both joints get the same limits and the same opinion and differ in source: the brep one may be
  // overwritten, the library one may not.
  Joints js{joint(JointKind::REVOLUTE, 0.9, "brep:coaxial-pair"), joint(JointKind::REVOLUTE, 0.9, "library:x")};
  js[1].child = "kept";
  for (auto& j : js) {
    j.limits = std::pair{-3.14, 3.14};
    j.limits_source = "corpus:motion-weak";
  }
  Opinions ops;
  for (const char* child : {"c", "kept"}) {
    auto o = opinion("revolute", 0.9);
    o.child = child;
    o.limit_min = -170.0;
    o.limit_max = 170.0;
    ops.put(o);
  }
  reconcile({}, js, ops);
  EXPECT_EQ(js[0].source, "vlm:haiku(brep:coaxial-pair)");
  // The new limits take the joint's tagged source as their provenance, so the earlier filler is no
  // longer credited.
  EXPECT_EQ(js[0].limits_source, js[0].source);
  EXPECT_EQ(js[1].limits_source, "corpus:motion-weak");  // its source keeps its limits
  EXPECT_EQ(js[1].limits, (std::pair{-3.14, 3.14}));
}

TEST(VlmReconcile, TaggedLibraryJointLosesItsAuthorityAndIsTaggedOnce) {
  Joints js{joint(JointKind::REVOLUTE, 0.9, "library:servo")};
  js[0].limits = std::pair{-1.0, 1.0};
  auto op = opinion("continuous", 0.9);
  Opinions ops;
  ops.put(op);
  // Refined to continuous: limits dropped, tagged once.
  reconcile({}, js, ops);
  // A library source blocks new limits but not the refinement to continuous.
  EXPECT_EQ(js[0].source, "vlm:haiku(library:servo)");
  EXPECT_FALSE(js[0].limits);
  // Back to revolute from a fixed engine guess: adopted, then limits filled, one tag.
  Joints fixed{joint(JointKind::FIXED, 0.3, "", std::nullopt)};
  // The fixed joint has no axis, so the label "y" has to supply (0, 1, 0) for the adoption to go
  // through.
  auto rev = opinion("revolute", 0.9, "y");
  rev.limit_min = -45.0;
  rev.limit_max = 45.0;
  Opinions more;
  more.put(rev);
  const Json report = reconcile({}, fixed, more);
  // An empty source appears as "default" inside the tag. Two steps changed this joint, adoption
  // and limits, yet there is one wrapper.
  EXPECT_EQ(fixed[0].source, "vlm:haiku(default)");
  EXPECT_EQ(fixed[0].axis, Vec3(0, 1, 0));
  EXPECT_EQ(report["limits_filled"], 1);
  // Tagging an already tagged joint returns the same string.
  EXPECT_EQ(tag_source(fixed[0]), fixed[0].source);
}

TEST(VlmReconcile, IntentFillsOnlyAnAbsentAnswerOnAMovableJoint) {
  Joints js{joint(JointKind::REVOLUTE, 0.9), joint(JointKind::REVOLUTE, 0.9), joint(JointKind::FIXED, 0.95)};
  js[0].child = "a";
  js[1].child = "b";
  js[1].actuated = true;
  js[2].child = "f";
  Opinions ops;
  for (const char* child : {"a", "b", "f"}) {
    // Each opinion repeats its joint's kind so that the type step agrees; the std::string makes ==
    // compare text.
    auto o = opinion(child == std::string("f") ? "fixed" : "revolute", 0.9);
    o.child = child;
    o.actuated = false;
    ops.put(o);
  }
  const Json report = reconcile({}, js, ops);
  // An empty optional does not equal false, so this proves that a value was written.
  EXPECT_EQ(js[0].actuated, false);
  EXPECT_EQ(js[1].actuated, true);
  EXPECT_EQ(js[2].actuated, std::nullopt);
  EXPECT_EQ(report["intent_filled"], 1);
}

TEST(VlmReconcile, ReportKeepsItsKeyOrderAndLogsOnlyJointsWithOpinions) {
  Joints js{joint(JointKind::REVOLUTE, 0.9), joint(JointKind::REVOLUTE, 0.95)};
  js[1].child = "other";
  const Joints before = js;
  // Comparing the dumped text pins the key order, and shows that the counters and empty lists are
  // present even with no opinions.
  EXPECT_EQ(util::json_dumps(reconcile({}, js, {})),
            R"({"agree": 0, "adopted": 0, "refined": 0, "kept_engine": 0, "limits_filled": 0, "intent_filled": 0, )"
            R"("disagreements": [], "opinions": []})");
  EXPECT_EQ(js, before);
  auto o = opinion("prismatic", 0.75);
  o.actuated = true;
  o.part_semantics = "slide";
  Opinions ops;
  ops.put(o);
  const Json report = reconcile({}, js, ops);
  EXPECT_EQ(util::json_dumps(report["opinions"]),
            R"([{"child": "c", "engine_kind": "revolute", "vlm_kind": "prismatic", "action": "keep-engine", )"
            R"("vlm_actuated": true, "vlm_semantics": "slide", "vlm_confidence": 0.75, "rationale": "why"}])");
  EXPECT_EQ(util::json_dumps(report["disagreements"]),
            R"([{"child": "c", "engine": "revolute", "vlm": "prismatic", "vlm_conf": 0.75, "rationale": "why"}])");
  // No opinion names "other", so it stays out of the log and keeps its fields as they were.
  EXPECT_EQ(js[1], before[1]);
}

}  // namespace
}  // namespace vantorel::vlm
