/*
 * Checks the mining statistics from the bottom up: the median and percentile helpers, then single
 * buckets fed by hand, then whole tables built from JSONL files in a temporary folder. Six
 * revolute joints with known values serve as the shared example, so the numbers expected of a
 * bucket reappear in the table tests. The last test hands a built table to the runtime lookup,
 * which ties the written layout to its reader.
 */
#include "vantorel/corpus/mining/train_priors.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_support/test_support.h"
#include "vantorel/joints/motion_prior.h"

namespace vantorel::corpus::mining {
namespace {

using test_support::TempDir;

TEST(MotionStats, MedianAndPercentile) {
  EXPECT_FALSE(median({}));
  EXPECT_EQ(*median({5, 1, 3}), 3.0);
  EXPECT_EQ(*median({1, 2, 3, 4, 5, 6}), 3.5);
  EXPECT_FALSE(pct({}, 0.1));
  // Position 0.1 x 5 = 0.5 lies halfway between the first two values, giving 1.5; 0.9 x 5 = 4.5
  // gives 5.5 in the same way.
  EXPECT_EQ(*pct({1, 2, 3, 4, 5, 6}, 0.1), 1.5);
  EXPECT_EQ(*pct({1, 2, 3, 4, 5, 6}, 0.9), 5.5);
  EXPECT_EQ(*pct({4}, 0.9), 4.0);
  // Unsorted input with position 0.1 x 2 = 0.2 between 1 and 3, about 1.4. The expectation is
  // spelled out as the interpolation because EXPECT_EQ compares doubles exactly.
  EXPECT_EQ(*pct({5, 1, 3}, 0.1), 1 * (1 - 0.2) + 3 * 0.2);
}

// The six revolute joints of the worked example.
std::vector<Json> six_limits() {
  // Four of the six are positive, so the actuated fraction is 0.667. Sorted they read 0, 0, 1.5,
  // 2, 3, 4, with median 1.75: zero efforts are samples too.
  const double efforts[] = {0, 1.5, 2, 0, 3, 4};
  std::vector<Json> out;
  for (int i = 0; i < 6; ++i) {
    // Lower bounds run from -1.0 to -1.5, so their median is -1.25 and their 10th percentile
    // -1.45, halfway between the two lowest. The upper bounds mirror them, and velocities 1 to 6
    // have median 3.5.
    out.push_back({{"lower", -1.0 - i * 0.1}, {"upper", 1.0 + i * 0.1}, {"effort", efforts[i]}, {"velocity", i + 1}});
  }
  return out;
}

TEST(MotionBucket, SixJointExample) {
  MotionBucket bucket;
  EXPECT_EQ(bucket.summarize(), Json::parse(R"({"n": 0})"));
  for (const Json& lim : six_limits()) bucket.add("revolute", lim);
  // Both sides become nlohmann::json, whose objects sort their keys, so this compares content and
  // not key order.
  EXPECT_EQ(nlohmann::json(bucket.summarize()), nlohmann::json::parse(R"({"n": 6, "actuated_frac": 0.667,
      "limits": {"revolute": {"lower": -1.25, "upper": 1.25, "lower_p10": -1.45, "upper_p90": 1.45, "n": 6}},
      "effort": {"revolute": 1.75}, "velocity": {"revolute": 3.5}})"));
  // Summarising must not disturb the samples: a second call has to give the same result.
  EXPECT_EQ(bucket.summarize(), bucket.summarize());
}

TEST(MotionBucket, ThresholdsAndRejectedValues) {
  MotionBucket bucket;
  // Five valid pairs are one short of MIN_SAMPLES, so no limits appear yet.
  for (int i = 0; i < 5; ++i) bucket.add("prismatic", {{"lower", 0.0}, {"upper", 0.1}});
  EXPECT_FALSE(bucket.summarize().contains("limits"));
  // Rejected pairs, a string, an infinite bound: counted joints, no pair.
  bucket.add("prismatic", {{"lower", 0.1}, {"upper", 0.1}});
  bucket.add("prismatic", {{"lower", 0.2}, {"upper", 0.1}});
  bucket.add("prismatic", {{"lower", "0"}, {"upper", 0.1}});
  bucket.add("prismatic", {{"lower", 0.0}, {"upper", std::numeric_limits<double>::infinity()}});
  bucket.add("prismatic", Json());
  EXPECT_FALSE(bucket.summarize().contains("limits"));
  // The sixth valid pair brings the limits in. Its effort of true is the only actuation among 11
  // joints, and 1 / 11 rounds to 0.091.
  bucket.add("prismatic", {{"lower", 0.0}, {"upper", 0.1}, {"effort", true}});
  const Json entry = bucket.summarize();
  EXPECT_EQ(entry["limits"]["prismatic"]["n"], 6);
  EXPECT_EQ(entry["n"], 11);
  EXPECT_EQ(entry["actuated_frac"], 0.091);
  // A non-empty array is neither an empty value nor an object, so it must throw rather than count
  // as a missing limit.
  EXPECT_THROW(bucket.add("prismatic", Json::array({1})), std::invalid_argument);
}

// Non-finite efforts and velocities stay out of the samples, so the written
// table always parses as strict JSON; a positive infinite effort still counts
// as actuated.
TEST(MotionBucket, NonFiniteEffortAndVelocityAreNotSampled) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MotionBucket bucket;
  for (int i = 0; i < 6; ++i) bucket.add("revolute", {{"effort", 2.0}, {"velocity", 1.0}});
  // Odd turns give an infinite effort and even turns a NaN one. Three of these six therefore count
  // as actuated, and with the six finite joints that makes 9 / 12 = 0.75.
  for (int i = 0; i < 6; ++i) bucket.add("revolute", {{"effort", i % 2 ? inf : nan}, {"velocity", i % 2 ? nan : inf}});
  const Json entry = bucket.summarize();
  EXPECT_EQ(entry["effort"]["revolute"], 2.0);
  EXPECT_EQ(entry["velocity"]["revolute"], 1.0);
  EXPECT_EQ(entry["actuated_frac"], 0.75);
  // With exceptions turned off, parse() reports bad input as a discarded value, which is what this
  // line tests for.
  EXPECT_FALSE(Json::parse(entry.dump(), nullptr, false).is_discarded());
}

TEST(MotionBucket, ContinuousHasNoLimitsAndOtherKindsOnlyCount) {
  MotionBucket bucket;
  // A negative effort is sampled, hence the median of -2.0, but does not make the joint actuated.
  for (int i = 0; i < 6; ++i) bucket.add("continuous", {{"lower", -1}, {"upper", 1}, {"effort", -2}});
  // The capital letter matches no kind, so nothing is sampled; the joint still raises n and, with
  // effort 3, the actuated count, giving 1 / 7 = 0.143.
  bucket.add("Revolute", {{"lower", -1}, {"upper", 1}, {"effort", 3}});
  EXPECT_EQ(bucket.summarize(), Json::parse(R"({"n": 7, "actuated_frac": 0.143, "effort": {"continuous": -2.0}})"));
}

TEST(MotionBucket, ActuatedFractionRoundsTiesToEven) {
  const auto frac = [](int actuated, int n) {
    MotionBucket bucket;
    for (int i = 0; i < n; ++i) bucket.add("revolute", {{"effort", i < actuated ? 1 : 0}});
    return bucket.summarize()["actuated_frac"].get<double>();
  };
  // 1 / 16 = 0.0625 and 3 / 16 = 0.1875 are exact in binary, so both are true ties at three
  // decimals: the first goes down to the even 2, the second up to the even 8.
  EXPECT_EQ(frac(1, 16), 0.062);
  EXPECT_EQ(frac(3, 16), 0.188);
  EXPECT_EQ(frac(2, 3), 0.667);
}

std::string rows_text(const std::vector<Json>& rows) {
  std::string text;
  for (const Json& r : rows) text += r.dump() + "\n";
  return text;
}

TEST(BuildMotionPriors, TiersThresholdAndLicenceFilter) {
  TempDir dir;
  std::vector<Json> rows;
  for (const Json& lim : six_limits()) {
    // The token is repeated on purpose: the token bucket must still report 6 joints, not 12.
    rows.push_back({{"license_class", "permissive"}, {"robot_class", "arm"}, {"type", "revolute"},
                    {"tokens", {"elbow", "elbow"}}, {"limit", lim}});
  }
  // Five prismatic rows of class "" ("other"): below the threshold everywhere.
  for (int i = 0; i < 5; ++i) {
    rows.push_back({{"license_class", "permissive"}, {"robot_class", ""}, {"type", "prismatic"}, {"limit", nullptr}});
  }
  rows.push_back({{"robot_class", "arm"}, {"type", "revolute"}});  // no licence class
  rows.push_back({{"license_class", "permissive"}, {"type", "fixed"}});
  const auto path = dir.write("joints.jsonl", rows_text(rows));
  const Json table = build_motion_priors(path);
  // Six revolute and five prismatic rows count; the row without a licence class and the fixed
  // joint do not.
  EXPECT_EQ(table["n_rows"], 11);
  EXPECT_EQ(table["source"], "harvested multi-format catalog (permissive)");
  EXPECT_EQ(table["kind"].size(), 1u);
  EXPECT_EQ(table["kind"]["revolute"]["n"], 6);
  EXPECT_EQ(table["class"].size(), 1u);
  EXPECT_TRUE(table["class"].contains("arm\trevolute"));
  EXPECT_EQ(table["token"]["elbow\trevolute"]["n"], 6);
  // All six joints share one class and one token, so the two tiers must hold equal summaries.
  EXPECT_EQ(table["class_token"]["arm\telbow\trevolute"], table["token"]["elbow\trevolute"]);
  // A sixth "other" prismatic row lifts its buckets over the threshold.
  rows.push_back(Json{{"license_class", "permissive"}, {"type", "prismatic"}});
  const Json six = build_motion_priors(dir.write("six.jsonl", rows_text(rows)));
  EXPECT_EQ(six["class"]["other\tprismatic"], Json::parse(R"({"n": 6, "actuated_frac": 0.0})")) << six.dump();
  const Json all = build_motion_priors(path, false);
  // Reads the first file again, without the extra prismatic row. The unlicensed revolute row now
  // counts, which makes 12 rows and 7 revolute joints; the fixed joint stays out.
  EXPECT_EQ(all["n_rows"], 12);
  EXPECT_EQ(all["source"], "catalog (all)");
  EXPECT_EQ(all["kind"]["revolute"]["n"], 7);
}

TEST(BuildMotionPriors, TableReadsBackThroughTheRuntimePrior) {
  TempDir dir;
  std::vector<Json> rows;
  for (const Json& lim : six_limits()) {
    rows.push_back({{"license_class", "permissive"}, {"robot_class", "arm"}, {"type", "revolute"},
                    {"tokens", {"elbow"}}, {"limit", lim}});
  }
  const Json table = build_motion_priors(dir.write("joints.jsonl", rows_text(rows)));
  const auto s = joints::suggest_motion(std::string("arm"), "elbow", models::JointKind::REVOLUTE, &table);
  ASSERT_TRUE(s);
  // The same six joints fill all four tiers, so this shows that the lookup prefers the most
  // specific one.
  EXPECT_EQ(s->tier, "class_token");
  EXPECT_EQ(s->support, 6);
  EXPECT_EQ(s->limits, std::make_pair(-1.25, 1.25));
  EXPECT_EQ(s->effort, 1.75);
  EXPECT_EQ(s->velocity, 3.5);
  EXPECT_EQ(s->actuated_frac, 0.667);
}

}  // namespace
}  // namespace vantorel::corpus::mining
