#include "vantorel/corpus/mining/priors.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/corpus/mining/table_io.h"
#include "vantorel/joints/semantic_prior_shape.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/util/files.h"

namespace vantorel::corpus::mining {
namespace {

using test_support::TempDir;

TEST(Percentile, InterpolatesBetweenClosestRanks) {
  EXPECT_EQ(percentile({}, 0.5), 0.0);
  EXPECT_EQ(percentile({7}, 0.9), 7.0);
  EXPECT_EQ(percentile({3, 1, 2}, 0.5), 2.0);
  EXPECT_EQ(percentile({-1.0, -2.0}, 0.5), -1.5);
  EXPECT_DOUBLE_EQ(percentile({1, 2, 3, 4, 5}, 0.1), 1.4);
}

TEST(LimitSummary, MediansTakenApartAndRounded) {
  EXPECT_FALSE(limit_summary({}));
  const Json three = *limit_summary({{-3.0, -1.0, 0.0}, {0.5, 2.0, 1.0}});
  EXPECT_EQ(three, Json::parse(R"({"lower": -1.0, "upper": 1.0, "n": 3})"));
  EXPECT_EQ((*limit_summary({{-1.0, -2.0}, {1.0, 3.0}}))["lower"].get<double>(), -1.5);
  EXPECT_EQ((*limit_summary({{1.0}, {1.23456789}}))["upper"].get<double>(), 1.234568);
}

TEST(BuildPriors, PermissiveGatePassesRowsWithoutAClass) {
  TempDir dir;
  const auto joints = dir.write("j.jsonl",
                                R"({"child": "arm", "type": "fixed"}
{"child": "arm", "type": "fixed", "license_class": "permissive"}
{"child": "arm", "type": "fixed", "license_class": "Permissive"}
{"child": "arm", "type": "fixed", "license_class": ""}
{"child": "arm", "type": "fixed", "license_class": null}
)");
  EXPECT_EQ(build_priors(joints, true)["n_joints"], 2);
  EXPECT_EQ(build_priors(joints, false)["n_joints"], 5);
  // The table says which filter its counts passed.
  EXPECT_EQ(build_priors(joints, true)["source"], "harvested open URDF corpus (SPDX-filtered, datasets/)");
  EXPECT_EQ(build_priors(joints, false)["source"], "harvested open URDF corpus (all licences, datasets/)");
}

TEST(BuildPriors, EmptyTableAndBadLines) {
  TempDir dir;
  const Json empty = build_priors(dir.write("a/joints.jsonl", "\n  \n"));
  EXPECT_EQ(empty, Json::parse(R"js({"version": 2, "source": "harvested open URDF corpus (all licences, datasets/)",
      "n_joints": 0, "n_tokens": 0, "tokens": {}, "global_limits": {}})js"));
  EXPECT_THROW(build_priors(dir.write("b/joints.jsonl", "{\"type\": \n")), std::runtime_error);
  EXPECT_THROW(build_priors(dir.write("c/joints.jsonl", "[1]\n")), std::runtime_error);
  EXPECT_THROW(build_priors(dir.write("d/joints.jsonl", "{\"child\": \"\xff\"}\n")), std::runtime_error);
}

Json features(double mid, double min, double gap) {
  return Json{{"extent_ratio_mid", mid}, {"extent_ratio_min", min}, {"inertia_gap_min", gap}};
}

TEST(BuildShapes, BucketsBySignatureWithMedianLimits) {
  TempDir dir;
  const Json rod = features(0.2, 0.1, 0.05);  // rod|sym
  std::string rows;
  const auto row = [&](const char* type, const Json& f, const Json& limits) {
    rows += Json{{"type", type}, {"features", f}, {"limits", limits}}.dump() + "\n";
  };
  row("revolute", rod, {-1, 1});
  row("revolute", rod, {-3, 2});
  row("fixed", rod, {-5, 5});          // counts, no pair
  row("revolute", rod, {0.5, 0.5});    // counts, no pair
  row("revolute", rod, {"0", "1"});    // counts, no pair
  row("Revolute", rod, {-1, 1});       // nowhere
  row("revolute", Json(nullptr), {-1, 1});  // nowhere
  row("prismatic", features(0.9, 0.8, 0.5), {0.0, 0.1});
  const Json shapes = build_shapes(dir.write("examples.jsonl", rows));
  EXPECT_EQ(nlohmann::json(shapes), nlohmann::json::parse(R"({
    "rod|sym": {"n": 5, "types": {"revolute": 4, "fixed": 1},
                "limits": {"revolute": {"lower": -2.0, "upper": 1.5, "n": 2}}},
    "blocky|asym": {"n": 1, "types": {"prismatic": 1},
                    "limits": {"prismatic": {"lower": 0.0, "upper": 0.1, "n": 1}}}})"));
  row("revolute", rod, {0, 4});
  EXPECT_EQ(build_shapes(dir.write("examples.jsonl", rows))["rod|sym"]["limits"]["revolute"],
            Json::parse(R"({"lower": -1.0, "upper": 2.0, "n": 3})"));
}

TEST(BuildPriors, ShapesComeFromBesideTheJointsOrTheGivenFile) {
  TempDir dir;
  const auto joints = dir.write("joints.jsonl", "");
  dir.write("examples.jsonl", Json{{"type", "fixed"}, {"features", features(0.2, 0.1, 0.5)}}.dump() + "\n");
  const Json beside = build_priors(joints);
  EXPECT_EQ(beside["n_shape_examples"], 1);
  EXPECT_EQ(beside["shapes"]["rod|asym"]["types"]["fixed"], 1);
  const Json missing = build_priors(joints, false, dir.path() / "nope.jsonl");
  EXPECT_FALSE(missing.contains("shapes"));
  EXPECT_FALSE(missing.contains("n_shape_examples"));
  const Json empty = build_priors(joints, false, dir.write("empty.jsonl", "\n"));
  EXPECT_EQ(empty["shapes"], Json::object());
  EXPECT_EQ(empty["n_shape_examples"], 0);
}

// The corpus writes non-finite bounds as NaN and Infinity literals; none of
// them may reach a median, or the table would hold values the runtime's
// strict JSON reader refuses.
TEST(BuildPriors, NonFiniteBoundsAreNeverUsed) {
  TempDir dir;
  const auto joints = dir.write("joints.jsonl", R"({"child": "elbow", "type": "revolute", "limit": {"lower": -Infinity, "upper": Infinity}}
{"child": "elbow", "type": "revolute", "limit": {"lower": NaN, "upper": 1.0}}
{"child": "elbow", "type": "revolute", "limit": {"lower": -1.0, "upper": Infinity}}
{"child": "elbow", "type": "prismatic", "limit": {"lower": -Infinity, "upper": 0.5}}
{"child": "elbow", "type": "revolute", "limit": {"lower": -2, "upper": 3}}
)");
  const Json table = build_priors(joints);
  EXPECT_EQ(table["n_joints"], 5);
  const Json expected = Json::parse(R"({"revolute": {"lower": -2.0, "upper": 3.0, "n": 1}})");
  EXPECT_EQ(table["global_limits"], expected);
  EXPECT_EQ(table["tokens"]["elbow"]["limits"], expected);
  const auto out = dir.path() / "joint_priors.json";
  write_sorted_table(out, table);
  EXPECT_TRUE(util::read_json_file(out).has_value());
}

TEST(BuildPriors, TableReadsBackThroughTheRuntimePrior) {
  TempDir dir;
  std::string rows;
  for (int i = 0; i < 12; ++i) {
    rows += Json{{"joint", "j"}, {"child", "elbow"}, {"type", "revolute"},
                 {"limit", {{"lower", -1.0 - i * 0.01}, {"upper", 2.0}}}}.dump() + "\n";
  }
  const Json table = build_priors(dir.write("joints.jsonl", rows));
  const auto suggestion = joints::suggest_type("elbow_link", &table);
  ASSERT_TRUE(suggestion);
  EXPECT_EQ(suggestion->type, "revolute");
  const auto limits = joints::suggest_limits("elbow", models::JointKind::REVOLUTE, &table, false);
  ASSERT_TRUE(limits);
  EXPECT_DOUBLE_EQ(limits->first, -1.055);
  EXPECT_DOUBLE_EQ(limits->second, 2.0);
}

}  // namespace
}  // namespace vantorel::corpus::mining
