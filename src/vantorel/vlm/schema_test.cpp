/*
 * Tests the tool definition, the repair rules of from_dict and the replacement rule of Opinions.
 * The definition is compared as serialised text, since member order matters there. The repair
 * rules run as a table of JSON entries and expected records, built with two small helpers that
 * start from default fields and change only what a case is about.
 */
#include "vantorel/vlm/schema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vantorel/util/pytext.h"

namespace vantorel::vlm {
namespace {

// Comparing parsed JSON might not notice a changed member order, so the start and end of the text
// are matched literally. The middle is covered by the separate checks on property names, enum
// words and required fields.
TEST(VlmReportTool, SerialisesInItsMemberOrder) {
  const std::string text = util::json_dumps(report_tool());
  // The prefix pins the top-level order and the first property's member order.
  EXPECT_TRUE(text.starts_with(
      R"({"name": "report_joints", "description": "Report the kinematic joint type, actuation intent, coarse axis, )"
      R"(plausible motion limits and part identity for every candidate joint in the assembly.", "input_schema": )"
      R"({"type": "object", "properties": {"joints": {"type": "array", "description": "One entry per candidate )"
      R"(joint, keyed by its child link name.", "items": {"type": "object", "properties": {"child": {"type": )"
      R"("string", "description": "The child link name, copied verbatim from the candidate list."}, )"
      R"("joint_type": {"type": "string", "enum": ["revolute", "continuous", "prismatic", "fixed", "spherical", )"
      R"("none"], "description": "Kinematic type.)"))
      << text;
  const Json& items = report_tool()["input_schema"]["properties"]["joints"]["items"];
  std::vector<std::string> keys;
  // Iteration follows the order of the members in the object, so the comparison below checks order
  // as well as names.
  for (const auto& [key, value] : items["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"child", "joint_type", "actuated", "axis_label", "limit_min", "limit_max",
                                            "part_semantics", "confidence", "rationale"}));
  EXPECT_EQ(items["properties"]["axis_label"]["enum"], Json::parse(R"(["x", "y", "z", "unsure"])"));
  EXPECT_EQ(util::json_dumps(items["properties"]["limit_min"]),
            R"({"type": ["number", "null"], "description": "Lower travel limit: degrees for rotary, millimetres )"
            R"(for prismatic. null if unknown."})");
  EXPECT_EQ(items["required"], Json::parse(R"(["child", "joint_type", "confidence", "rationale"])"));
  EXPECT_TRUE(text.ends_with(
      R"("overall_notes": {"type": "string", "description": "Optional one-line note about the assembly as a )"
      R"(whole."}}, "required": ["joints"]}})"));
}

// One row of the table: the JSON text of an entry and the record it must give, where nullopt means
// that the entry is rejected.
struct EntryCase {
  const char* entry;
  std::optional<VlmJointOpinion> expected;
};

// Leaves the remaining fields at their defaults. As records compare field by field, a case that
// expects this result also proves that nothing else was set.
VlmJointOpinion op(std::string child, std::string type) {
  VlmJointOpinion o;
  o.child = std::move(child);
  o.joint_type = std::move(type);
  return o;
}

// Takes the record by value, so the shared base is not altered from one case to the next.
template <typename F>
VlmJointOpinion with(VlmJointOpinion o, F f) {
  f(o);
  return o;
}

// The rows start with the child, then go through joint type, axis, actuation, limits, confidence
// and the texts. Some results are easy to misread: " a " keeps its spaces, a null joint type
// becomes "none", a null text becomes "None", and limits of 90 and -90 are kept in their reversed
// order.
TEST(VlmJointOpinion, FromDictValidatesAndRepairsEachField) {
  const auto base = op("a", "revolute");
  const EntryCase cases[] = {
      {R"({"joint_type": "revolute"})", std::nullopt},
      {R"({"child": null, "joint_type": "revolute"})", std::nullopt},
      {R"({"child": "", "joint_type": "revolute"})", std::nullopt},
      {R"({"child": 0, "joint_type": "revolute"})", std::nullopt},
      {R"({"child": [], "joint_type": "revolute"})", std::nullopt},
      {R"({"child": "0", "joint_type": "revolute"})", op("0", "revolute")},
      {R"({"child": 12, "joint_type": "revolute"})", op("12", "revolute")},
      {R"({"child": " a ", "joint_type": "revolute"})", op(" a ", "revolute")},
      {R"({"child": "a", "joint_type": "Revolute"})", base},
      {R"({"child": "a", "joint_type": " revolute"})", std::nullopt},
      {R"({"child": "a", "joint_type": "hinge"})", std::nullopt},
      {R"({"child": "a"})", std::nullopt},
      {R"({"child": "a", "joint_type": null})", op("a", "none")},
      {R"({"child": "a", "joint_type": "revolute", "axis_label": "Z"})",
       with(base, [](auto& o) { o.axis_label = "z"; })},
      {R"({"child": "a", "joint_type": "revolute", "axis_label": "vertical"})", base},
      {R"({"child": "a", "joint_type": "revolute", "axis_label": null})", base},
      {R"({"child": "a", "joint_type": "revolute", "actuated": true})", with(base, [](auto& o) { o.actuated = true; })},
      {R"({"child": "a", "joint_type": "revolute", "actuated": false})",
       with(base, [](auto& o) { o.actuated = false; })},
      {R"({"child": "a", "joint_type": "revolute", "actuated": "true"})", base},
      {R"({"child": "a", "joint_type": "revolute", "actuated": 1})", base},
      {R"({"child": "a", "joint_type": "revolute", "limit_min": "12.5", "limit_max": -3})",
       with(base, [](auto& o) { o.limit_min = 12.5, o.limit_max = -3.0; })},
      {R"({"child": "a", "joint_type": "revolute", "limit_min": "0x10", "limit_max": [1]})", base},
      {R"({"child": "a", "joint_type": "revolute", "limit_min": "abc", "limit_max": null})", base},
      {R"({"child": "a", "joint_type": "revolute", "limit_min": 90, "limit_max": -90})",
       with(base, [](auto& o) { o.limit_min = 90.0, o.limit_max = -90.0; })},
      {R"({"child": "a", "joint_type": "revolute", "confidence": null})", base},
      {R"({"child": "a", "joint_type": "revolute", "confidence": "high"})", base},
      {R"({"child": "a", "joint_type": "revolute", "confidence": 1.7})",
       with(base, [](auto& o) { o.confidence = 1.0; })},
      {R"({"child": "a", "joint_type": "revolute", "confidence": -0.3})", base},
      {R"({"child": "a", "joint_type": "revolute", "confidence": "0.8"})",
       with(base, [](auto& o) { o.confidence = 0.8; })},
      {R"({"child": "a", "joint_type": "revolute", "confidence": true})",
       with(base, [](auto& o) { o.confidence = 1.0; })},
      {R"({"child": "a", "joint_type": "revolute", "confidence": "nan"})",
       with(base, [](auto& o) { o.confidence = 1.0; })},
      {R"({"child": "a", "joint_type": "revolute", "part_semantics": "  caster wheel \t", "rationale": null})",
       with(base, [](auto& o) { o.part_semantics = "caster wheel", o.rationale = "None"; })},
      {R"({"child": "a", "joint_type": "revolute", "part_semantics": null, "extra": {"x": 1}})",
       with(base, [](auto& o) { o.part_semantics = "None"; })},
  };
  for (const auto& c : cases) {
    // Adds the entry's JSON to a failure message, which otherwise would not tell which row failed.
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(VlmJointOpinion::from_dict(Json::parse(c.entry)), c.expected);
  }
}

// NaN is unequal to itself, so the table's equality check could not confirm this result; the
// limits are examined one at a time instead.
TEST(VlmJointOpinion, KeepsInfiniteAndNanLimitsAsReported) {
  const auto o = VlmJointOpinion::from_dict(
      Json::parse(R"({"child": "a", "joint_type": "prismatic", "limit_min": "-inf", "limit_max": " NaN "})"));
  // Stops the test on an empty result, because the lines below dereference it.
  ASSERT_TRUE(o);
  EXPECT_EQ(*o->limit_min, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*o->limit_max));
}

// The second opinion on "a" must take over position 0 instead of being appended, and "b" must
// still be found at its own position.
TEST(VlmOpinions, ALaterOpinionReplacesTheEarlierInItsPlace) {
  Opinions ops;
  ops.put(op("a", "fixed"));
  ops.put(op("b", "fixed"));
  ops.put(op("a", "revolute"));
  // An assertion rather than an expectation, so that items()[0] is read only when the list has the
  // expected size.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops.items()[0], op("a", "revolute"));
  EXPECT_EQ(ops.find("b")->joint_type, "fixed");
  // An unknown child gives a null pointer, not an empty record.
  EXPECT_EQ(ops.find("c"), nullptr);
}

}  // namespace
}  // namespace vantorel::vlm
