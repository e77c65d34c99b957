/*
 * Checks the flags, link hints and gate summary that review generation puts into a document, using
 * hand-made joints and parts. Two small builders make the inputs, and the tests then set just the
 * fields that matter to a case. One test calls flags_for on its own; the others go through
 * build_review and read the finished rows and gate summary. Rows, gate decisions and input joints
 * are matched by index, so the checks rely on build_review keeping the order of the joints.
 */
#include "vantorel/review/generate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "vantorel/review/rows.h"

namespace vantorel::review {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;

// Limits, limits source and actuation are left unset, so a revolute, continuous or prismatic joint
// made here starts with both "placeholder-limits" and "intent-unknown".
JointPrediction joint(const char* parent, const char* child, JointKind kind, double confidence) {
  JointPrediction j{parent, child, kind};
  j.confidence = confidence;
  if (kind != JointKind::FIXED) j.axis = models::Vec3::UnitZ();
  return j;
}

AssemblyPart part(const std::string& name, std::vector<std::string> merged_from = {}) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.merged_from = std::move(merged_from);
  return p;
}

TEST(ReviewGeneration, FlagsPerJoint) {
  // Actuation set to false still counts as known: a joint settled as passive gets no
  // "intent-unknown".
  JointPrediction known = joint("a", "b", JointKind::PRISMATIC, 0.95);
  known.limits = std::pair{0.0, 0.1};
  known.limits_source = "library:rail";
  known.actuated = false;
  // Following another joint settles neither limits nor actuation, so a mimic joint keeps both
  // flags.
  JointPrediction follower = joint("a", "b", JointKind::REVOLUTE, 0.9);
  follower.mimic = std::pair{std::string("c"), 1.0};
  // The threshold is strict: 0.7 passes and 0.69 does not. 0.69996 is flagged because flags_for
  // reads the raw confidence, before row_from_prediction rounds it to 4 decimals.
  const std::pair<JointPrediction, std::vector<std::string>> cases[] = {
      {joint("a", "b", JointKind::FIXED, 0.7), {}},
      {joint("a", "b", JointKind::FIXED, 0.69), {"review-type"}},
      {joint("a", "b", JointKind::FIXED, 0.69996), {"review-type"}},  // its row shows 0.7
      {joint("a", "b", JointKind::REVOLUTE, 0.5), {"placeholder-limits", "intent-unknown", "low-confidence"}},
      {known, {}},
      {joint("a", "b", JointKind::CONTINUOUS, 0.9), {"placeholder-limits", "intent-unknown"}},
      {follower, {"placeholder-limits", "intent-unknown"}},
      {joint("a", "b", JointKind::SPHERICAL, 0.5), {"low-confidence"}},
      {joint("a", "b", JointKind::SCREW, 0.9), {}},
  };
  for (const auto& [j, flags] : cases) {
    SCOPED_TRACE(std::string(models::to_string(j.kind)) + " " + std::to_string(j.confidence));
    EXPECT_EQ(flags_for(j), flags);
  }
}

// A row the gate sends to review says why in its own flags, whatever the
// reason: a confidence over the flag's threshold but under the gate's
// cutoff, a guess, a part the joint cannot be trusted into, the physics
// screen. A joint the gate accepts gets no flag from it.
TEST(ReviewGeneration, EveryRowSentToReviewIsFlaggedForWhy) {
  // Fills in limits, their source and actuation, so that any flag left on the joint comes from its
  // confidence or from the gate.
  const auto settled = [](JointPrediction j) {
    j.limits = std::pair{-1.0, 1.0};
    j.limits_source = "library:servo";
    j.actuated = true;
    return j;
  };
  JointPrediction guessed = settled(joint("base", "guessed", JointKind::REVOLUTE, 0.99));
  guessed.source = "guess:no-motion";
  JointPrediction leaf = joint("base", "leaf", JointKind::FIXED, 0.99);
  leaf.source = "guess:round-leaf";
  struct Case {
    JointPrediction joint;
    std::vector<std::string> flags;
  };
  // Confidence 0.8 lies above the 0.7 flag threshold, so flags_for(joint) alone gives nothing and
  // the flag must come from the gate's decision. "weak" at 0.5 already has "low-confidence", which
  // must not appear twice; the gate adds just "sim-failed".
  const Case cases[] = {
      {settled(joint("base", "unsure", JointKind::REVOLUTE, 0.8)), {"low-confidence"}},
      {joint("base", "welded", JointKind::FIXED, 0.8), {"review-type"}},
      {guessed, {"low-confidence"}},
      {leaf, {"review-type"}},
      {settled(joint("base", "camera", JointKind::REVOLUTE, 0.99)), {"low-confidence"}},
      {joint("base", "pin", JointKind::FIXED, 0.99), {"review-type"}},
      {joint("base", "shaken", JointKind::FIXED, 0.99), {"sim-failed"}},
      {joint("base", "weak", JointKind::REVOLUTE, 0.5),
       {"placeholder-limits", "intent-unknown", "low-confidence", "sim-failed"}},
      {settled(joint("base", "sure", JointKind::REVOLUTE, 0.99)), {}},
  };
  std::vector<JointPrediction> joints;
  for (const Case& c : cases) joints.push_back(c.joint);
  // Results are matched to joints by child link name. A joint without a result, such as "sure", is
  // not held back by the screen.
  const Json sim = Json::parse(R"({"available": true, "results": [{"child": "shaken", "passed": false},
      {"child": "weak", "passed": false, "reason": "falls through the floor"}]})");
  const GateContext context{.accessories = {{"camera", std::string(SENSOR_OR_MOUNT_REASON)},
                                            {"pin", std::string(SMALL_ON_LARGE_REASON)}}};
  const ReviewDocument doc = build_review("bot", "rec", "in/bot.step", joints, sim, nullptr, {}, nullptr, &context);
  // Fatal on mismatch, because the loop below indexes the rows by case number.
  ASSERT_EQ(doc.joints.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].joint.child);
    EXPECT_EQ(doc.joints[i].flags, cases[i].flags);
    const Json& decision = doc.gate_summary["decisions"][i];
    // Compares two booleans, so it fails both for a review without a reason and for an accepted
    // joint that has one.
    EXPECT_EQ(decision["status"] == "review", !decision["reasons"].empty());
    EXPECT_EQ(decision["status"], cases[i].joint.child == "sure" ? "auto" : "review");
    // Every flag the row carries is one the legend explains.
    for (const std::string& flag : doc.joints[i].flags) EXPECT_TRUE(doc.flag_legend.contains(flag)) << flag;
  }
}

TEST(ReviewGeneration, LinkIdentityHints) {
  const std::vector<AssemblyPart> parts = {
      part("base", {"plate", "base", "bolt_2", "plate"}), part("arm"), part("tool", {"grip", "z\xc3\xa9", "Zeta"}),
      part(""), part("broken"), part("arm")};
  // Signatures are computed in parallel, so the callback may run on several threads at once and
  // its counters must be atomic.
  std::atomic<int> calls = 0;
  std::atomic<int> second_arm = 0;
  const SignatureKey signature = [&](const AssemblyPart& p) -> std::string {
    // Counted before the throw, so the failing part is included: six parts less the unnamed one
    // gives 5.
    ++calls;
    if (p.mesh.name == "broken") throw std::runtime_error("no faces");
    // Both "arm" parts have the same name, so the address tells them apart. This needs
    // build_review to hand the callback the caller's own elements, not copies.
    if (&p == &parts[5]) {
      ++second_arm;
      return "later";
    }
    return p.mesh.name + "-key";
  };
  const std::vector<JointPrediction> joints = {joint("base", "arm", JointKind::REVOLUTE, 0.9),
                                               joint("arm", "broken", JointKind::FIXED, 1.0),
                                               joint("arm", "tool", JointKind::FIXED, 1.0),
                                               joint("tool", "ghost", JointKind::FIXED, 1.0)};
  const ReviewDocument doc = build_review("bot", "rec", "in/bot.step", joints, std::nullopt, nullptr, parts, signature);
  EXPECT_EQ(calls, 5);  // every named part once, the unnamed one never
  EXPECT_EQ(second_arm, 1);
  const JointReview& first = doc.joints[0];
  EXPECT_EQ(first.parent_sig, "base-key");
  EXPECT_EQ(first.child_sig, "later");  // the later part of a name wins
  EXPECT_EQ(first.parent_parts, (std::vector<std::string>{"base", "bolt_2", "plate"}));
  EXPECT_EQ(first.child_parts, std::vector<std::string>{"arm"});
  EXPECT_EQ(doc.joints[1].child_sig, std::nullopt);  // its signature failed
  // Part names do not depend on the signature, so a link whose key failed still lists them.
  EXPECT_EQ(doc.joints[1].child_parts, std::vector<std::string>{"broken"});
  // Byte order: upper case before lower case, UTF-8 after ASCII.
  EXPECT_EQ(doc.joints[2].child_parts, (std::vector<std::string>{"Zeta", "grip", "tool", "z\xc3\xa9"}));
  // "ghost" matches no part at all, so unlike "broken" it has neither key nor part names.
  EXPECT_EQ(doc.joints[3].child_sig, std::nullopt);
  EXPECT_EQ(doc.joints[3].child_parts, std::nullopt);
  EXPECT_EQ(doc.joints[3].parent_sig, "tool-key");

  // Without parts, or without a signature function, the hints stay empty.
  const ReviewDocument bare = build_review("bot", "rec", "x", joints);
  EXPECT_FALSE(bare.joints[0].parent_sig || bare.joints[0].parent_parts);
  const ReviewDocument unsigned_parts = build_review("bot", "rec", "x", joints, std::nullopt, nullptr, parts);
  EXPECT_FALSE(unsigned_parts.joints[0].parent_sig);
  EXPECT_TRUE(unsigned_parts.joints[0].parent_parts);
}

TEST(ReviewGeneration, DocumentFieldsAndGateSummary) {
  const ReviewDocument empty = build_review("bot", "rec", "in/bot.step", {});
  EXPECT_TRUE(empty.joints.empty());
  // A conversion without joints still carries a full gate summary, equal to the gate's own result
  // for an empty list.
  EXPECT_EQ(empty.gate_summary, gate_joints({}).to_dict());

  const std::vector<JointPrediction> joints = {joint("base", "arm", JointKind::REVOLUTE, 0.5),
                                               joint("arm", "tool", JointKind::FIXED, 0.9)};
  const Json sim = Json::parse(R"({"available": true, "results": [{"child": "tool", "passed": false}]})");
  const ReviewDocument doc = build_review("bot", "rec-7", "in/bot.step", joints, sim);
  EXPECT_EQ(doc.robot_name, "bot");
  EXPECT_EQ(doc.record_id, "rec-7");
  EXPECT_EQ(doc.source_input, "in/bot.step");
  EXPECT_EQ(doc.schema_version, SCHEMA_VERSION);
  ASSERT_EQ(doc.joints.size(), 2u);
  EXPECT_EQ(doc.joints[0].flags, (std::vector<std::string>{"placeholder-limits", "intent-unknown", "low-confidence"}));
  // Whole-row equality with the one-argument flags_for holds because the gate adds nothing new to
  // this joint: 0.5 is already flagged. It would not hold for joints[1], which gains "sim-failed"
  // from the gate.
  EXPECT_EQ(doc.joints[0], [&] {
    JointReview row = row_from_prediction(joints[0], flags_for(joints[0]));
    return row;
  }());
  EXPECT_EQ(doc.gate_summary, gate_joints(joints, AUTO_ACCEPT_THRESHOLD, sim).to_dict());
  // The failed screen is the sole reason, so 0.9 by itself clears the gate's cutoff for this fixed
  // joint.
  EXPECT_EQ(doc.gate_summary["decisions"][1]["reasons"], Json::array({"sim: physics check failed"}));
}

}  // namespace
}  // namespace vantorel::review
