#include "vantorel/corpus/mining/ground_archetypes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

#include "vantorel/corpus/mining/test_archetypes.h"

namespace vantorel::corpus::mining {
namespace {

using testing::archetype;

std::vector<Json> robots_with(const std::string& cls, const std::vector<int>& movable) {
  std::vector<Json> rows;
  for (std::size_t i = 0; i < movable.size(); ++i) {
    rows.push_back({{"robot", "r" + std::to_string(i)}, {"robot_class", cls}, {"tokens", {"quadruped"}},
                    {"dof", {{"movable", movable[i]}}}});
  }
  return rows;
}

TEST(MatchRobots, ClassAndDistinctiveTokens) {
  schema::Archetype stage = archetype("linear_stage", {"gripper stage"}, Json::object());
  schema::RoleSpec role;
  role.tokens = {"Carriage", "yaw", "xy"};
  stage.roles.push_back(role);
  EXPECT_EQ(distinctive_tokens(stage), (std::set<std::string>{"Carriage", "gripper", "linear", "stage"}));
  const std::string cls = coarse_class(stage);
  std::vector<Json> rows = {{{"robot", "big_stage"}, {"robot_class", cls}},
                            {{"robot", "x"}, {"robot_class", cls}, {"tokens", {"carriage"}}},
                            {{"robot", "y"}, {"robot_class", cls}, {"tokens", {"Carriage"}}},
                            {{"robot", "stage"}, {"robot_class", "zzz"}}};
  const auto matched = match_robots(stage, rows, false);
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_EQ(matched[0], &rows[0]);
  EXPECT_EQ(matched[1], &rows[2]);
  EXPECT_EQ(match_robots(stage, rows, true).size(), 3u);
  const schema::Archetype generic = archetype("arm_j1", {"robot arm"}, Json::object());
  EXPECT_TRUE(distinctive_tokens(generic).empty());
  EXPECT_TRUE(match_robots(generic, {{{"robot", "arm"}, {"robot_class", coarse_class(generic)}}}, false).empty());
}

TEST(Propose, RefineConflictAgreeAndThin) {
  const schema::Archetype quad = archetype("quad", {"quadruped"}, {{"movable", {8, 18}}, {"prismatic", 4}});
  const std::string cls = coarse_class(quad);
  const auto rows = robots_with(cls, {12, 12, 12, 12, 13, 13, 15, 15, 16, 16});
  const Json p = propose(quad, rows, true);
  EXPECT_EQ(p["support"], 10);
  EXPECT_EQ(p["keys"]["movable"].dump(),
            R"({"curated":[8.0,18.0],"measured_apply":[12,16],"measured_iqr":[12,15],"measured_p10_p90":[12,16],)"
            R"("median":13.0,"n":10,"status":"refine"})");
  // Four declared as one number: curated [4.0, 4.0]; the data's 0 is below it.
  EXPECT_EQ(p["keys"]["prismatic"]["status"], "conflict");
  EXPECT_FALSE(p["keys"].contains("revolute"));
  EXPECT_EQ(propose(quad, rows, false)["keys"]["movable"]["status"], "agree");
  EXPECT_EQ(propose(quad, {rows.begin(), rows.end() - 1}, true)["keys"]["movable"]["status"], "thin");

  const schema::Archetype six = archetype("quad", {"quadruped"}, {{"movable", {6, 7}}});
  const Json tie = propose(six, robots_with(cls, {6, 6, 6, 6, 7, 7, 7, 7, 7, 7}), true)["keys"]["movable"];
  EXPECT_EQ(tie["measured_apply"].dump(), "[6.0,7.0]");
  EXPECT_EQ(tie["median"], 7.0);
  EXPECT_EQ(tie["status"], "agree");
  const Json above = propose(six, robots_with(cls, {7, 7, 7, 7, 7, 8, 8, 8, 8, 8}), true)["keys"]["movable"];
  EXPECT_EQ(above["median"], 7.5);
  EXPECT_EQ(above["status"], "conflict");
  const Json none = propose(six, {}, true);
  EXPECT_EQ(none["keys"]["movable"].dump(),
            R"({"curated":[6.0,7.0],"measured_apply":[6.0,0],"measured_iqr":[0,0],"measured_p10_p90":[0,0],)"
            R"("median":0,"n":0,"status":"thin"})");
}

TEST(Propose, RealCountsTruncate) {
  const schema::Archetype quad = archetype("quad", {"quadruped"}, {{"movable", {0, 20}}});
  std::vector<Json> rows(10, Json{{"robot", "r"}, {"robot_class", coarse_class(quad)}, {"dof", {{"movable", 6.9}}}});
  EXPECT_EQ(propose(quad, rows, true)["keys"]["movable"]["median"], 6.0);
}

Json refine_entry(Json apply) {
  return {{"status", "refine"}, {"curated", {8.0, 18.0}}, {"measured_iqr", {12, 15}}, {"median", 13.0}, {"n", 10},
          {"measured_apply", std::move(apply)}};
}

TEST(ApplyProposals, NarrowsInPlaceWithProvenanceAndABackup) {
  test_support::TempDir dir;
  const std::string original =
      "{\"version\": 1, \"archetypes\": [\n"
      " {\"id\": \"quad\", \"dof\": {\"movable\": [8, 18], \"revolute\": [8, 18]}, \"dof_provenance\": {\"old\": 1},"
      " \"notes\": \"x\"},\n"
      " {\"id\": \"caf\u00e9\", \"names\": [\"caf\u00e9\"], \"dof\": {\"movable\": 1.50}}]}";
  const auto path = dir.write("cat.txt", original);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Recent times, access after modification, so reading the file does not
  // move its access time.
  const time_t clock_now = ::time(nullptr);
  const struct timespec old_times[2] = {{clock_now - 60, 0}, {clock_now - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  Json proposals = Json::array();
  proposals.push_back({{"archetype", "quad"}, {"support", 12},
                       {"keys", {{"movable", refine_entry({8.0, 16})}, {"revolute", refine_entry({12, 16})},
                                 {"prismatic", {{"status", "conflict"}, {"measured_apply", {0, 0}}}}}}});
  const WriteBack done = apply_proposals(proposals, path);
  EXPECT_EQ(done.archetypes_changed, 1);
  EXPECT_EQ(done.keys_changed, 2);
  ASSERT_TRUE(done.backup);
  EXPECT_EQ(done.backup->filename(), "cat.json.bak");
  struct stat st {};
  ASSERT_EQ(::stat(done.backup->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, clock_now - 120);
  EXPECT_EQ(st.st_atim.tv_sec, clock_now - 60);
  EXPECT_EQ(util::read_text_file(*done.backup), original);
  EXPECT_EQ(util::read_text_file(path),
            "{\n  \"version\": 1,\n  \"archetypes\": [\n    {\n      \"id\": \"quad\",\n      \"dof\": {\n"
            "        \"movable\": [\n          8.0,\n          16\n        ],\n"
            "        \"revolute\": [\n          12,\n          16\n        ]\n      },\n"
            "      \"dof_provenance\": {\n        \"source\": \"measured:corpus_v2\",\n        \"support\": 12,\n"
            "        \"keys\": [\n          \"movable\",\n          \"revolute\"\n        ]\n      },\n"
            "      \"notes\": \"x\"\n    },\n    {\n      \"id\": \"caf\\u00e9\",\n      \"names\": [\n"
            "        \"caf\\u00e9\"\n      ],\n      \"dof\": {\n        \"movable\": 1.5\n      }\n    }\n  ]\n}\n");
  // Nothing to refine: neither the catalogue nor the backup is touched.
  const std::string now = util::read_text_file(path);
  util::write_text_file(*done.backup, "kept");
  proposals[0]["keys"]["movable"]["status"] = "agree";
  proposals[0]["keys"]["revolute"]["status"] = "thin";
  const WriteBack none = apply_proposals(proposals, path);
  EXPECT_EQ(none.archetypes_changed, 0);
  EXPECT_FALSE(none.backup);
  EXPECT_EQ(util::read_text_file(path), now);
  EXPECT_EQ(util::read_text_file(*done.backup), "kept");
  util::write_text_file(path, R"({"archetypes": [{"dof": {}}]})");
  EXPECT_THROW(apply_proposals(proposals, path), std::invalid_argument);
}

TEST(GroundingReport, SummaryTablesAndThinLine) {
  Json proposals = Json::array();
  proposals.push_back({{"archetype", "stewart_platform"}, {"coarse_class", "other"}, {"support", 9}, {"keys", Json::object()}});
  proposals.push_back({{"archetype", "quad"}, {"coarse_class", "quadruped"}, {"support", 10},
                       {"keys", {{"movable", refine_entry({12, 16})},
                                 {"revolute", {{"status", "conflict"}, {"curated", {6.0, 7.0}}, {"measured_iqr", {8, 9}},
                                               {"median", 8.5}, {"n", 10}}}}}});
  proposals.push_back({{"archetype", "delta"}, {"coarse_class", "arm"}, {"support", 0}, {"keys", Json::object()}});
  EXPECT_EQ(render_grounding_report(proposals),
            "# Archetype DOF grounding (curated vs measured corpus)\n\n"
            "- archetypes: 3  \u00b7  will refine: **1**  \u00b7  conflicts (flagged, not applied): 1  \u00b7  "
            "thin/no-data: 2\n\n"
            "## Refinements \u2014 tighten curated range to the data's IQR cluster (applied with --apply)\n\n"
            "| archetype | key | curated | measured IQR (p25-p75) | median | n |\n|---|---|---|---|---|---|\n"
            "| quad | movable | [8.0, 18.0] | [12, 15] | 13.0 | 10 |\n\n"
            "## Conflicts \u2014 data cluster sits OUTSIDE curation (kept curated; review)\n\n"
            "| archetype | class | key | curated | measured IQR | median | n | likely cause |\n"
            "|---|---|---|---|---|---|---|---|\n"
            "| quad | quadruped | revolute | [6.0, 7.0] | [8, 9] | 8.5 | 10 | coarse class != archetype "
            "(e.g. humanoid vs biped, gripper vs linear stage) |\n\n"
            "## Thin / no matching data (kept curated)\n\ndelta, stewart_platform\n");
  EXPECT_NE(render_grounding_report(Json::array()).find("thin/no-data: 0\n"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::corpus::mining
