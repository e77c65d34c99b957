/*
 * Checks the randomisation ranges from the bottom up: first the uncertainty fraction alone, then
 * the limit ranges built on it, then the content and order of joint entries, link entries and the
 * whole document. Two helpers build joints and wrap them in a result, so each test states just the
 * values it depends on. Computed doubles are compared exactly, which relies on the rounding done
 * by the code under test.
 */
#include "vantorel/rl/randomization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vantorel/util/pytext.h"

namespace vantorel::rl {
namespace {

using models::JointKind;
using models::JointPrediction;

// The deciding stage, source, is not set here and keeps its own default, which an entry shows as
// "default" when no limits source is given.
JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind,
                      std::optional<std::pair<double, double>> limits = std::nullopt,
                      std::optional<std::string> limits_source = std::nullopt, double confidence = 1.0) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  j.limits = limits;
  j.limits_source = limits_source;
  j.confidence = confidence;
  return j;
}

// The link and joint counts stay 0 whatever the list holds; build_randomization reads the joints
// themselves, not the counts.
models::ConversionResult result_with(std::vector<JointPrediction> joints, std::vector<Json> inertia_quality = {}) {
  models::ConversionResult r{.robot_name = "bot", .urdf_path = "bot.urdf", .mesh_dir = "meshes", .num_links = 0,
                             .num_joints = 0};
  r.joints = std::move(joints);
  r.inertia_quality = std::move(inertia_quality);
  return r;
}

TEST(LimitUncertainty, FromSourceWordsAndConfidence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::string> source;
    double confidence;
    double fraction;
  };
  // The fraction is base + 0.1 * (1 - confidence) before the cap. "sim:self-collision-sweep" at
  // 0.9 gives 0.05 + 0.01 = 0.06, and a missing source at 0.0 gives 0.12 + 0.1 = 0.22.
  const Case cases[] = {
      {"corpus:motion-weak", 0.3, 0.3},          // words of both lists: the guessed base, capped
      {"sim:self-collision-sweep", 0.9, 0.06},   // measured
      {"JOINT SET BY HUMAN", 0.5, 0.1},          // case does not matter
      {"placeholder", 1.0, 0.25},
      {"multipose:revolute", 1.0, 0.12},         // neither list
      {"servo:contracted", 1.0, 0.12},
      {"", 1.0, 0.12},
      {std::nullopt, 1.0, 0.12},
      {std::nullopt, 0.0, 0.22},
      {std::nullopt, 5.0, 0.12},                 // above 1 counts as 1
      {std::nullopt, -2.0, 0.22},                // below 0 counts as 0
      {std::nullopt, nan, 0.12},                 // not a number: the bare base
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.value_or("<none>") + " at " + util::float_repr(c.confidence));
    EXPECT_EQ(limit_uncertainty(c.source, c.confidence), c.fraction);
  }
}

TEST(BuildRandomization, JointRangesWidenByUncertaintyAndStopAtTheOtherLimit) {
  struct Case {
    const char* what;
    JointPrediction joint;
    double fraction;
    std::vector<double> lower_range, upper_range;
  };
  // In the prismatic case a span of 0.1 times 0.13 gives a delta of 0.013 around each limit. Its
  // base is 0.12 even though the deciding stage reads "default", a guessed word that would have
  // led to 0.26. Equal limits get the floor span of 1e-6, whose delta of 1.2e-7 vanishes in
  // rounding.
  const Case cases[] = {
      {"revolute from the B-Rep", joint("a", "b", JointKind::REVOLUTE, {{-1.57, 1.57}}, "brep:cylinder", 0.8), 0.07,
       {-1.7898, -1.3502}, {1.3502, 1.7898}},
      {"prismatic without a source", joint("a", "b", JointKind::PRISMATIC, {{0.0, 0.1}}, std::nullopt, 0.9), 0.13,
       {-0.013, 0.013}, {0.087, 0.113}},
      {"equal limits collapse", joint("a", "b", JointKind::REVOLUTE, {{0.5, 0.5}}), 0.12, {0.5, 0.5}, {0.5, 0.5}},
      {"inverted limits", joint("a", "b", JointKind::REVOLUTE, {{1.0, 0.0}}), 0.12, {1.0, 0.0}, {1.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RandomizationSpec spec = build_randomization(result_with({c.joint}));
    ASSERT_EQ(spec.joints.size(), 1u);
    const Json& e = spec.joints[0];
    EXPECT_EQ(e["uncertainty_frac"].get<double>(), c.fraction);
    // Nominal limits pass through unrounded, unlike the two ranges.
    EXPECT_EQ(e["nominal_limits"], Json::array({c.joint.limits->first, c.joint.limits->second}));
    EXPECT_EQ(e["lower_range"].get<std::vector<double>>(), c.lower_range);
    EXPECT_EQ(e["upper_range"].get<std::vector<double>>(), c.upper_range);
  }
}

TEST(BuildRandomization, JointEntriesKeepOrderKeysAndSources) {
  JointPrediction hinge = joint("base", "upper_arm", JointKind::REVOLUTE, {{-1.0, 1.0}}, "", 0.12345);
  hinge.source = "geometric:cylinder";
  // wheel carries limits, yet its entry below shows none: the continuous kind alone rules them
  // out.
  JointPrediction wheel = joint("base", "wheel", JointKind::CONTINUOUS, {{-1.0, 1.0}}, "sim:sweep", 0.5);
  JointPrediction free_hinge = joint("upper_arm", "forearm", JointKind::REVOLUTE);
  const RandomizationSpec spec = build_randomization(result_with(
      {hinge, joint("base", "bolt", JointKind::FIXED), wheel, joint("forearm", "wrist", JointKind::SPHERICAL),
       joint("forearm", "plate", JointKind::PLANAR), joint("forearm", "nut", JointKind::SCREW), free_hinge}));
  // Seven joints go in; fixed, spherical, planar and screw drop out, and the other three keep
  // their input order.
  ASSERT_EQ(spec.joints.size(), 3u);
  std::vector<std::string> keys;
  // Json keeps keys in insertion order, so this pins the order in which the entry is filled.
  for (const auto& [key, value] : spec.joints[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"joint", "kind", "confidence", "limits_source", "nominal_limits",
                                            "lower_range", "upper_range", "uncertainty_frac"}));
  EXPECT_EQ(spec.joints[0]["joint"], "j_upper_arm");
  EXPECT_EQ(spec.joints[0]["confidence"].get<double>(), 0.123);
  // An empty limits source names the deciding stage instead.
  EXPECT_EQ(spec.joints[0]["limits_source"], "geometric:cylinder");
  // Continuous joints and joints without limits get no ranges.
  EXPECT_EQ(spec.joints[1], Json::parse(R"({"joint": "j_wheel", "kind": "continuous", "confidence": 0.5,
                                             "limits_source": "sim:sweep"})"));
  EXPECT_EQ(spec.joints[2], Json::parse(R"({"joint": "j_forearm", "kind": "revolute", "confidence": 1.0,
                                             "limits_source": "default"})"));
}

TEST(BuildRandomization, LinksInNameOrderWithTheirMassMethods) {
  // a has a row without a method and d has no row; both end as "mirtich". An unknown method such
  // as "weird" is reported by name but scaled by the default range.
  const std::vector<Json> quality = {
      Json::parse(R"({"name": "b", "method": "hull_fallback", "mass_kg": 1.0, "bbox_fill_fraction": 0.5})"),
      Json::parse(R"({"name": "c", "method": "weird"})"),
      Json::parse(R"({"name": "a"})"),
      Json::parse(R"({"name": "b", "method": "mirtich_voxelized"})"),  // a later row replaces
      Json::parse(R"({"name": "e", "method": "mirtich_repaired"})"),   // no joint names it
  };
  // The joints run from d down to a, so the ascending result comes from sorting, not from input
  // order. b and c are each named by two joints yet get one entry.
  const RandomizationSpec spec = build_randomization(
      result_with({joint("d", "c", JointKind::FIXED), joint("c", "b", JointKind::SPHERICAL),
                   joint("b", "a", JointKind::PRISMATIC, {{0.0, 1.0}})},
                  quality));
  EXPECT_EQ(Json(spec.links), Json::parse(R"([
    {"link": "a", "mass_method": "mirtich", "mass_scale_range": [0.95, 1.05]},
    {"link": "b", "mass_method": "mirtich_voxelized", "mass_scale_range": [0.85, 1.15]},
    {"link": "c", "mass_method": "weird", "mass_scale_range": [0.95, 1.05]},
    {"link": "d", "mass_method": "mirtich", "mass_scale_range": [0.95, 1.05]}])"));
  // The table is asked directly here because the entries above show neither method: a later row
  // replaces b's hull_fallback, and no joint names e.
  EXPECT_EQ(mass_scale_range("hull_fallback"), std::make_pair(0.7, 1.3));
  EXPECT_EQ(mass_scale_range("mirtich_repaired"), std::make_pair(0.9, 1.1));
}

TEST(BuildRandomization, NoJointsStillGivesPhysicsAndARowWithoutNameIsRefused) {
  const RandomizationSpec spec = build_randomization(result_with({}));
  EXPECT_TRUE(spec.joints.empty());
  EXPECT_TRUE(spec.links.empty());
  // The physics ranges are constants, so they are present even for a result without joints or
  // links.
  EXPECT_EQ(spec.physics, Json::parse(R"({"friction_range": [0.6, 1.4], "restitution_range": [0.0, 0.2]})"));
  const Json doc = spec.to_dict();
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "robot_name", "note", "joints", "links", "physics"}));
  EXPECT_EQ(doc["schema"], "vantorel.rl.randomization/1");

  // The joint is well formed and fixed, so the exception comes from the row alone.
  EXPECT_THROW(build_randomization(result_with({joint("a", "b", JointKind::FIXED)}, {Json::parse(R"({"method": "x"})")})),
               std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::rl
