/*
 * Checks the prior table from loading to the joints it changes, using a small hand-built table in
 * place of the packaged one. The first tests cover the environment switch, the cached loader and
 * the class normaliser. The next ones query single lookups, tier by tier. The last ones run the
 * whole pass over joints and compare limits, limits source, intent and report. Tables are passed
 * by pointer, so those lookups and passes do not depend on the shared table, and environment
 * changes are made through scoped helpers.
 */
#include "vantorel/joints/motion_prior.h"

#include <gtest/gtest.h>

#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/joint_tables.h"
#include "test_support/test_support.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using Range = std::optional<std::pair<double, double>>;

// The range sits under the kind text inside "limits", so one bucket could hold ranges for several
// kinds. An absent option leaves its key out instead of storing null. For example, bucket(30,
// "revolute", {-1.5, 1.5}, 0.85) gives "n" 30, a "revolute" entry with "lower" -1.5 and "upper"
// 1.5, and "actuated_frac" 0.85.
Json bucket(double n, const char* kind, Range limits, std::optional<double> frac) {
  Json b = {{"n", n}};
  if (limits) b["limits"] = {{kind, {{"lower", limits->first}, {"upper", limits->second}}}};
  if (frac) b["actuated_frac"] = *frac;
  return b;
}

// A hand-made fixture: bucket sizes and ranges are test values only.
Json fixture_table() {
  // Keys join their parts with tabs: class, token and kind, or fewer in the broader tiers. The
  // values set up particular contests: "joint" has support 900, so it would beat "elbow" if it
  // ever counted as a token; "elbow" and "wrist" tie at 40; 0.85 and 0.15 sit exactly on the
  // intent thresholds. The kind tier has no "continuous" entry, so a lookup of that kind can end
  // without an answer.
  return {{"class_token",
           {{"arm\telbow\trevolute", bucket(40, "revolute", std::pair{-2.5, 2.5}, 0.9)},
            {"arm\tjoint\trevolute", bucket(900, "revolute", std::pair{-9.0, 9.0}, 0.9)},
            {"arm\twrist\trevolute", bucket(40, "revolute", std::pair{-1.0, 1.0}, 0.9)},
            {"arm\tgrip\trevolute", bucket(90, "revolute", std::pair{-0.1, 0.1}, 0.9)}}},
          {"token",
           {{"hinge\trevolute", bucket(30, "revolute", std::pair{-1.5, 1.5}, 0.85)},
            {"slide\tprismatic", bucket(20, "prismatic", std::pair{0.0, 0.3}, 0.15)},
            {"wheel\tcontinuous", {{"n", 50}, {"effort", {{"continuous", 0}}}, {"velocity", {{"continuous", 10}}},
                                   {"actuated_frac", 0.91666}}},
            {"flap\trevolute", bucket(10, "revolute", std::pair{-0.2, 0.2}, 0.5)},
            {"hip\trevolute", bucket(12, "revolute", std::pair{-0.7, 0.7}, 0.9)},
            {"blank\trevolute", {{"n", 7}, {"limits", {{"revolute", Json::object()}}}}}}},
          {"class", {{"humanoid\trevolute", bucket(40, "revolute", std::pair{-2.0, 2.0}, 0.7)}}},
          {"kind", {{"revolute", bucket(100, "revolute", std::pair{-3.0, 3.0}, 0.6)},
                    {"prismatic", bucket(100, "prismatic", std::pair{0.0, 0.1}, 0.6)}}}};
}

// "true" and "0" both leave the priors on, because the variable is compared with one exact text
// and not read as a boolean. The nullopt row stands for an unset variable.
TEST(MotionPriorsEnabled, OnlyTheTextOneSwitchesThemOff) {
  for (const auto& [value, enabled] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"1", false}, {"0", true}, {"true", true}, {"", true}, {std::nullopt, true}}) {
    test_support::ScopedEnv env("VANTOREL_NO_MOTION_PRIORS", value);
    EXPECT_EQ(motion_priors_enabled(), enabled) << value.value_or("<unset>");
  }
}

// The "kind" key alone decides whether a file counts as a table: three well-formed tiers without
// it give the empty object, while an empty "kind" is accepted.
TEST(LoadMotionPriors, KindMarksATableAndAnswersAreCached) {
  test_support::TempDir dir;
  const auto no_kind = dir.write("a.json", R"({"class_token": {}, "token": {}, "class": {}})");
  EXPECT_EQ(*load_motion_priors(no_kind.string()), Json::object());
  const auto only_kind = dir.write("b.json", R"({"kind": {}})");
  const auto table = load_motion_priors(only_kind.string());
  EXPECT_EQ(*table, Json({{"kind", Json::object()}}));
  // A table with no buckets is a plain miss, not an error, even though it passes the "kind" check.
  EXPECT_EQ(suggest_motion("arm", "elbow", JointKind::REVOLUTE, table.get()), std::nullopt);

  // The path is looked up before the file exists, so the empty answer for it is what gets cached.
  const auto later = (dir.path() / "later.json").string();
  const auto missing = load_motion_priors(later);
  EXPECT_EQ(*missing, Json::object());
  dir.write("later.json", R"({"kind": {"revolute": {"n": 6}}})");
  // Compares the shared pointers, not the contents: the file now holds a valid table, yet the same
  // argument still returns the earlier object. No other path is loaded in between, because the
  // cache holds a single entry.
  EXPECT_EQ(load_motion_priors(later), missing);

  // The data folder follows the environment variable. Only the path is checked, so no file has to
  // exist there.
  test_support::ScopedEnv env("VANTOREL_DATA_DIR", dir.path().string());
  EXPECT_EQ(motion_priors_path(), dir.path() / "joints" / "motion_priors.json");
}

TEST(CanonicalRobotClass, AlwaysACorpusClass) {
  int calls = 0;
  const RobotClassNormaliser classes([&](const std::vector<std::string>& tokens, const Json& dof) {
    ++calls;
    // Normalising free text has no joints to count, so the classifier must receive a null record
    // here.
    EXPECT_TRUE(dof.is_null());
    if (std::find(tokens.begin(), tokens.end(), "humanoid") != tokens.end()) return std::pair{std::string("humanoid"), 1.0};
    // "rover" is deliberately outside the corpus vocabulary: the classifier recognises "mars
    // rover", but the normaliser still has to answer "other".
    if (std::find(tokens.begin(), tokens.end(), "rover") != tokens.end()) return std::pair{std::string("rover"), 1.0};
    return std::pair{std::string("other"), 0.0};
  });
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "other"}, {"", "other"},  {"   ", "other"},        {"Wheeled", "wheeled"}, {" ARM ", "arm"},
      {"other", "other"},      {"Humanoid robot", "humanoid"}, {"mars rover", "other"}, {"toaster", "other"}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(canonical_robot_class(text, classes), expected) << text.value_or("<none>");
  }
  // The count is taken after every text has been seen once, so any further call for "Humanoid
  // robot" would show up as a difference.
  const int after = calls;
  EXPECT_EQ(canonical_robot_class("Humanoid robot", classes), "humanoid");
  EXPECT_EQ(calls, after);  // remembered
  // Without a classifier, free text is a robot nothing recognises.
  EXPECT_EQ(canonical_robot_class("Humanoid robot"), "other");
  // A corpus class needs no classifier; lower-casing the text is enough.
  EXPECT_EQ(canonical_robot_class("Quadruped"), "quadruped");
}

// Each row names the tier that should answer and the range that proves which bucket was used. A
// row without a tier expects no suggestion at all.
TEST(SuggestMotion, TierWalk) {
  const Json table = fixture_table();
  struct Case {
    const char* label;
    std::optional<std::string> robot_class;
    std::string name;
    JointKind kind;
    std::optional<std::string> role;
    std::optional<std::string> tier;
    Range limits;
  };
  // "wrist_grip" takes the grip bucket because 90 beats 40, although wrist comes first;
  // "wrist_elbow" ties at 40, so the earlier token wins. "blank" has a bucket, but its limit entry
  // is empty and it has no fraction, so it says nothing. The walk then passes the class tier,
  // which has no "arm" entry, and ends at kind with -3 to 3.
  const std::vector<Case> cases = {
      {"stop word gives no token", "arm", "elbow_joint", JointKind::REVOLUTE, std::nullopt, "class_token", std::pair{-2.5, 2.5}},
      {"more support wins", "arm", "wrist_grip", JointKind::REVOLUTE, std::nullopt, "class_token", std::pair{-0.1, 0.1}},
      {"equal support: first token", "arm", "wrist_elbow", JointKind::REVOLUTE, std::nullopt, "class_token", std::pair{-1.0, 1.0}},
      {"token tier", "arm", "hinge2", JointKind::REVOLUTE, std::nullopt, "token", std::pair{-1.5, 1.5}},
      {"no token: class tier", "Humanoid", "j1", JointKind::REVOLUTE, std::nullopt, "class", std::pair{-2.0, 2.0}},
      {"no token: kind tier", "arm", "link_12", JointKind::REVOLUTE, std::nullopt, "kind", std::pair{-3.0, 3.0}},
      {"no class looks under other", std::nullopt, "elbow", JointKind::REVOLUTE, std::nullopt, "kind", std::pair{-3.0, 3.0}},
      {"role reaches its bucket", "arm", "mesh_004", JointKind::REVOLUTE, "hip", "token", std::pair{-0.7, 0.7}},
      {"name tokens first", "arm", "hinge", JointKind::REVOLUTE, "hip", "token", std::pair{-1.5, 1.5}},
      {"empty limit entry falls through", "arm", "blank", JointKind::REVOLUTE, std::nullopt, "kind", std::pair{-3.0, 3.0}},
      {"fixed", "arm", "elbow", JointKind::FIXED, std::nullopt, std::nullopt, std::nullopt},
      {"spherical", "arm", "elbow", JointKind::SPHERICAL, std::nullopt, std::nullopt, std::nullopt},
      {"no continuous bucket", "arm", "elbow", JointKind::CONTINUOUS, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto s = suggest_motion(c.robot_class, c.name, c.kind, &table, c.role);
    // Must be an ASSERT: a missing suggestion has to stop the test before the pointer access
    // below.
    ASSERT_EQ(s.has_value(), c.tier.has_value());
    if (!s) continue;
    EXPECT_EQ(s->tier, *c.tier);
    EXPECT_EQ(s->limits, c.limits);
  }
}

// The exact dump fixes key order and number form as well as values. The table stores effort 0 and
// velocity 10 as integers and they come out as 0.0 and 10.0. A zero effort is still an answer and
// keeps its key, while the absent limits have none.
TEST(SuggestMotion, SuggestionFieldsAndErrors) {
  const Json table = fixture_table();
  const auto wheel = suggest_motion("wheeled", "rear_wheel", JointKind::CONTINUOUS, &table);
  ASSERT_TRUE(wheel);
  EXPECT_EQ(wheel->to_json().dump(),
            R"({"tier":"token","support":50,"effort":0.0,"velocity":10.0,"actuated_frac":0.91666})");
  const auto hinge = suggest_motion("arm", "hinge", JointKind::REVOLUTE, &table);
  ASSERT_TRUE(hinge);
  EXPECT_EQ(hinge->to_json().dump(), R"({"tier":"token","support":30,"limits":[-1.5,1.5],"actuated_frac":0.85})");
  const Json empty = Json::object();
  EXPECT_EQ(suggest_motion("arm", "hinge", JointKind::REVOLUTE, &empty), std::nullopt);
  // The range has "lower" but no "upper". Unlike the entirely empty entry in the fixture, which
  // falls through to the next tier, a half-filled range must throw.
  const Json bad = {{"kind", {{"revolute", {{"n", 6}, {"limits", {{"revolute", {{"lower", 0}}}}}}}}}};
  EXPECT_ANY_THROW(suggest_motion("arm", "x", JointKind::REVOLUTE, &bad));
}

// The child name matters most, since the lookup takes its tokens from it; the parent is the same
// throughout. Limits and their source are set separately, so a case can have a range of unknown
// origin.
models::JointPrediction motion_joint(const std::string& child, JointKind kind, const std::string& source,
                                     Range limits = std::nullopt,
                                     std::optional<std::string> limits_source = std::nullopt) {
  auto j = test_support::make_joint("base", child, kind, 0.5);
  j.source = source;
  j.limits = limits;
  j.limits_source = std::move(limits_source);
  return j;
}

// Every row runs one joint through the pass and states what it must hold afterwards, so an
// untouched field is listed with its input value.
TEST(ApplyMotionPriors, WhatMayBeWritten) {
  using K = JointKind;
  // A full turn means nothing as a sliding distance, so on a prismatic joint this range counts as
  // a placeholder and may be replaced.
  const std::pair<double, double> full{-std::numbers::pi, std::numbers::pi};
  struct Case {
    const char* label;
    models::JointPrediction in;
    Range limits;
    std::optional<std::string> limits_source;
    std::optional<bool> actuated;
  };
  // Limits and intent are protected separately. A "library:servo" source blocks both, but the same
  // text as limits source blocks only the range, and "hinge" still becomes actuated because 0.85
  // reaches the threshold. "slide" at 0.15 is decided against, while "flap" at 0.5 and the kind
  // bucket at 0.6 lie between the thresholds and leave the intent unset.
  const std::vector<Case> cases = {
      {"revolute range replaced", motion_joint("hinge", K::REVOLUTE, "brep:coaxial-pair", std::pair{-1.0, 1.0}),
       std::pair{-1.5, 1.5}, "corpus:motion(token)", true},
      {"library source keeps all", motion_joint("hinge", K::REVOLUTE, "library:servo", std::pair{-1.0, 1.0}),
       std::pair{-1.0, 1.0}, std::nullopt, std::nullopt},
      {"human limits source", motion_joint("hinge", K::REVOLUTE, "geometric", std::pair{-1.0, 1.0}, "human"),
       std::pair{-1.0, 1.0}, "human", true},
      {"datasheet limits", motion_joint("hinge", K::REVOLUTE, "brep:coaxial-pair", std::pair{-1.0, 1.0}, "library:servo"),
       std::pair{-1.0, 1.0}, "library:servo", true},
      // B-Rep limits are a full-turn placeholder or a stroke estimate, no datasheet.
      {"B-Rep limits source, weak tier", motion_joint("j7", K::REVOLUTE, "geometric", std::pair{-0.4, 0.4}, "brep:arc"),
       std::pair{-3.0, 3.0}, "corpus:motion-weak", std::nullopt},
      {"earlier specific fill", motion_joint("hinge", K::REVOLUTE, "geometric", std::pair{-1.0, 1.0}, "corpus:motion(class)"),
       std::pair{-1.0, 1.0}, "corpus:motion(class)", true},
      {"weak fill refilled", motion_joint("hinge", K::REVOLUTE, "geometric", std::pair{-3.0, 3.0}, "corpus:motion-weak"),
       std::pair{-1.5, 1.5}, "corpus:motion(token)", true},
      {"kind tier is weak", motion_joint("j7", K::REVOLUTE, "geometric"), std::pair{-3.0, 3.0}, "corpus:motion-weak", std::nullopt},
      {"prismatic stroke kept", motion_joint("slide", K::PRISMATIC, "geometric", std::pair{-0.05, 0.05}),
       std::pair{-0.05, 0.05}, std::nullopt, false},
      {"prismatic without limits", motion_joint("slide", K::PRISMATIC, "geometric"), std::pair{0.0, 0.3}, "corpus:motion(token)", false},
      {"prismatic full turn is a placeholder", motion_joint("slide", K::PRISMATIC, "geometric", full),
       std::pair{0.0, 0.3}, "corpus:motion(token)", false},
      {"continuous: intent only", motion_joint("wheel", K::CONTINUOUS, "geometric"), std::nullopt, std::nullopt, true},
      {"human source", motion_joint("hinge", K::REVOLUTE, "human:review", std::pair{-1.0, 1.0}), std::pair{-1.0, 1.0}, std::nullopt, std::nullopt},
      {"undecided fraction", motion_joint("flap", K::REVOLUTE, "geometric"), std::pair{-0.2, 0.2}, "corpus:motion(token)", std::nullopt},
      {"fixed untouched", motion_joint("hinge", K::FIXED, "geometric"), std::nullopt, std::nullopt, std::nullopt},
      {"spherical untouched", motion_joint("hinge", K::SPHERICAL, "geometric"), std::nullopt, std::nullopt, std::nullopt},
  };
  const Json table = fixture_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The class is given, so no parts are needed to derive it. Each joint runs alone, which keeps
    // one row from affecting another.
    const auto [out, report] = apply_motion_priors({}, {c.in}, "arm", true, &table);
    EXPECT_EQ(out[0].limits, c.limits);
    EXPECT_EQ(out[0].limits_source, c.limits_source);
    EXPECT_EQ(out[0].actuated, c.actuated);
    // Kind and source must survive every row: a fill is recorded in the limits source and never
    // changes where the joint itself came from.
    EXPECT_EQ(out[0].kind, c.in.kind);
    EXPECT_EQ(out[0].source, c.in.source);
  }
  // A mimic follower is never looked up; a decided intent stays.
  auto follower = motion_joint("hinge", K::REVOLUTE, "geometric");
  follower.mimic = std::pair{std::string("leader"), 1.0};
  auto decided = motion_joint("hinge", K::REVOLUTE, "geometric");
  // The hinge bucket would say true at 0.85, so a surviving false shows that a decision already
  // made is not overruled.
  decided.actuated = false;
  const auto [out, report] = apply_motion_priors({}, {follower, decided}, "arm", true, &table);
  // Compares the whole joint, so a write to any compared field of the follower would fail the
  // test.
  EXPECT_EQ(out[0], follower);
  EXPECT_EQ(out[1].actuated, false);
  EXPECT_EQ(report["intent_filled"], 0);
}

// One joint of each outcome: a specific fill with intent, a weak fill, intent alone, and a
// specific fill with a negative intent.
TEST(ApplyMotionPriors, ReportEventsAndASecondRun) {
  const Json table = fixture_table();
  const Joints joints = {motion_joint("hinge", JointKind::REVOLUTE, "geometric"),
                         motion_joint("j7", JointKind::REVOLUTE, "geometric"),
                         motion_joint("rear_wheel", JointKind::CONTINUOUS, "geometric"),
                         motion_joint("slide", JointKind::PRISMATIC, "geometric")};
  const auto [out, report] = apply_motion_priors({}, joints, "Arm", true, &table);
  // Hinge and slide make the two limit fills; hinge, rear_wheel and slide make the three
  // decisions. The weak fill on "j7" is only counted and produces no event. Fractions are rounded
  // for the report, so 0.91666 appears as 0.917. Events follow the joint order, with limits before
  // intent.
  const Json expected = {
      {"limits_filled", 2},
      {"intent_filled", 3},
      {"weak_filled", 1},
      {"robot_class", "arm"},
      {"events",
       {{{"child", "hinge"}, {"set", "limits"}, {"tier", "token"}, {"limits", {-1.5, 1.5}}},
        {{"child", "hinge"}, {"set", "actuated"}, {"value", true}, {"frac", 0.85}},
        {{"child", "rear_wheel"}, {"set", "actuated"}, {"value", true}, {"frac", 0.917}},
        {{"child", "slide"}, {"set", "limits"}, {"tier", "token"}, {"limits", {0.0, 0.3}}},
        {{"child", "slide"}, {"set", "actuated"}, {"value", false}, {"frac", 0.15}}}}};
  EXPECT_EQ(report, expected);
  // Specific fills and decided intents stay; the weak fill is written again.
  const auto [again, report2] = apply_motion_priors({}, out, "arm", true, &table);
  // "j7" is filled again from the same kind bucket, so its values do not change and the second
  // output equals the first, although the weak count is 1 again.
  EXPECT_EQ(again, out);
  EXPECT_EQ(report2["limits_filled"], 0);
  EXPECT_EQ(report2["intent_filled"], 0);
  EXPECT_EQ(report2["weak_filled"], 1);
}

TEST(ApplyMotionPriors, ClassRolesAndTheNoOpPaths) {
  const Json table = fixture_table();
  const Joints joints = {motion_joint("mesh_004", JointKind::REVOLUTE, "geometric"),
                         motion_joint("mesh_005", JointKind::REVOLUTE, "geometric")};
  // Roles are keyed by the child link. "mesh_004" reaches the hip bucket through its role, while
  // "mesh_005" has none and drops to the kind tier.
  const auto [out, report] = apply_motion_priors({}, joints, "arm", true, &table, {{"mesh_004", "hip"}});
  EXPECT_EQ(out[0].limits, (std::pair{-0.7, 0.7}));
  EXPECT_EQ(out[1].limits_source, "corpus:motion-weak");

  // A disabled pass returns before normalising, so the report repeats "Arm" as written, where an
  // active run would say "arm".
  const auto [off, r_off] = apply_motion_priors({}, joints, "Arm", false, &table);
  EXPECT_EQ(off, joints);
  EXPECT_EQ(r_off, (Json{{"limits_filled", 0}, {"intent_filled", 0}, {"weak_filled", 0}, {"robot_class", "Arm"},
                         {"events", Json::array()}}));
  const Json empty = Json::object();
  // An empty table also returns early, so no class is derived and the report holds null instead of
  // "other".
  const auto [none, r_none] = apply_motion_priors({}, joints, std::nullopt, true, &empty);
  EXPECT_EQ(none, joints);
  EXPECT_TRUE(r_none["robot_class"].is_null());

  // No class given: derived from the names and kinds (here by a stand-in
  // classifier), then normalised; with nothing at all it is "other".
  std::vector<std::string> seen_tokens;
  Json seen_dof;
  const RobotClassNormaliser classes([&](const std::vector<std::string>& tokens, const Json& dof) {
    // The classifier may be called twice: with joint counts to derive a class from names, and with
    // a null record to normalise text. Only the first call is recorded here.
    if (!dof.is_null()) {
      seen_tokens = tokens;
      seen_dof = dof;
    }
    // The capital letter is deliberate: the derived class must itself pass through the normaliser
    // to come out as "humanoid".
    return std::pair{std::string("Humanoid"), 0.5};
  });
  const Parts parts = test_support::named_parts({"torso", "mesh_004"});
  const auto [derived, r_derived] = apply_motion_priors(parts, joints, "", true, &table, {}, classes);
  EXPECT_EQ(r_derived["robot_class"], "humanoid");
  // "mesh_004" and "mesh_005" contribute no tokens, so only "torso" reaches the classifier.
  EXPECT_EQ(seen_tokens, (std::vector<std::string>{"torso"}));
  EXPECT_EQ(seen_dof, (Json{{"movable", 2}, {"revolute", 2}, {"prismatic", 0}, {"continuous", 0}}));
  // With no parts, no joints and the default normaliser, the class still has to come out as a
  // corpus class, not as null or blank.
  const auto [nothing, r_nothing] = apply_motion_priors({}, {}, std::nullopt, true, &table);
  EXPECT_EQ(r_nothing["robot_class"], "other");
}

}  // namespace
}  // namespace vantorel::joints
