// Every URDF of the shared robot folders through the readers.
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <map>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/corpus/build.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/formats.h"
#include "vantorel/corpus/stats.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus {
namespace {

namespace fs = std::filesystem;

TEST(CorpusRealInput, EveryUrdfParsesOrFailsWithItsMessage) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  // The two files that still hold xacro markup outside comments; every other
  // file parses (three keep the xacro command line in a comment only).
  const std::map<std::string, std::string> failures = {
      {"corpus/mycobot_description/urdf/ultraArm_p340/ultraArm_p340.urdf", "unexpanded-xacro"},
      {"corpus/nextage_description/urdf/NextageOpen.urdf", "unexpanded-xacro"},
  };
  CorpusStats stats;
  std::size_t files = 0;
  for (const char* source : {"robots", "corpus"}) {
    for (const fs::path& urdf : find_urdf_files(data / source)) {
      const std::string rel = urdf.lexically_relative(data).string();
      SCOPED_TRACE(rel);
      ++files;
      stats.n_files += 1;
      const ParsedRobot robot = parse_urdf_file(urdf);
      const auto expected = failures.find(rel);
      if (expected != failures.end()) {
        EXPECT_EQ(robot.error, expected->second);
      } else {
        EXPECT_TRUE(robot.ok()) << robot.error.value_or("");
        EXPECT_FALSE(robot.links.empty());
        EXPECT_EQ(extract_joints(urdf, "urdf").size(), robot.joints.size());
      }
      accumulate(stats, robot, source, urdf);
    }
  }
  EXPECT_EQ(files, 58u);
  EXPECT_EQ(stats.n_parsed, 56);
  EXPECT_EQ(stats.source_counts.entries, (Counter{{{"robots", 17}, {"corpus", 39}}}.entries));
  // The corpus README promises that every mesh reference resolves.
  EXPECT_EQ(stats.mesh_resolved, stats.mesh_total);
  long dof = 0;
  for (const long d : stats.dof_per_robot) dof += d;
  EXPECT_EQ(dof, stats.articulated_total);
  Json summary = to_json(stats);
  for (const char* lists : {"limit_span_by_type", "effort_by_type", "velocity_by_type", "dof_per_robot"}) summary.erase(lists);
  std::cout << util::json_dumps(summary) << "\n";
}

// The corpus table command on the shared corpus as laid out: one folder per
// robot, no dataset folders. Every URDF is walked; the two that hold xacro
// markup are told apart as such.
TEST(CorpusRealInput, TheTableCommandWalksEveryFolderOfTheCorpus) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const test_support::TempDir tmp;
  std::ostringstream out, err;
  ASSERT_EQ(corpus_main({"--datasets", (data / "corpus").string(), "--out", tmp.path().string()}, out, err), 0)
      << err.str();
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')),
            "[OK] Parsed 39/41 URDFs. Wrote dataset + report to " + tmp.path().string());
  EXPECT_NE(out.str().find("parse errors: {'unexpanded-xacro': 2}"), std::string::npos) << out.str();
  std::set<std::string> folders;
  std::ifstream robots(tmp.path() / "robots.jsonl");
  for (std::string line; std::getline(robots, line);) {
    const std::string path = util::json_loads(line).at("path").get<std::string>();
    folders.insert(path.substr(0, path.find('/')));
  }
  EXPECT_EQ(folders.size(), 39u);  // each folder but the two whose one URDF holds xacro markup
}

}  // namespace
}  // namespace vantorel::corpus
