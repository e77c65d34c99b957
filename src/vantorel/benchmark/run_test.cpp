#include "vantorel/benchmark/run.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/cli/benchmark_command.h"
#include "vantorel/util/files.h"

namespace vantorel::benchmark {
namespace {

// Two boxes joined by one revolute joint about z.
Description two_boxes() {
  Description d;
  corpus::Visual box;
  box.geometry = corpus::Geometry{.kind = "box", .size = std::vector<double>{0.1, 0.1, 0.1}};
  d.links = {{"a", {box}}, {"b", {box}}};
  d.joints.push_back(corpus::Joint{"j", "revolute", "a", "b", {0, 0, 0.1}, {0, 0, 0}, corpus::Triple{0, 0, 1}, "+Z",
                                   0.0, std::nullopt, std::nullopt, std::nullopt});
  return d;
}

struct Harness {
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> loaded;
  RunnerServices services;

  Harness() {
    services.catalogue.descriptions = [] {
      std::vector<CatalogueEntry> entries;
      for (const char* name : {"zeta", "alpha", "a_very_long_robot_name_beyond_34_chars", "gpl_bot", "broken", "mid"}) {
        CatalogueEntry e;
        e.name = name;
        e.license_spdx = std::string(name) == "gpl_bot" ? "GPL-3.0" : "MIT";
        e.robot = std::string("Robot ") + name;
        e.tags = std::string(name) == "alpha" ? std::vector<std::string>{"quadruped", "arm"} : std::vector<std::string>{"arm"};
        entries.push_back(e);
      }
      entries[1].has_urdf = true;
      return entries;
    };
    services.catalogue.load_description = [this](const std::string& name) {
      loaded.push_back(name);
      if (name == "broken") throw std::runtime_error("no such file");
      return two_boxes();
    };
    services.infer_joints = [](std::vector<models::AssemblyPart>& parts) {
      models::JointPrediction p;
      p.parent = parts[0].mesh.name;
      p.child = parts[1].mesh.name;
      p.kind = models::JointKind::REVOLUTE;
      p.axis = models::Vec3(0, 0, -1);
      return std::vector<models::JointPrediction>{p};
    };
    services.out = &out;
    services.err = &err;
  }
  int run(std::vector<std::string> argv) { return cli::benchmark_main(argv, services); }
};

TEST(BenchmarkRunner, ListsPermissiveRowsSortedWithPaddedColumns) {
  Harness h;
  EXPECT_EQ(h.run({"--list", "--tags", "quadruped", "arm", "quadruped", "--limit", "1", "--json", "x.json"}), 0);
  const std::string out = h.out.str();
  EXPECT_EQ(out.substr(0, out.find('\n')), "5 permissive robots with tags ['quadruped', 'arm', 'quadruped']:");
  EXPECT_NE(out.find("\n  a_very_long_robot_name_beyond_34_chars MIT            Robot a_very_long_robot_name_beyond_34_chars  ['arm']\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n  alpha                              MIT            Robot alpha  ['arm', 'quadruped']\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(h.loaded.empty());
  Harness only_quadruped;
  only_quadruped.run({"--list", "--tags", "quadruped"});
  EXPECT_EQ(only_quadruped.out.str().substr(0, 40), "1 permissive robots with tags ['quadrupe");
}

TEST(BenchmarkRunner, ChoosesRobotsByNameLimitAndAll) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> loaded;
  };
  const Case cases[] = {
      {{}, {"a_very_long_robot_name_beyond_34_chars", "alpha", "broken", "mid", "zeta"}},
      {{"--limit", "2"}, {"a_very_long_robot_name_beyond_34_chars", "alpha"}},
      {{"--limit=0"}, {}},
      {{"--all", "--limit", "1"}, {"a_very_long_robot_name_beyond_34_chars", "alpha", "broken", "mid", "zeta"}},
      {{"--robots", "zeta", "gpl_bot", "zeta", "--limit", "1"}, {"zeta", "gpl_bot", "zeta"}},
      {{"--tags", "quadruped"}, {"alpha"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    Harness h;
    EXPECT_EQ(h.run(c.argv), 0);
    EXPECT_EQ(h.loaded, c.loaded);
  }
}

TEST(BenchmarkRunner, RobotLinesSkipsAggregateAndJson) {
  test_support::TempDir dir;
  Harness h;
  std::vector<std::pair<std::string, std::string>> skipped;
  h.services.on_skipped = [&](const std::string& name, const std::string& reason) { skipped.emplace_back(name, reason); };
  const std::string json = (dir.path() / "new/dir//report.json").string();
  EXPECT_EQ(h.run({"--robots", "mid", "broken", "gpl_bot", "--json", json}), 0);
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{{"broken", "failed to load 'broken': no such file"}}));
  const std::string out = h.out.str();
  EXPECT_EQ(out.substr(0, out.find("\n\n")),
            "Running benchmark on 3 robot(s)...\n"
            "  mid                                parts= 2 gt_joints= 1 struct_r= 1.00 struct_p= 1.00 type= 1.00 "
            "rotary=1/1 pris=0/0\n"
            "  gpl_bot                            parts= 2 gt_joints= 1 struct_r= 1.00 struct_p= 1.00 type= 1.00 "
            "rotary=1/1 pris=0/0");
  EXPECT_EQ(h.err.str(), "  SKIP broken: failed to load 'broken': no such file\n");
  EXPECT_NE(out.find("\n\n=== AGGREGATE ===\n  robots: 2\n  parts: 4\n"), std::string::npos);
  EXPECT_NE(out.find("\n  prismatic_recall: None\n"), std::string::npos);
  EXPECT_NE(out.find("\n  axis_median_deg: 0.0\n"), std::string::npos);
  EXPECT_NE(out.find("\n\nWrote " + (dir.path() / "new/dir/report.json").string() + "\n"), std::string::npos);
  std::ifstream file(dir.path() / "new/dir/report.json");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.substr(0, 36), "{\n  \"aggregate\": {\n    \"robots\": 2,\n");
  EXPECT_NE(text.find("\"per_robot\": [\n    {\n      \"name\": \"mid\",\n      \"license\": \"MIT\",\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"name\": \"gpl_bot\",\n      \"license\": \"\",\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

// A run whose every robot was skipped measured nothing: its all-zero
// aggregate is still shown, and the status says the run failed. One robot
// scored, or none asked for, is a run.
TEST(BenchmarkRunner, ARunThatScoredNoRobotFails) {
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string last_err_line;
  };
  const Case cases[] = {
      {{"--robots", "broken"}, 1, "no robot was scored: all 1 skipped"},
      {{"--robots", "broken", "broken"}, 1, "no robot was scored: all 2 skipped"},
      {{"--robots", "broken", "mid"}, 0, "  SKIP broken: failed to load 'broken': no such file"},
      {{"--limit=0"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    Harness h;
    EXPECT_EQ(h.run(c.argv), c.status);
    std::string err = h.err.str();
    if (!err.empty()) err.pop_back();
    EXPECT_EQ(err.substr(err.rfind('\n') + 1), c.last_err_line);
    EXPECT_NE(h.out.str().find("\n=== AGGREGATE ===\n"), std::string::npos);
  }
}

// A report path no file can take is refused before any robot is loaded, not
// after every one was scored.
TEST(BenchmarkRunner, AnUnwritableJsonPathIsRefusedBeforeTheRun) {
  test_support::TempDir dir;
  const std::filesystem::path file = dir.write("file", "");
  Harness h;
  EXPECT_EQ(h.run({"--robots", "mid", "--json", (file / "report.json").string()}), 2);
  EXPECT_TRUE(h.loaded.empty());
  EXPECT_EQ(h.out.str(), "");
  EXPECT_EQ(h.err.str().rfind("vantorel-benchmark: error: argument --json: ", 0), 0u) << h.err.str();
}

// A catalogue or tag filter that gives no robot is no run: only --limit 0
// asks for none.
TEST(BenchmarkRunner, NoRobotToScoreFailsBeforeTheRun) {
  struct Case {
    std::vector<std::string> argv;
    bool empty_catalogue;
    std::string err;
  };
  const Case cases[] = {
      {{"--tags", "nosuch"}, false,
       "vantorel-benchmark: no robot to score: the robot catalogue (VANTOREL_ROBOT_CATALOGUE) lists no permissive "
       "robot with tags ['nosuch']\n"},
      {{"--all"}, true,
       "vantorel-benchmark: no robot to score: the robot catalogue (VANTOREL_ROBOT_CATALOGUE) lists no permissive "
       "robot\n"},
      {{}, true,
       "vantorel-benchmark: no robot to score: the robot catalogue (VANTOREL_ROBOT_CATALOGUE) lists no permissive "
       "robot\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    Harness h;
    if (c.empty_catalogue) h.services.catalogue.descriptions = [] { return std::vector<CatalogueEntry>{}; };
    EXPECT_EQ(h.run(c.argv), 1);
    EXPECT_EQ(h.err.str(), c.err);
    EXPECT_EQ(h.out.str(), "");
    EXPECT_TRUE(h.loaded.empty());
  }
}

// A robot the serving models were trained on is marked on its line and in
// the report, and the aggregate says how many there were.
TEST(BenchmarkRunner, InSampleRobotsAreMarked) {
  test_support::TempDir dir;
  Harness h;
  h.services.in_sample = in_sample_of({"mid"});
  const std::string json = (dir.path() / "report.json").string();
  EXPECT_EQ(h.run({"--robots", "mid", "gpl_bot", "--json", json}), 0);
  const std::string out = h.out.str();
  EXPECT_NE(out.find(" pris=0/0  (in sample)\n  gpl_bot "), std::string::npos) << out;
  EXPECT_NE(out.find("\n  in sample: 1 of 2 robot(s) are in the learned models' training set; their figures are no "
                     "out-of-sample quality\n"),
            std::string::npos)
      << out;
  const Json report = Json::parse(util::read_text_file(json));
  EXPECT_EQ(report["per_robot"][0]["in_sample"], true);
  EXPECT_EQ(report["per_robot"][1]["in_sample"], false);
  Harness none;
  none.run({"--robots", "mid"});
  EXPECT_EQ(none.out.str().find("in sample"), std::string::npos);
}

TEST(BenchmarkRunner, MissingCatalogueFolderIsAnError) {
  test_support::TempDir dir;
  Harness h;
  h.services.catalogue = local_catalogue({dir.path() / "absent"});
  EXPECT_THROW(h.run({"--list"}), std::runtime_error);
  h.services.catalogue = local_catalogue({dir.path()});
  EXPECT_EQ(h.run({"--list"}), 0);
  EXPECT_EQ(h.out.str(), "0 permissive robots:\n");
}

TEST(BenchmarkRunner, ArgumentErrorsAndHelp) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const Case cases[] = {
      {{"--limit", "x"}, "argument --limit: invalid int value: 'x'"},
      {{"--limit", "-2"}, "argument --limit: invalid non-negative int value: '-2'"},
      {{"--all", "--limit=-1"}, "argument --limit: invalid non-negative int value: '-1'"},
      {{"--limit"}, "argument --limit: expected one argument"},
      {{"--robots", "--all"}, "argument --robots: expected at least one argument"},
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"extra"}, "unrecognized arguments: extra"},
      {{"--l"}, "ambiguous option: --l could match --list, --limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Harness h;
    EXPECT_EQ(h.run(c.argv), 2);
    const std::string err = h.err.str();
    EXPECT_EQ(err.substr(0, 6), "usage:");
    EXPECT_NE(err.find("vantorel-benchmark: error: " + c.error + "\n"), std::string::npos) << err;
    EXPECT_TRUE(h.loaded.empty());
  }
  // The usage line wraps at the terminal width as every other command's does.
  test_support::ScopedEnv width("COLUMNS", "80");
  Harness wrapped;
  EXPECT_EQ(wrapped.run({"--limit"}), 2);
  EXPECT_EQ(wrapped.err.str(),
            "usage: vantorel-benchmark [-h] [--list] [--robots ROBOTS [ROBOTS ...]]\n"
            "                          [--tags TAGS [TAGS ...]] [--limit LIMIT] [--all]\n"
            "                          [--json JSON]\n"
            "vantorel-benchmark: error: argument --limit: expected one argument\n");
  Harness help;
  EXPECT_EQ(help.run({"--all", "-h"}), 0);
  EXPECT_NE(help.out.str().find("Heuristic joint-inference benchmark on permissively-licensed robots."), std::string::npos);
  EXPECT_NE(help.out.str().find("Max robots to run (default 8)."), std::string::npos);
  Harness abbreviated;
  EXPECT_EQ(abbreviated.run({"--rob", "mid"}), 0);
  EXPECT_EQ(abbreviated.loaded, std::vector<std::string>{"mid"});
}

}  // namespace
}  // namespace vantorel::benchmark
