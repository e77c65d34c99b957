/*
 * Feeds apply_library small JSON catalogues written to a temporary directory and compares the
 * joints and hit records it returns with expected values. The helpers supply a two-part assembly,
 * a joint between the two parts and the catalogue text; the table test runs its cases through
 * them, and the later tests alter parts or text for axis choice, shared part names and bad values.
 * The last test checks detail::json_truth on its own. Since apply_library takes a path and not
 * parsed data, a catalogue has to be on disk before the call.
 */
#include "vantorel/library/identity.h"

#include <gtest/gtest.h>

#include <numbers>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"

namespace vantorel::library {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::TempDir;

// All cylinders get the same first and third values, so only direction and area can decide between
// them.
models::BRepFeatures cylinders(std::vector<std::pair<Vec3, double>> dirs_and_areas) {
  models::BRepFeatures f;
  for (const auto& [dir, area] : dirs_and_areas) f.cylinders.push_back({Vec3::Zero(), dir, 0.01, area});
  return f;
}

// Parent "Base" and a child named "Widget" whose dominant cylinder runs
// along Y (twice as long, so not unit length).
Parts widget_parts(std::optional<models::BRepFeatures> child_brep = cylinders({{{1, 0, 0}, 1.0}, {{0, 2, 0}, 3.0}})) {
  // In metres, so Widget is 30 by 20 by 10 mm, the size of the "small" entry in
  // LaterPartOfOneNameIsIdentified.
  return {test_support::make_part("Base", test_support::box_mesh({0.1, 0.1, 0.01})),
          test_support::make_part("Widget", test_support::box_mesh({0.03, 0.02, 0.01}), std::move(child_brep))};
}

// Axis, limits, actuated and source keep their defaults, so a case spells out only the fields it
// sets or expects to change.
JointPrediction joint(JointKind kind, double confidence) {
  JointPrediction j;
  j.parent = "Base";
  j.child = "Widget";
  j.kind = kind;
  j.confidence = confidence;
  return j;
}

// joint_json is spliced in as raw JSON and cls goes between quotes unescaped, so both must already
// fit there. The 90 mm dimensions are far from Widget's box, yet the bearing cases still expect a
// strong hit: what they test is whether the entry has dimensions at all, and with_dims = false
// takes them away.
std::string one_entry(const std::string& cls, const std::string& joint_json, bool with_dims = true) {
  return R"({"entries": [{"name": "the entry", "class": ")" + cls + R"(", "name_patterns": ["widget"],)" +
         (with_dims ? R"("key_dims_mm": [90, 90, 90],)" : "") + R"("joint": )" + joint_json + "}]}";
}

// catalog is the JSON text, not a path. mode is the mode expected in the one hit; nullopt means
// that no hit is expected, and in those rows out equals in.
struct Case {
  const char* what;
  std::string catalog;
  JointPrediction in;
  JointPrediction out;
  std::optional<std::string> mode;
};

// Takes the joint by value, so the shared fixed06 and rev05 stay as they are while the change is
// made to a copy.
JointPrediction with(JointPrediction j, auto&& change) {
  change(j);
  return j;
}

// The expected values follow three modes. Strong (bearing, fastener) replaces the kind and lifts
// confidence to at least 0.95; fallback does the same for a hinge on a doubtful fixed joint; weak
// keeps the kind, adds data and lifts confidence to at least 0.9.
TEST(ApplyLibrary, DecidesByClassStrengthAndJointState) {
  constexpr double kHalfPi = std::numbers::pi / 2;
  const auto fixed06 = joint(JointKind::FIXED, 0.6);
  const auto rev05 = joint(JointKind::REVOLUTE, 0.5);
  const std::string servo = R"({"type": "revolute", "limits_deg": [-90, 90], "actuated": true})";
  const std::string hinge = R"({"type": "revolute", "limits_deg": [0, 180]})";
  const Case cases[] = {
      {"bearing decides a weak fixed joint", one_entry("bearing", R"({"type": "continuous", "limits_deg": [0, 1]})"),
       fixed06, with(fixed06, [](auto& j) {
         // The entry's [0, 1] limits are absent here: a continuous joint is expected without any.
         // The axis is the child's larger cylinder, (0, 2, 0), brought to unit length.
         j.kind = JointKind::CONTINUOUS, j.confidence = 0.95, j.source = "library:bearing", j.axis = Vec3(0, 1, 0);
       }), "strong"},
      {"strong never lowers confidence", one_entry("bearing", R"({"type": "continuous"})"),
       joint(JointKind::FIXED, 1.0), with(joint(JointKind::FIXED, 1.0), [](auto& j) {
         // Confidence is not set because the input's 1.0 is already above 0.95 and must survive.
         j.kind = JointKind::CONTINUOUS, j.source = "library:bearing", j.axis = Vec3(0, 1, 0);
       }), "strong"},
      {"fastener fixes a revolute joint", one_entry("fastener", R"({"type": "fixed", "actuated": 0})"),
       with(rev05, [](auto& j) { j.axis = Vec3(1, 0, 0), j.limits = std::pair{-1.0, 1.0}; }),
       with(rev05, [](auto& j) {
         // Built from plain rev05, so the axis and limits given to the input must be gone once the
         // joint is fixed. The entry's numeric 0 has to read as false.
         j.kind = JointKind::FIXED, j.confidence = 0.95, j.source = "library:fastener", j.actuated = false;
       }), "strong"},
      {"bearing without dimensions only enriches", one_entry("bearing", R"({"type": "fixed"})", false), fixed06,
       fixed06, std::nullopt},
      {"servo leaves a fixed joint", one_entry("servo", servo), fixed06, fixed06, std::nullopt},
      {"servo enriches a revolute joint", one_entry("servo", servo), rev05, with(rev05, [&](auto& j) {
         // No axis is expected although Widget has cylinders: a weak match does not supply one.
         j.limits = std::pair{-kHalfPi, kHalfPi}, j.actuated = true, j.confidence = 0.9, j.source = "library:servo";
       }), "weak"},
      {"weak match without data still tags", one_entry("servo", R"({"note": 1})"), rev05,
       with(rev05, [](auto& j) { j.confidence = 0.9, j.source = "library:servo"; }), "weak"},
      {"weak keeps a continuous joint's limits", one_entry("servo", servo),
       with(joint(JointKind::CONTINUOUS, 0.95), [](auto& j) { j.limits = std::pair{-3.0, 3.0}; }),
       with(joint(JointKind::CONTINUOUS, 0.95), [](auto& j) {
         // The limits stay at 3 radians either way instead of the servo's 90 degrees, and 0.95 is
         // not pulled down to 0.9, but actuated and source are still written.
         j.limits = std::pair{-3.0, 3.0}, j.actuated = true, j.source = "library:servo";
       }), "weak"},
      {"hinge decides a fixed joint below the gate", one_entry("hinge", hinge, false),
       joint(JointKind::FIXED, 0.84), with(joint(JointKind::FIXED, 0.84), [&](auto& j) {
         // 0.84 lies just under the gate; the next row holds 0.85 and expects no change, so the
         // gate value itself already protects a fixed joint.
         j.kind = JointKind::REVOLUTE, j.confidence = 0.95, j.source = "library:hinge", j.axis = Vec3(0, 1, 0),
         j.limits = std::pair{0.0, std::numbers::pi};
       }), "fallback"},
      {"hinge leaves a fixed joint at the gate", one_entry("hinge", hinge, false), joint(JointKind::FIXED, 0.85),
       joint(JointKind::FIXED, 0.85), std::nullopt},
      {"hinge leaves a spherical joint", one_entry("hinge", hinge, false), joint(JointKind::SPHERICAL, 0.1),
       joint(JointKind::SPHERICAL, 0.1), std::nullopt},
      {"hinge on a revolute joint is weak", one_entry("hinge", hinge, false), rev05, with(rev05, [&](auto& j) {
         j.limits = std::pair{0.0, std::numbers::pi}, j.confidence = 0.9, j.source = "library:hinge";
       }), "weak"},
      {"millimetre travel of a prismatic joint", one_entry("bearing", R"({"type": "prismatic", "limits_mm": [0, 50]})"),
       fixed06, with(fixed06, [](auto& j) {
         // 50 mm of travel becomes 0.05, as joints hold metres.
         j.kind = JointKind::PRISMATIC, j.confidence = 0.95, j.source = "library:bearing", j.axis = Vec3(0, 1, 0),
         j.limits = std::pair{0.0, 0.05};
       }), "strong"},
      {"reversed degrees pass as written", one_entry("servo", R"({"limits_deg": [90, -90]})"), rev05,
       with(rev05, [&](auto& j) {
         // The lower value ends up above the upper one: the pair is converted to radians but
         // neither swapped nor refused.
         j.limits = std::pair{kHalfPi, -kHalfPi}, j.confidence = 0.9, j.source = "library:servo";
       }), "weak"},
      {"an axis the joint has stays", one_entry("bearing", R"({"type": "revolute"})"),
       with(fixed06, [](auto& j) { j.axis = Vec3(0, 0, 2); }), with(fixed06, [](auto& j) {
         // The length of 2 shows that an existing axis is neither replaced by the child's Y
         // cylinder nor normalised.
         j.kind = JointKind::REVOLUTE, j.confidence = 0.95, j.source = "library:bearing", j.axis = Vec3(0, 0, 2);
       }), "strong"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter gives each case a path of its own, so a catalogue cached under one path cannot
    // answer for a later case.
    const auto path = dir.write("c" + std::to_string(n++) + ".json", c.catalog).string();
    auto [joints, hits] = apply_library(widget_parts(), {c.in}, path);
    // An assertion, because joints[0] below would read outside an empty vector; a failure ends the
    // whole test, not just this case.
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_EQ(joints[0], c.out);
    if (c.mode) {
      ASSERT_EQ(hits.size(), 1u);
      EXPECT_EQ(hits[0], (Json{{"child", "Widget"}, {"entry", "the entry"}, {"class", Json::parse(c.catalog)["entries"][0]["class"]}, {"mode", *c.mode}}));
    } else {
      EXPECT_TRUE(hits.empty());
    }
  }
}

TEST(ApplyLibrary, AxisFromTheChildThenTheParentCylinder) {
  TempDir dir;
  const auto path = dir.write("c.json", one_entry("bearing", R"({"type": "revolute"})")).string();
  // The child has no cylinders, the parent's largest has a zero direction
  // and a smaller one along -Z.
  Parts parts = widget_parts(models::BRepFeatures{});
  parts[0].mesh.brep = cylinders({{{0, 0, -3}, 1.0}, {{0, 0, 0}, 5.0}});
  auto [joints, hits] = apply_library(parts, {joint(JointKind::FIXED, 0.5)}, path);
  EXPECT_FALSE(joints[0].axis) << "the dominant cylinder is the largest, and a zero direction gives no axis";
  // Now the largest cylinder has a usable direction: (0, 0, -3) is scaled to unit length and keeps
  // its sign.
  parts[0].mesh.brep = cylinders({{{0, 0, -3}, 5.0}});
  std::tie(joints, hits) = apply_library(parts, {joint(JointKind::FIXED, 0.5)}, path);
  EXPECT_EQ(joints[0].axis, Vec3(0, 0, -1));
}

// Both entries match the name, so size has to decide. The first Widget fits "small" and the
// second, 300 by 200 by 100 mm, fits "big"; a hit on "big" shows that the joint's child name led
// to the later part.
TEST(ApplyLibrary, LaterPartOfOneNameIsIdentified) {
  TempDir dir;
  const auto path = dir.write("c.json", R"({"entries": [{"name": "small", "class": "servo", "key_dims_mm": [30, 20, 10],
      "name_patterns": ["widget"], "joint": {"limits_deg": [-10, 10]}},
      {"name": "big", "class": "servo", "key_dims_mm": [300, 200, 100], "name_patterns": ["widget"],
      "joint": {"limits_deg": [-20, 20]}}]})").string();
  Parts parts = widget_parts();
  parts.push_back(test_support::make_part("Widget", test_support::box_mesh({0.3, 0.2, 0.1})));
  const auto [joints, hits] = apply_library(parts, {joint(JointKind::REVOLUTE, 0.5)}, path);
  EXPECT_EQ(hits.at(0)["entry"], "big");
}

// A missing file leaves the joints alone, while a file that parses but holds an unknown type, a
// type that is not text or three limits must throw.
TEST(ApplyLibrary, MissingCatalogueOrBadValues) {
  TempDir dir;
  const Joints in = {joint(JointKind::REVOLUTE, 0.5)};
  const auto [same, none] = apply_library(widget_parts(), in, (dir.path() / "missing.json").string());
  EXPECT_EQ(same, in);
  EXPECT_TRUE(none.empty());
  for (const char* bad : {R"({"type": "hinged"})", R"({"type": 3})"}) {
    SCOPED_TRACE(bad);
    // Character 9 is the first one of the type value, a quote in one text and 3 in the other.
    // to_string turns it into its character code, so in ASCII the files are bad34.json and
    // bad51.json.
    const auto path = dir.write(std::string("bad") + std::to_string(bad[9]) + ".json", one_entry("bearing", bad)).string();
    EXPECT_THROW(apply_library(widget_parts(), in, path), std::exception);
  }
  const auto path = dir.write("pair.json", one_entry("servo", R"({"limits_deg": [1, 2, 3]})")).string();
  EXPECT_THROW(apply_library(widget_parts(), in, path), std::invalid_argument);
}

// Containers and strings count by emptiness, not content: [0] is true although its element is
// false, and "no" is true as text.
TEST(JsonTruth, FollowsPythonTruthValues) {
  for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(detail::json_truth(Json::parse(falsy))) << falsy;
  }
  for (const char* truthy : {"true", "1", "-0.5", "\"no\"", "[0]", "{\"a\": 0}"}) {
    EXPECT_TRUE(detail::json_truth(Json::parse(truthy))) << truthy;
  }
}

}  // namespace
}  // namespace vantorel::library
