#include "vantorel/corpus/mining/schema_report.h"

#include <gtest/gtest.h>

#include "vantorel/corpus/mining/test_archetypes.h"

#include "test_support/test_support.h"
#include "vantorel/corpus/mining/mine_schema.h"

namespace vantorel::corpus::mining {
namespace {

using test_support::TempDir;

using testing::archetype;

Json arm_record(long n, double p10, double p90) {
  return {{"n_robots", n},
          {"thin", n < MIN_CLASS_SUPPORT},
          {"dof_signature", {{"movable", {{"p10", p10}, {"p50", p10}, {"p90", p90}}}}},
          {"topology", {{"serial", n}}}};
}

TEST(ArchetypeCoverage, StrictBandComparisonsAndGaps) {
  const std::vector<schema::Archetype> library = {
      archetype("six_axis_arm", {"industrial arm"}, {{"movable", {4, 6}}}),
      archetype("big_arm", {"manipulator arm"}, {{"movable", 12}}),
      archetype("plain_arm", {"arm"}, Json::object()),
      archetype("quad", {"quadruped dog"}, {{"movable", {12, 12}}}),
      archetype("thing", {"zzz"}, Json::object()),
  };
  Json by_class = Json::object();
  by_class["arm"] = arm_record(20, 6.0, 9.0);
  by_class["wheeled"] = arm_record(8, 0.0, 2.0);
  by_class["quadruped"] = arm_record(5, 12.0, 12.0);
  by_class["drone"] = arm_record(7, 4.0, 4.0);
  const Json cov = archetype_coverage(by_class, &library);
  EXPECT_EQ(cov["archetype_to_class"]["thing"], "other");
  EXPECT_EQ(cov["class_to_archetypes"].dump(),
            R"({"arm":["six_axis_arm","big_arm","plain_arm"],"other":["thing"],"quadruped":["quad"]})");
  // [4, 6] touches p10 6.0: no mismatch; 12 lies above p90 9.0.
  EXPECT_EQ(cov["dof_range_mismatches"].dump(),
            R"([{"archetype":"big_arm","mapped_class":"arm","declared_movable":[12.0,12.0],)"
            R"("measured_movable_p10_p90":[6.0,9.0]}])");
  EXPECT_EQ(cov["grounded"].size(), 3u);
  EXPECT_EQ(cov["thin_or_unsupported"].dump(),
            R"([{"archetype":"quad","mapped_class":"quadruped","class_robots":5},)"
            R"({"archetype":"thing","mapped_class":"other","class_robots":0}])");
  EXPECT_EQ(cov["data_classes_without_archetype"].dump(),
            R"([{"class":"wheeled","n_robots":8,"dominant_topology":"serial"}])");
  by_class["arm"] = arm_record(20, 6.5, 9.0);
  EXPECT_EQ(archetype_coverage(by_class, &library)["dof_range_mismatches"][0]["declared_movable"].dump(), "[4.0,6.0]");
}

TEST(SchemaReport, MarkdownOfASmallCorpus) {
  TempDir dir;
  std::string robots;
  for (int i = 0; i < 8; ++i) {
    robots += Json{{"robot", "r" + std::to_string(i)}, {"repo", "x"}, {"robot_class", "arm"}, {"fmt", "urdf"},
                   {"dof", {{"movable", 6 + i % 2}, {"revolute", 6}}}}.dump() + "\n";
  }
  robots += Json{{"robot", "w"}, {"repo", "y"}, {"robot_class", "wheeled"}}.dump() + "\n";
  const std::vector<schema::Archetype> library = {archetype("arm6", {"arm"}, {{"movable", {1, 2}}})};
  const Json report = build_report(dir.write("a/robots_v3.jsonl", robots), dir.write("j.jsonl", ""), &library);
  EXPECT_EQ(report["source"], "robots_v3.jsonl + j.jsonl");
  EXPECT_EQ(render_report_md(report),
            "# Data-grounded robot schema report\n\n"
            "- robots mined: **9**  \u00b7  joint rows: **0**\n"
            "- source: `robots_v3.jsonl + j.jsonl`  \u00b7  min class support: 8\n\n"
            "## Per-class measured DOF signature\n\n"
            "| class | robots | movable p10/50/90 | rev p50 | pris p50 | cont p50 | topology | thin |\n"
            "|---|---|---|---|---|---|---|---|\n"
            "| arm | 8 | 6.0/6.5/7.0 | 6.0 | 0.0 | 0.0 | serial:8 |  |\n"
            "| wheeled | 1 | 0.0/0.0/0.0 | 0.0 | 0.0 | 0.0 | serial:1 | yes |\n\n"
            "## Coverage vs hand-curated archetypes\n\n"
            "**Data classes with no archetype (0):** none \u2014 every data class has an archetype\n\n"
            "**Thin/unsupported archetypes (0):** none\n\n"
            "**DOF-range mismatches (1)** \u2014 archetype's hand-set movable range vs measured p10-p90:\n\n"
            "| archetype | class | declared | measured p10-p90 |\n|---|---|---|---|\n"
            "| arm6 | arm | [1.0, 2.0] | [6.0, 7.0] |\n\n"
            "## Class -> archetypes (which fine classes share a coarse data bucket)\n\n"
            "- **arm** (8 robots): arm6\n");
}

}  // namespace
}  // namespace vantorel::corpus::mining
