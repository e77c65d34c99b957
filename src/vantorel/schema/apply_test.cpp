/*
 * Checks role matching, DOF counting and capping, the in-place role rules and the class-text front
 * door on small hand-built joint lists. Builders at the top of each section make joints, roles and
 * archetypes with neutral defaults, so a case sets only the properties it is about. The tests then
 * follow the order of the data: a name picks a role, the role changes the joint, the cap demotes
 * what exceeds a range, and the report describes the outcome. The front-door tests read archetype
 * files from a temporary directory and share the process-wide archetype cache, which has to be
 * cleared whenever such a file is replaced. The last test pins the source lists that decide which
 * joints a rule leaves alone.
 */
#include "vantorel/schema/apply.h"

#include <gtest/gtest.h>

#include <numbers>

#include "test_support/box_bodies.h"
#include "test_support/test_support.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/chain_templates.h"

namespace vantorel::schema {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// The default source "geometric" is on none of the protected lists and 0.5 lies below the
// promotion threshold, so a default joint is open to the cap and to promotion. With the parent
// left at "base" the joints are siblings; a series exists only where a test passes parents. Axis,
// limits, intent and mimic stay unset.
JointPrediction joint(std::string child, JointKind kind = JointKind::FIXED, double confidence = 0.5,
                      std::string source = "geometric", std::string parent = "base") {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  j.confidence = confidence;
  j.source = std::move(source);
  return j;
}

// Limits, actuated intent and axis hint stay unset, which the rules read as the role having no say
// on them; a test that needs one sets it on the returned record.
RoleSpec role(std::string name, std::vector<std::string> tokens, std::string type = "revolute") {
  RoleSpec r;
  r.role = std::move(name);
  r.tokens = std::move(tokens);
  r.type = std::move(type);
  return r;
}

// --- Role assignment -------------------------------------------------------------

TEST(AssignRole, ByNameTokensThenTheStructuralMap) {
  // The order of this list is part of the test, because equal scores go to the earlier role.
  // "side" stands before "arm" so that arm_l_2, with one hit for each, must yield "side".
  const std::vector<RoleSpec> roles = {role("shoulder", {"shoulder"}), role("elbow", {"elbow"}),
                                       role("side", {"l"}), role("arm", {"arm"}), role("knee", {"knee", "knee"}),
                                       role("capital", {"Wrist"})};
  // The entry for shoulder_a contradicts that child's own name, to show the map is consulted only
  // after the name has failed. "nowhere" is no role of the list, so Part_8 must end without one.
  const std::map<std::string, std::string> structural = {
      {"Part_7", "elbow"}, {"shoulder_a", "elbow"}, {"Part_8", "nowhere"}, {"", "knee"}};
  struct Case {
    const char* child;
    const std::map<std::string, std::string>* map;
    const char* expected;  // nullptr: no role
  };
  const Case cases[] = {
      {"left_shoulder_link", nullptr, "shoulder"},
      {"shoulder_elbow", nullptr, "shoulder"},  // one hit each: the earlier role
      {"arm_l_2", nullptr, "side"},             // "l" is a raw fragment; "arm" is one hit too, "side" is earlier
      {"link2arm", nullptr, "arm"},             // letter runs split at digits
      {"ShoulderPitch", nullptr, nullptr},      // one whole token "shoulderpitch"
      {"wrist", nullptr, nullptr},              // a capitalised role token matches nothing
      {"knee_elbow", nullptr, "knee"},          // "knee" listed twice scores 2
      {"Part_7", &structural, "elbow"},
      {"shoulder_a", &structural, "shoulder"},  // a name match wins over the map
      {"Part_8", &structural, nullptr},         // the map names a role the archetype lacks
      {"Part_9", &structural, nullptr},
      {"", &structural, "knee"},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    const RoleSpec* got = assign_role(c.child, roles, c.map);
    if (!c.expected) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->role, c.expected);
      EXPECT_GE(got, roles.data());  // the record itself, not a copy
    }
  }
  const std::vector<RoleSpec> one = {role("elbow", {"elbow"})};
  // The result points into the caller's vector, so it is valid only while that vector lives and is
  // not resized. That is why the roles sit in a named variable here and not in a temporary.
  EXPECT_EQ(assign_role("elbow_link", one), &one[0]);
  EXPECT_EQ(assign_role("wrist_link", one), nullptr);
  // Lower-casing and reading "-" as "_" gives upper_arm_link_2, which splits into the four
  // fragments expected; the set makes their order irrelevant.
  EXPECT_EQ(role_name_tokens("Upper-Arm_Link_2"), (std::set<std::string>{"arm", "upper", "link", "2"}));
}

// --- DOF check and cap ------------------------------------------------------------

Archetype arch_with_dof(Json dof, std::vector<RoleSpec> roles = {}) {
  Archetype a;
  a.id = "serial_arm_6dof";
  a.dof = std::move(dof);
  a.roles = std::move(roles);
  return a;
}

// Eight revolute joints and one spherical make 9 movable; the fixed one is not counted. Bounds are
// inclusive, so 9 passes [9, 9], while 8 against a maximum of 7 reports 1 spurious and 0 against a
// minimum of 1 reports 1 missing. The single spherical joint raises no issue despite its [0, 0]
// range. The revolute issue comes first although the ranges list continuous first, so the order is
// that of the check and not of the archetype.
TEST(DofCheck, IssueTextsAndOrder) {
  Joints joints;
  for (int i = 0; i < 8; ++i) joints.push_back(joint("r" + std::to_string(i), JointKind::REVOLUTE));
  joints.push_back(joint("s", JointKind::SPHERICAL));
  joints.push_back(joint("f", JointKind::FIXED));
  const Json dof = {{"continuous", {1, 2}}, {"spherical", {0, 0}}, {"prismatic", {0.0, 0.5}},
                    {"revolute", {6, 7}},   {"movable", {9, 9}}};
  const Json check = dof_check(arch_with_dof(dof), joints);
  EXPECT_EQ(check["counts"].dump(), R"({"movable":9,"revolute":8,"continuous":0,"prismatic":0,"spherical":1})");
  EXPECT_EQ(check["issues"], Json::array({"revolute: found 8, expected at most 7 (1 may be spurious)",
                                          "continuous: found 0, expected at least 1 (1 may be missing)"}));
  EXPECT_FALSE(check["ok"].get<bool>());
  // A bound is printed in the form the archetype gives it: the real 6.0 appears as "6.0" in both
  // places of the text, where the integer bounds above print without a decimal point.
  const Json reals = dof_check(arch_with_dof({{"movable", {6.0, 7}}}), {});
  EXPECT_EQ(reals["issues"], Json::array({"movable: found 0, expected at least 6.0 (6.0 may be missing)"}));
  const Json empty = dof_check(arch_with_dof(Json::object()), joints);
  EXPECT_TRUE(empty["ok"].get<bool>());
  EXPECT_EQ(empty["counts"]["movable"], 9);
  // Null and an empty array both mean that no range is given and pass. An array of three numbers
  // is malformed and throws, so a mistake in an archetype is not taken for an unbounded kind.
  EXPECT_TRUE(dof_check(arch_with_dof({{"revolute", nullptr}, {"movable", Json::array()}}), joints)["ok"].get<bool>());
  EXPECT_THROW(dof_check(arch_with_dof({{"revolute", {1, 2, 3}}}), joints), std::invalid_argument);
}

// Eight revolute joints against a maximum of 6 leave two to demote. The four at 0.1 have the
// lowest confidence but protected sources, matched by prefix, as "human:edit" and "library:servo"
// show. Of the others, b and d tie at 0.3 and go in list order, ahead of c at 0.5.
TEST(CapExcessDof, DemotesTheLowestConfidenceUnprotectedJoints) {
  Joints joints = {joint("p1", JointKind::REVOLUTE, 0.1, "human:edit"),
                   joint("p2", JointKind::REVOLUTE, 0.1, "brep:servo-output"),
                   joint("p3", JointKind::REVOLUTE, 0.1, "step:ap242"),
                   joint("p4", JointKind::REVOLUTE, 0.1, "library:servo"),
                   joint("a", JointKind::REVOLUTE, 0.9),
                   joint("b", JointKind::REVOLUTE, 0.3),
                   joint("c", JointKind::REVOLUTE, 0.5),
                   joint("d", JointKind::REVOLUTE, 0.3)};
  // Index 5 is b, the first to be demoted. It gets limits, an axis and an intent so that the
  // checks below can tell what a demotion clears (axis and limits, which mean nothing on a fixed
  // joint) from what it keeps (confidence and intent).
  joints[5].limits = std::pair{-1.0, 1.0};
  joints[5].axis = Vec3::UnitZ();
  joints[5].actuated = true;
  Json report = Json::object();
  const auto demoted = cap_excess_dof(joints, arch_with_dof({{"revolute", {0, 6}}}), report);
  EXPECT_EQ(demoted, (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(report["dof_capped"], Json::array({"b", "d"}));
  EXPECT_EQ(joints[5].kind, JointKind::FIXED);
  EXPECT_EQ(joints[5].source, "schema:serial_arm_6dof(dof-cap)");
  EXPECT_FALSE(joints[5].axis || joints[5].limits);
  EXPECT_DOUBLE_EQ(joints[5].confidence, 0.3);
  EXPECT_EQ(joints[5].actuated, true);
  EXPECT_EQ(joints[4].kind, JointKind::REVOLUTE);

  // A zero confidence goes first; mimic followers and protected joints stay
  // even when the kind remains over its maximum; "movable" is never capped.
  Joints more = {joint("x", JointKind::CONTINUOUS, 0.1), joint("y", JointKind::CONTINUOUS, 0.0),
                 joint("m", JointKind::CONTINUOUS, 0.0), joint("h", JointKind::CONTINUOUS, 0.0, "human")};
  // With a maximum of 0 all four continuous joints are in excess, but m follows x and h comes from
  // a human. Only y at 0.0 and then x at 0.1 can go, and the cap stops with two still over the
  // maximum.
  more[2].mimic = std::pair{std::string("x"), 1.0};
  Json report2 = Json::object();
  EXPECT_EQ(cap_excess_dof(more, arch_with_dof({{"continuous", {0, 0}}, {"movable", {0, 0}}}), report2),
            (std::vector<std::string>{"y", "x"}));
  // One revolute joint is within its own maximum of 1, and the "movable" maximum of 0 is not
  // enforced. The report gets no "dof_capped" key at all, so readers must test for the key and not
  // for an empty list.
  Joints within = {joint("x", JointKind::REVOLUTE)};
  Json untouched = Json::object();
  EXPECT_TRUE(cap_excess_dof(within, arch_with_dof({{"movable", {0, 0}}, {"revolute", {0, 1}}}), untouched).empty());
  EXPECT_FALSE(untouched.contains("dof_capped"));
  // The cap throws on a maximum of 0.5 for a kind that still has joints, although dof_check
  // accepts the same fractional bound for prismatic above. The two functions are not equally
  // strict about ranges.
  EXPECT_THROW(cap_excess_dof(more, arch_with_dof({{"prismatic", {0, 0}}, {"continuous", {0, 0.5}}}), untouched),
               std::invalid_argument);
}

// A leg drawn one body per part: each motor's cover turns on its housing's
// line, confident, and the knee is one guess; the cap takes the covers that
// repeat a hinge about its own line before the knee, which is the leg's own.
TEST(CapExcessDof, TakesCoaxialRepeatsBeforeAHingeOfItsOwnLine) {
  // An axis line is a point and a direction, so both have to be set for two hinges to be compared;
  // joint() alone sets neither.
  const auto hinge = [](std::string child, std::string parent, double confidence, Vec3 axis, Vec3 at) {
    JointPrediction j = joint(std::move(child), JointKind::REVOLUTE, confidence, "geometric", std::move(parent));
    j.axis = axis;
    j.origin_xyz = at;
    return j;
  };
  const Vec3 hip_line(0.3, 0.1, 0.45), knee_line(0.3, 0.2, 0.25);
  // The abad cover points along -X and sits 0.03 further along X, so it shares its housing's line:
  // neither the sense of the axis nor a shift along it matters. hip_housing passes through the
  // same point but turns about Y, which starts a new line, and the fixed bracket between them is
  // looked through. Shin and foot are parallel to the hip line, 0.2 and 0.4 below it, and so
  // repeat nothing.
  Joints joints = {hinge("abad_housing", "base", 0.9, Vec3::UnitX(), hip_line),
                   hinge("abad_cover", "abad_housing", 0.8, -Vec3::UnitX(), hip_line + Vec3(0.03, 0, 0)),
                   joint("bracket", JointKind::FIXED, 0.9, "geometric", "abad_cover"),
                   hinge("hip_housing", "bracket", 0.85, Vec3::UnitY(), hip_line),
                   hinge("hip_cover", "hip_housing", 0.85, Vec3::UnitY(), hip_line + Vec3(0, 0.03, 0)),
                   hinge("shin", "hip_cover", 0.5, Vec3::UnitY(), knee_line),
                   // parallel to the hip and the knee, on neither line
                   hinge("foot", "shin", 0.4, Vec3::UnitY(), knee_line - Vec3(0, 0, 0.2))};
  struct Case {
    std::int64_t most;
    std::vector<std::string> demoted;
  };
  // The hip's two hinges are equally confident: the one nearer the root stays.
  const Case cases[] = {{4, {"abad_cover", "hip_cover"}}, {3, {"abad_cover", "hip_cover", "foot"}}, {5, {"abad_cover"}}};
  // There are six revolute joints. A maximum of 5 takes only abad_cover, since 0.8 is below
  // hip_cover's 0.85; 4 takes both covers; 3 also takes foot, at 0.4 the least confident of the
  // rest. By confidence alone a maximum of 4 would have taken foot and shin and kept both covers.
  // Each case works on a copy because the cap changes its argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.most);
    Joints capped = joints;
    Json report = Json::object();
    EXPECT_EQ(cap_excess_dof(capped, arch_with_dof({{"revolute", {0, c.most}}}), report), c.demoted);
    EXPECT_EQ(capped[5].kind, JointKind::REVOLUTE);  // the knee
  }
  // The returned set holds pointers into `joints` and is ordered by address, so the names are
  // collected first to give a stable comparison. The pointers last only as long as that vector is
  // left unchanged.
  std::set<std::string> repeats;
  for (const auto* j : coaxial_repeats(joints)) repeats.insert(j->child);
  EXPECT_EQ(repeats, (std::set<std::string>{"abad_cover", "hip_cover"}));
}

// --- Applying an archetype -------------------------------------------------------------

models::AssemblyPart part(std::string name, bool with_cylinder) {
  // A part with a cylinder offers a measured axis; one without leaves promotion dependent on a
  // layout. The vector (0, 2, 0) has length 2 on purpose of scale: the promotion test expects a y
  // component of magnitude 1, so the axis must come out normalised.
  models::AssemblyPart p;
  p.mesh.name = std::move(name);
  if (with_cylinder) {
    models::BRepFeatures brep;
    brep.cylinders.push_back(models::CylinderFeature{Vec3::Zero(), Vec3(0, 2, 0), 0.01, 1e-3});
    p.mesh.brep = brep;
  }
  return p;
}

// Each role covers one path. "elbow" has limits, intent and a hint the test layout resolves;
// "spin" has a hint it does not resolve; "slide" has neither limits nor hint; "odd" has a type
// that is no joint kind, so it can give intent but no motion. At most 6 revolute joints are
// allowed, and the cap tests count on that.
Archetype arm() {
  RoleSpec elbow = role("elbow", {"elbow"});
  elbow.limits = std::pair{-1.5, 1.5};
  elbow.actuated = true;
  elbow.axis_hint = "lateral";
  RoleSpec spin = role("spin", {"spin"}, "continuous");
  spin.axis_hint = "vertical";
  RoleSpec slide = role("slide", {"slide"}, "prismatic");
  RoleSpec odd = role("odd", {"odd"}, "planar");
  odd.actuated = false;
  return arch_with_dof({{"revolute", {0, 6}}}, {elbow, spin, slide, odd});
}

// The role map is captured by value, so the returned function stays valid after the argument is
// gone. Only "lateral" resolves, to +Y; any other hint, and an unset one, gives nullopt, which
// leaves a proposal without an axis.
StructuralRolesFn layout_with_lateral(std::map<std::string, std::string> roles = {}) {
  return [roles](const Parts&, const Joints&, const Archetype&) {
    RoleLayout l;
    l.roles = roles;
    l.axis_for = [](const std::optional<std::string>& hint) -> std::optional<Vec3> {
      if (hint == "lateral") return Vec3::UnitY();
      return std::nullopt;
    };
    return l;
  };
}

TEST(ApplyArchetype, PromotionThresholdAndAxisSources) {
  const Parts parts = {part("elbow", true), part("spin", false), part("slide", true)};
  struct Case {
    const char* what;
    JointPrediction joint;
    bool structural;
    JointKind kind;
    const char* source;
    double confidence;
  };
  // Promotion includes 0.6 and excludes 0.61; along a measured axis 0.6 comes out as 0.7. elbow_b
  // has the elbow role but no entry in `parts`, so its axis can come only from the layout, and the
  // confidence becomes the smaller of its own and PROPOSAL_CONFIDENCE: 0.3 stays 0.3, 0.55 drops
  // to 0.45.
  const Case cases[] = {
      {"confidence 0.6 promotes", joint("elbow", JointKind::FIXED, 0.6), false, JointKind::REVOLUTE,
       "schema:serial_arm_6dof(elbow)", 0.7},
      {"confidence 0.61 does not", joint("elbow", JointKind::FIXED, 0.61), false, JointKind::FIXED, "geometric", 0.61},
      {"a B-Rep source is never promoted", joint("elbow", JointKind::FIXED, 0.3, "brep:x"), false, JointKind::FIXED,
       "brep:x", 0.3},
      {"no measured axis and no layout", joint("spin", JointKind::FIXED, 0.3), false, JointKind::FIXED, "geometric",
       0.3},
      {"a hint the layout cannot resolve", joint("spin", JointKind::FIXED, 0.3), true, JointKind::FIXED, "geometric",
       0.3},
      {"a proposal keeps the lower confidence", joint("elbow_b", JointKind::FIXED, 0.3), true, JointKind::REVOLUTE,
       "schema:serial_arm_6dof(elbow)/prior-axis", 0.3},
      {"a proposal caps the confidence", joint("elbow_b", JointKind::FIXED, 0.55), true, JointKind::REVOLUTE,
       "schema:serial_arm_6dof(elbow)/prior-axis", 0.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ApplyOptions options;
    options.structural = c.structural;
    const auto [out, report] = apply_archetype(parts, {c.joint}, arm(), options, layout_with_lateral());
    EXPECT_EQ(out[0].kind, c.kind);
    EXPECT_EQ(out[0].source, c.source);
    EXPECT_DOUBLE_EQ(out[0].confidence, c.confidence);
    if (c.kind == JointKind::REVOLUTE) {
      EXPECT_EQ(out[0].limits, (std::pair{-1.5, 1.5}));
      EXPECT_EQ(out[0].actuated, true);
      EXPECT_EQ(report["actuated_set"], 0);  // set by the promotion, not counted
      ASSERT_EQ(report["events"].size(), 1u);
      // The "/prior-axis" suffix on the source is what separates a proposed axis from a measured
      // one once the report is gone; the event, the counter and the source have to agree on it.
      const bool proposed = std::string(c.source).ends_with("/prior-axis");
      EXPECT_EQ(report["events"][0].dump(),
                Json({{"child", c.joint.child},
                      {"action", proposed ? "propose" : "promote"},
                      {"role", "elbow"},
                      {"to", "revolute"},
                      {"axis_from", proposed ? "prior" : "geometry"}})
                    .dump());
      EXPECT_EQ(report[proposed ? "proposed" : "promoted"], 1);
      ASSERT_TRUE(out[0].axis);
      // The magnitude is compared because the sign of an axis is not fixed by this rule.
      EXPECT_NEAR(std::abs(out[0].axis->y()), 1.0, 1e-9);
    }
    // The role is recorded even where the joint was left fixed, so an entry in "role_assignments"
    // does not mean that anything was changed.
    EXPECT_TRUE(report["role_assignments"].contains(c.joint.child)) << report.dump();
  }
}

// Neither role gives limits, so both promoted joints must stay without them. Both parts carry a
// cylinder, so the joints count as "promoted" along a measured axis and not as "proposed".
TEST(ApplyArchetype, PromotedLimitsByRoleKind) {
  const Parts parts = {part("spin", true), part("slide", true)};
  const auto [out, report] =
      apply_archetype(parts, {joint("spin", JointKind::FIXED, 0.3), joint("slide", JointKind::FIXED, 0.3)}, arm());
  EXPECT_EQ(out[0].kind, JointKind::CONTINUOUS);
  EXPECT_FALSE(out[0].limits);
  EXPECT_EQ(out[1].kind, JointKind::PRISMATIC);
  EXPECT_FALSE(out[1].limits);  // no stroke known: never a full turn in metres
  EXPECT_EQ(report["promoted"], 2);
}

TEST(ApplyArchetype, RefinementLimitsAndIntentOnMovableJoints) {
  // Seven joints start revolute, one more than arm() allows. Refining spin_a and spin_b to
  // continuous leaves five, so nothing is demoted; a cap run before the refinement would have
  // fixed spin_a, the first unprotected one among equals. The cap therefore has to follow the role
  // rules.
  Joints joints = {joint("spin_a", JointKind::REVOLUTE, 0.9, "brep:cylinder"),
                   joint("spin_b", JointKind::REVOLUTE, 0.9, "schema:other(x)"),
                   joint("spin_c", JointKind::REVOLUTE, 0.9, "onshape:mate"),
                   joint("elbow_a", JointKind::REVOLUTE, 0.9, "brep:cylinder"),
                   joint("elbow_b", JointKind::REVOLUTE, 0.9, "human"),
                   joint("elbow_c", JointKind::REVOLUTE, 0.9),
                   joint("odd", JointKind::REVOLUTE, 0.9),
                   joint("elbow_c", JointKind::PRISMATIC, 0.9)};
  // A full turn either way counts as having no real limit, so elbow_a takes the role's range of
  // -1.5 to 1.5. elbow_c already has that range and an explicit false intent, to show that neither
  // is written or counted again.
  joints[3].limits = std::pair{-std::numbers::pi, std::numbers::pi};
  joints[5].limits = std::pair{-1.5, 1.5};
  joints[5].actuated = false;
  // No parts are passed: refinement, limits and intent work from the joint and its role alone, and
  // only promotion needs geometry.
  const auto [out, report] = apply_archetype({}, joints, arm());
  EXPECT_EQ(out[0].kind, JointKind::CONTINUOUS);
  EXPECT_EQ(out[0].source, "schema:serial_arm_6dof(spin)");
  EXPECT_EQ(out[1].source, "schema:other(x)");  // a schema source is kept
  EXPECT_EQ(out[2].kind, JointKind::REVOLUTE);  // blocked
  EXPECT_EQ(out[3].limits, (std::pair{-1.5, 1.5}));
  EXPECT_EQ(out[4].source, "human");
  EXPECT_FALSE(out[4].limits);
  EXPECT_EQ(out[4].actuated, true);  // the intent rule tests no source
  EXPECT_EQ(out[5].actuated, false);  // set intent is never changed
  EXPECT_EQ(out[6].actuated, false);  // a type with no kind still gives intent
  EXPECT_EQ(report["refined"], 2);
  EXPECT_FALSE(out[7].limits);            // the elbow's radians do not bound a slide
  EXPECT_EQ(report["limits_filled"], 1);  // elbow_a; elbow_c already equal
  EXPECT_EQ(report["actuated_set"], 4);  // elbow_a, elbow_b, odd, the prismatic elbow_c
  EXPECT_EQ(report["role_assignments"]["elbow_c"], "elbow");
  // Two events for two refinements: filled limits and set intents appear in the counters but add
  // no event.
  ASSERT_EQ(report["events"].size(), 2u);
  EXPECT_EQ(report["events"][0]["action"], "refine-continuous");
}

// Eight equal joints exceed the archetype's maximum by two, so each switch shows in the result.
// Disabled, the joints come back unchanged and the cap is skipped even though cap_dof is still
// true, yet the DOF check is reported.
TEST(ApplyArchetype, SwitchesStructuralFailureAndTheCap) {
  Joints joints;
  for (int i = 0; i < 8; ++i) joints.push_back(joint("elbow" + std::to_string(i), JointKind::REVOLUTE, 0.5));
  ApplyOptions off;
  off.enabled = false;
  const auto [same, skipped] = apply_archetype({}, joints, arm(), off);
  EXPECT_EQ(same, joints);
  EXPECT_EQ(skipped.dump(),
            R"json({"archetype":"serial_arm_6dof","promoted":0,"proposed":0,"refined":0,"limits_filled":0,"actuated_set":0,"role_assignments":{},"role_source":"name","events":[],"dof_check":{"counts":{"movable":8,"revolute":8,"continuous":0,"prismatic":0,"spherical":0},"issues":["revolute: found 8, expected at most 6 (2 may be spurious)"],"ok":false}})json");
  const auto [capped, report] = apply_archetype({}, joints, arm());
  // All confidences are 0.5, so the tie falls to list order and elbow0 and elbow1 go. The check
  // that follows is ok, which shows it is computed on the joints as the cap left them.
  EXPECT_EQ(report["dof_capped"], Json::array({"elbow0", "elbow1"}));
  EXPECT_TRUE(report["dof_check"]["ok"].get<bool>());
  EXPECT_EQ(report.items().begin().key(), "archetype");
  ApplyOptions no_cap;
  no_cap.cap_dof = false;
  const auto [kept, uncapped] = apply_archetype({}, joints, arm(), no_cap);
  EXPECT_FALSE(uncapped.contains("dof_capped"));
  EXPECT_FALSE(uncapped["dof_check"]["ok"].get<bool>());

  // A throwing layout costs only the structural roles: the call still returns, "role_source" falls
  // back to "name", and Part_1, whose name matches no token, stays without a role.
  const StructuralRolesFn failing = [](const Parts&, const Joints&, const Archetype&) -> RoleLayout {
    throw std::runtime_error("no mirror");
  };
  const auto [named, by_name] = apply_archetype({}, {joint("Part_1", JointKind::FIXED, 0.3)}, arm(), {}, failing);
  EXPECT_EQ(by_name["role_source"], "name");
  EXPECT_TRUE(by_name["role_assignments"].empty());
  // The same joint gets its role from the map here. There is no part to measure, so its axis is
  // the layout's lateral one and the source carries the proposal suffix.
  const auto [mapped, by_map] = apply_archetype({}, {joint("Part_1", JointKind::FIXED, 0.3)}, arm(), {},
                                                layout_with_lateral({{"Part_1", "elbow"}}));
  EXPECT_EQ(by_map["role_source"], "name+structural");
  EXPECT_EQ(mapped[0].source, "schema:serial_arm_6dof(elbow)/prior-axis");
}

// The shipped structural roles behind the default seam: unnamed parts of a
// mirrored body take the shipped humanoid's roles from geometry alone.
TEST(ApplyArchetype, DefaultStructuralRolesNameUnnamedParts) {
  Parts parts = test_support::box_parts(test_support::ten_box_humanoid());
  Joints joints = test_support::ten_box_joints();
  std::map<std::string, std::string> renamed;
  // The old name is stored as the key before the part is renamed, because the joints below still
  // refer to it. The fixed "00" prefix gives three digits for the indices 0 to 9 of the ten boxes.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    renamed[parts[i].mesh.name] = "part_00" + std::to_string(i);
    parts[i].mesh.name = renamed[parts[i].mesh.name];
  }
  for (auto& j : joints) {
    // at() throws for a name that is no part, so a fixture whose joints and boxes disagree fails
    // here and not later as a wrong role.
    j.parent = renamed.at(j.parent);
    j.child = renamed.at(j.child);
  }
  const auto humanoid = get_archetype("humanoid");
  ASSERT_TRUE(humanoid);
  const auto [applied, report] = apply_archetype(parts, joints, *humanoid, {}, default_structural_roles());
  EXPECT_EQ(report["role_source"], "name+structural");
  const Json& roles = report["role_assignments"];
  EXPECT_EQ(roles["part_001"], "torso");  // the head: the second central role
  for (const auto& [part, role] : {std::pair{"part_002", "shoulder"}, std::pair{"part_003", "shoulder"},
                                   std::pair{"part_006", "hip"}, std::pair{"part_009", "knee"}}) {
    EXPECT_EQ(roles[part], role) << part;
  }
}

// --- The front door -----------------------------------------------------------------

class ApplySchema : public ::testing::Test {
 protected:
  // The cache outlives a test, so it is cleared on both sides: before, to drop what earlier tests
  // loaded, and after, so that no archetype from this temporary directory reaches later ones.
  void SetUp() override { clear_archetype_cache(); }
  void TearDown() override { clear_archetype_cache(); }
  test_support::TempDir dir;
  // `dof` is spliced in as raw JSON text, so it must be a complete value such as {}. Each call
  // overwrites the same lib.json, and a second call within a test needs a cache clear first.
  std::filesystem::path library(const std::string& dof) {
    return dir.write("lib.json", R"({"archetypes": [{"id": "arm", "names": ["robot arm"], "dof": )" + dof +
                                     R"(, "roles": [{"role": "elbow", "tokens": ["elbow"], "type": "revolute", "actuated": true}]}]})");
  }
  // The single joint is already revolute and has no intent, so a changed `actuated` is the sign
  // that the archetype was applied. No structural function is given; the role comes from the name
  // "elbow".
  std::pair<Joints, Json> run(const std::optional<std::string>& robot_class, const std::filesystem::path& lib,
                              bool enabled = true) {
    return apply_schema_with({}, {joint("elbow", JointKind::REVOLUTE)}, robot_class, enabled, lib, nullptr);
  }
};

TEST_F(ApplySchema, BlankDisabledWeakConfidentAndFailing) {
  const auto lib = library("{}");
  for (const std::optional<std::string>& blank : {std::optional<std::string>{}, std::optional<std::string>{"  "}}) {
    EXPECT_EQ(run(blank, lib).second, empty_schema_report());
  }
  EXPECT_EQ(run("robot arm", lib, false).second, empty_schema_report());
  // "robot" shares only one word with "robot arm": the match is named in the report but is not
  // confident, and the joints stay as they were. The full name scores 1.0 and is applied.
  const auto [weak_joints, weak] = run("robot", lib);
  EXPECT_EQ(weak["matched"], "arm");
  EXPECT_FALSE(weak["confident"].get<bool>());
  EXPECT_FALSE(weak.contains("applied"));
  EXPECT_FALSE(weak_joints[0].actuated);
  const auto [applied_joints, applied] = run("robot arm", lib);
  EXPECT_EQ(applied["score"], 1.0);
  EXPECT_EQ(applied["tier"], "lexical");
  EXPECT_EQ(applied["candidates"].size(), 1u);
  EXPECT_EQ(applied["applied"]["role_assignments"]["elbow"], "elbow");
  EXPECT_EQ(applied_joints[0].actuated, true);
  // A library path that does not exist is no error for the caller; it reads as a library without
  // candidates.
  const auto [none_joints, none] = run("zzz", dir.path() / "missing.json");
  EXPECT_TRUE(none["matched"].is_null());
  EXPECT_TRUE(none["candidates"].empty());
  EXPECT_FALSE(none.contains("confident"));

  clear_archetype_cache();
  const auto bad = library(R"({"revolute": [1, 2, 3]})");
  // apply_archetype lets the bad range throw, while the front door turns it into an "error" entry.
  // The match and its confidence stay in the report, so a reader can tell a failed application
  // from a failed match by "error" and the absent "applied".
  const auto [kept, failed] = run("robot arm", bad);
  EXPECT_EQ(failed["matched"], "arm");
  EXPECT_TRUE(failed["confident"].get<bool>());
  EXPECT_FALSE(failed.contains("applied"));
  EXPECT_NE(failed["error"].get<std::string>().find("not a pair of numbers"), std::string::npos);
}

// A class naming only the wheeled base says nothing of what the base carries:
// an arm on it chains more hinges than the base's archetype holds in all,
// and the archetype is then not applied, so its cap welds none of the arm.
TEST_F(ApplySchema, AClassNamingTheWheeledBaseOfALongerChainIsCarried) {
  // At most 2 revolute plus 0 prismatic joints make 2, the longest chain this base can hold; the
  // comparison below is against that sum and not against the "movable" maximum of 6.
  const auto lib = dir.write("base.json", R"({"archetypes": [{"id": "diff_drive_base", "names": ["mobile robot"],
      "dof": {"movable": [2, 6], "continuous": [2, 6], "revolute": [0, 2], "prismatic": [0, 0]},
      "roles": [{"role": "caster", "tokens": ["caster"], "type": "continuous"}]}]})");
  // Confidence 0.3 and an unprotected source make these hinges the first the cap would take, so
  // the arm keeps its joints only if the archetype is not applied.
  const auto rev = [](std::string child, std::string parent) {
    return joint(std::move(child), JointKind::REVOLUTE, 0.3, "guess:no-motion(seat)", std::move(parent));
  };
  const auto wheel = [](std::string child, std::string parent) {
    return joint(std::move(child), JointKind::CONTINUOUS, 0.8, "geom:wheel", std::move(parent));
  };
  const Joints wheels = {wheel("wheel_l", "base"), wheel("wheel_r", "base")};
  struct Case {
    const char* label;
    const char* robot_class;
    Joints more;
    bool carried;
  };
  // The arm has 3 hinges in series, the bracket passed through, and 3 > 2 means carried. Pan and
  // tilt make exactly 2, which the base still holds. Each caster is a series of 1, since its
  // continuous wheel is not counted, and two such branches are not added together.
  const Case cases[] = {
      // turret, shoulder and elbow in series, a fixed bracket between two
      {"an arm on the base", "mobile robot",
       {rev("turret", "base"), rev("shoulder", "turret"), joint("bracket", JointKind::FIXED, 0.5, "geometric", "shoulder"),
        rev("elbow", "bracket")},
       true},
      // a pan and tilt head chains two, as many as the base holds
      {"a pan-tilt head", "mobile robot", {rev("pan", "base"), rev("tilt", "pan")}, false},
      // two swivelling casters: each one hinge on the base, its wheel turning on
      {"two casters", "mobile robot",
       {rev("caster_l", "base"), wheel("caster_wheel_l", "caster_l"), rev("caster_r", "base"),
        wheel("caster_wheel_r", "caster_r")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Joints joints = wheels;
    joints.insert(joints.end(), c.more.begin(), c.more.end());
    const auto [out, report] = apply_schema_with({}, joints, c.robot_class, true, lib, nullptr);
    EXPECT_EQ(report["matched"], "diff_drive_base");
    EXPECT_EQ(report.value("carried", false), c.carried);
    EXPECT_EQ(report["confident"].get<bool>(), !c.carried);
    EXPECT_EQ(report.contains("applied"), !c.carried);
    EXPECT_EQ(report.contains("carries"), c.carried);
    if (c.carried) {
      // The report gives both numbers of the comparison, so the refusal to apply can be explained
      // without recounting the joints.
      EXPECT_EQ(report["carries"], (Json{{"in_series", 3}, {"holds", 2}}));
      for (std::size_t i = 0; i < joints.size(); ++i) EXPECT_EQ(out[i].kind, joints[i].kind) << joints[i].child;
    }
  }
  // Only a class naming the base alone: an arm archetype bounding its own
  // chains is applied to them, and a class naming an arm beside the base was
  // carried by its text already.
  const Joints chain = {rev("a", "base"), rev("b", "a"), rev("c", "b")};
  // The chain of 3 exceeds this archetype's 2 in each of these checks, so only the text decides
  // the result.
  EXPECT_FALSE(chain_beyond_vehicle(*load_archetypes(lib)->begin(), "robot arm", chain));
  // A word that only begins with a vehicle's keyword names no vehicle.
  EXPECT_FALSE(chain_beyond_vehicle(*load_archetypes(lib)->begin(), "carbon fibre robot", chain));
  // The text need not be a name of the archetype: "wheeled robot" is not listed in the library,
  // yet it names a wheeled base and nothing else.
  EXPECT_TRUE(chain_beyond_vehicle(*load_archetypes(lib)->begin(), "wheeled robot", chain));
  // The path b, w, a counts 2, because the continuous w is passed through without being counted.
  // The hinge c is a branch of its own with 1, and the result is the longest path, not the total
  // of 3.
  EXPECT_EQ(longest_movable_series({rev("a", "base"), wheel("w", "a"), rev("b", "w"), rev("c", "base")}), 2);
}

}  // namespace
}  // namespace vantorel::schema

namespace vantorel::schema {
namespace {

// Each rule keeps its own list of sources it leaves alone; they differ on
// purpose and are pinned here so that one cannot drift into another.
TEST(ProtectedSources, EachRuleKeepsItsOwnList) {
  using List = std::vector<std::string_view>;
  // The arrays are copied to vectors because their lengths differ in type. The comparison is by
  // position, so reordering a list fails as well as changing it. Only two specific "brep:" sources
  // are exempt from the cap; other B-Rep joints can be demoted.
  EXPECT_EQ(List(DOF_CAP_PROTECTED.begin(), DOF_CAP_PROTECTED.end()),
            (List{"step:ap242", "onshape:", "human", "library", "multipose", "brep:servo-output",
                  "brep:structural-pivot"}));
  // No "brep:" entry stands here, which is why the spin_a joint with source "brep:cylinder" above
  // may be refined to continuous while the "onshape:mate" one may not.
  EXPECT_EQ(List(AUTHORITATIVE_FREESPIN.begin(), AUTHORITATIVE_FREESPIN.end()),
            (List{"step:ap242", "onshape:", "human", "library", "multipose"}));
  EXPECT_EQ(List(joints::AUTHORITATIVE_TYPE.begin(), joints::AUTHORITATIVE_TYPE.end()),
            (List{"step:ap242", "onshape:", "human", "library", "multipose", "brep:"}));
  // These are the same five sources as in AUTHORITATIVE_FREESPIN in another order, but the two
  // lists serve different rules and a change to one must not be copied to the other unexamined.
  EXPECT_EQ(List(joints::AUTHORITATIVE_LIMITS.begin(), joints::AUTHORITATIVE_LIMITS.end()),
            (List{"human", "library", "multipose", "step:ap242", "onshape:"}));
  // The shortest list: "library" and "multipose" are exempt in the four lists above but not in
  // this one.
  EXPECT_EQ(List(CHAIN_PROTECTED.begin(), CHAIN_PROTECTED.end()), (List{"step:ap242", "onshape:", "human"}));
}

}  // namespace
}  // namespace vantorel::schema
