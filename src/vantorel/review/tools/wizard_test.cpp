/*
 * Builds one small review document with five joints, feeds it to build_wizard beside different
 * stored reports, and checks the plan that comes back. The first test runs without reports, the
 * second adds schema and physics reports for the suggestions, the third varies where the DOF check
 * comes from, and the last writes hand-built values as JSON. The first three share robot(), so a
 * changed confidence or decision there moves expectations in several places.
 */
#include "vantorel/review/tools/wizard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantorel/review/tools/test_rows.h"

namespace vantorel::review::tools {
namespace {

using test_rows::decision;
using test_rows::doc_of;
using test_rows::row;

// In an nlohmann brace list, a list made up of two-element lists that start with a string becomes
// an object; "methods" stays an array because its two elements are plain strings.
const Json kCaptureLimits = {{"need", "limits"},
                             {"action", "capture_limits"},
                             {"label", "Capture real limits from a second pose or motion record"},
                             {"methods", {"two_pose", "motion_capture"}},
                             {"rationale", "Measured travel is exact and offline \u2014 preferred over a guess."}};

// Takes the decision by value and replaces whatever "suggested_actions" held before.
Json with_actions(Json d, std::vector<Json> actions) {
  d["suggested_actions"] = std::move(actions);
  return d;
}

// Rows: waist (review), wheel (auto needing limits), bolt (auto, done),
// loose (no decision), knee (review, least urgent).
ReviewDocument robot() {
  // Ranking order differs from row order: knee is the last row yet outranks wheel. Keep knee's
  // "review" decision ahead of its "auto" one, since swapping them would drop knee from the steps.
  return doc_of({row("base", "waist", "revolute", 0.3), row("base", "wheel", "revolute", 0.95),
                 row("base", "bolt", "fixed", 0.99), row("base", "loose", "fixed", 0.2),
                 row("base", "knee", "fixed", 0.8)},
                {decision("base", "waist", "review", {"uncertain type/axis"}),
                 with_actions(decision("base", "wheel", "auto", {}, {"limits"}), {kCaptureLimits}),
                 decision("base", "bolt", "auto"), decision("base", "knee", "review"),
                 decision("base", "knee", "auto")});
}

std::vector<std::string> action_names(const WizardStep& s) {
  std::vector<std::string> out;
  for (const auto& a : s.actions) out.push_back(a["action"]);
  return out;
}

TEST(ReviewWizard, StepsFollowTheRankingAndSkipSettledJoints) {
  const WizardPlan plan = build_wizard(robot());
  ASSERT_EQ(plan.steps.size(), 3u);
  std::vector<std::string> children;
  for (const auto& s : plan.steps) {
    // Pushing the child first makes children.size() the 1-based position that order is compared
    // with.
    children.push_back(s.child);
    EXPECT_EQ(s.link, s.child);
    EXPECT_EQ(s.order, static_cast<int>(children.size()));
  }
  // waist 0.7+1+0.2, knee 0.2+1 (the first decision counts), wheel 0.05+0.3+0.2.
  EXPECT_EQ(children, (std::vector<std::string>{"waist", "knee", "wheel"}));
  EXPECT_EQ(plan.steps[0].why, std::vector<std::string>{"uncertain type/axis"});
  // The gate suggested nothing for waist, so the two standard actions stand alone; for wheel the
  // gate's action goes ahead of them.
  EXPECT_EQ(action_names(plan.steps[0]), (std::vector<std::string>{"accept", "skip"}));
  EXPECT_EQ(action_names(plan.steps[2]), (std::vector<std::string>{"capture_limits", "accept", "skip"}));
  EXPECT_EQ(plan.steps[2].actions[0], kCaptureLimits);
  EXPECT_EQ(plan.steps[2].needs_input, std::vector<std::string>{"limits"});
  EXPECT_EQ(plan.steps[0].actions[0].dump(), "{\"action\":\"accept\",\"label\":\"Looks right \u2014 accept\"}");
  // loose has no decision, so it is neither a step nor accepted here. wheel is held back by its
  // missing limits although its decision is "auto".
  EXPECT_EQ(plan.auto_accept, std::vector<std::string>{"bolt"});
  EXPECT_FALSE(plan.dof_check);
  EXPECT_FALSE(plan.empty());

  auto bare = robot();
  // Without gate decisions even waist, at confidence 0.3, yields no step.
  bare.gate_summary = Json::object();
  const Json d = build_wizard(bare).to_dict();
  EXPECT_EQ(d["n_steps"], 0);
  EXPECT_TRUE(build_wizard(bare).empty());
}

TEST(ReviewWizard, SuggestionsFromTheArchetypeThenThePhysicsScreen) {
  // Role assignments go from child link to role name: waist gets a role with limits, knee one
  // without, and wheel one that is unknown.
  const Json schema = {{"matched", "serial_arm_6dof"},
                       {"applied",
                        {{"role_assignments", {{"waist", "waist"}, {"knee", "base"}, {"wheel", "no_such_role"}}},
                         {"dof_check", {{"counts", {{"revolute", 1}}}, {"issues", Json::array()}, {"ok", true}}}}}};
  // A self-collision failure leads to flipping the axis, an instability failure to a fixed link.
  // loose has no step that could carry advice.
  const Json sim = {{"available", true},
                    {"results",
                     {{{"child", "waist"}, {"passed", false}, {"reason", "self-collision: actuating drives child"}},
                      {{"child", "knee"}, {"passed", nullptr}, {"reason", "instability: non-finite link state"}},
                      {{"child", "wheel"}, {"passed", false}},
                      {{"child", "loose"}, {"reason", "no-motion: x"}}}}};
  const WizardPlan plan = build_wizard(robot(), {.schema_report = schema, .sim_report = sim});
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(Json(plan.steps[0].suggestions).dump(),
            "[{\"field\":\"type\",\"value\":\"revolute\",\"source\":\"schema:serial_arm_6dof(waist)\","
            "\"label\":\"Role 'waist' is usually revolute\",\"limits\":[-3.05,3.05]},"
            "{\"field\":\"axis\",\"value\":\"flip\",\"source\":\"sim\","
            "\"label\":\"Axis routes through material \u2014 try flipping it, else fix the link\"}]");
  // A role without limits has no "limits"; null "passed" fails.
  EXPECT_EQ(Json(plan.steps[1].suggestions).dump(),
            "[{\"field\":\"type\",\"value\":\"fixed\",\"source\":\"schema:serial_arm_6dof(base)\","
            "\"label\":\"Role 'base' is usually fixed\"},"
            "{\"field\":\"type\",\"value\":\"fixed\",\"source\":\"sim\","
            "\"label\":\"Physics shows no usable motion \u2014 make this a fixed link\"}]");
  EXPECT_TRUE(plan.steps[2].suggestions.empty());  // unknown role, empty reason
  EXPECT_EQ(plan.archetype, "serial_arm_6dof");
  EXPECT_EQ(plan.dof_check, schema["applied"]["dof_check"]);

  Json unavailable = sim;
  // The same failing results count for nothing once the screen is marked unavailable.
  unavailable["available"] = false;
  for (const auto& s : build_wizard(robot(), {.sim_report = unavailable}).steps) EXPECT_TRUE(s.suggestions.empty());
  Json malformed = sim;
  // One failing row without "child" makes the whole build throw, although the other rows are well
  // formed.
  malformed["results"].push_back(Json{{"passed", false}});
  EXPECT_THROW(build_wizard(robot(), {.sim_report = malformed}), Json::exception);
}

TEST(ReviewWizard, DofCheckSources) {
  const Json tmpl = {{"template_id", "quadruped"}, {"counts", {{"movable", 2}}}};
  struct Case {
    const char* name;
    WizardReports reports;
    Json dof_check;  // null: absent
  };
  // The template report holds counts alone, so issues default to an empty list and ok to true. An
  // applied schema takes precedence even without a DOF check of its own: the third case ends with
  // none instead of falling back.
  const std::vector<Case> cases = {
      {"template report with defaults", {.template_report = tmpl},
       Json{{"counts", {{"movable", 2}}}, {"issues", Json::array()}, {"ok", true}}},
      {"matched but not applied: the template report", {.schema_report = Json{{"matched", "quadruped"}},
                                                         .template_report = tmpl},
       Json{{"counts", {{"movable", 2}}}, {"issues", Json::array()}, {"ok", true}}},
      {"applied without a DOF check hides the template", {.schema_report = Json{{"matched", "quadruped"},
                                                                                {"applied", {{"x", 1}}}},
                                                           .template_report = tmpl},
       nullptr},
      {"nothing", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WizardPlan plan = build_wizard(robot(), c.reports);
    // value_or(nullptr) turns a missing check into JSON null, which is how the table marks
    // absence.
    EXPECT_EQ(plan.dof_check.value_or(nullptr), c.dof_check);
  }
}

TEST(ReviewWizard, DictForm) {
  // Positional initialisation follows the field order of WizardStep, so moving a field there
  // shifts these values. 0.123456 is written as 0.1235, and the three lists left out print as
  // empty arrays.
  WizardStep step{1, "p", "c", "revolute", "c", 0.123456, {"r"}};
  EXPECT_EQ(step.to_dict().dump(),
            R"({"order":1,"parent":"p","child":"c","kind":"revolute","link":"c","priority":0.1235,"why":["r"],)"
            R"("needs_input":[],"suggestions":[],"actions":[]})");
  // Absent optionals are written as null, not left out, so the five keys are present even here.
  const WizardPlan plan{{step}, {"a"}, std::nullopt, std::nullopt};
  EXPECT_EQ(plan.to_dict().dump(),
            R"({"steps":[{"order":1,"parent":"p","child":"c","kind":"revolute","link":"c","priority":0.1235,)"
            R"("why":["r"],"needs_input":[],"suggestions":[],"actions":[]}],"auto_accept":["a"],"dof_check":null,)"
            R"("archetype":null,"n_steps":1})");
}

}  // namespace
}  // namespace vantorel::review::tools
