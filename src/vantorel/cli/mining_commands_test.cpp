#include "vantorel/cli/mining_commands.h"

#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/corpus/mining/priors.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/archetypes.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

template <typename Main>
Outcome run(Main main, std::vector<std::string> argv) {
  std::ostringstream out, err;
  Outcome r;
  r.status = main(argv, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// One row per edge of the aggregation; each comment says where it counts.
constexpr const char* kJoints =
    R"({"joint": "j1", "child": "elbow", "type": "revolute", "limit": {"lower": -3, "upper": 0.5}}
{"joint": "j2", "child": "elbow", "type": "revolute", "limit": {"lower": -1, "upper": 2}}

{"joint": "j3", "child": "elbow", "type": "revolute", "limit": {"lower": 0.0, "upper": 1.0, "effort": 5}}
{"joint": "left_wheel_joint", "child": "left_wheel_link", "type": "continuous", "limit": {"lower": -1, "upper": 1}}
{"joint": "slide", "child": "rail", "type": "prismatic", "limit": {"lower": 0, "upper": 0.25}}
{"joint": "j6", "child": "base", "type": "fixed"}
{"joint": "j7", "child": "elbow", "type": "Revolute", "limit": {"lower": -1, "upper": 1}}
{"joint": "j8", "child": "x", "type": "revolute", "limit": {"lower": -1, "upper": "1"}}
{"joint": "j9", "child": "rail", "type": "prismatic", "limit": {"lower": 0.1, "upper": Infinity}}
{"joint": "j10", "child": "gripper", "type": "floating"}
)";

constexpr const char* kExpected = R"js({
 "global_limits": {
  "prismatic": {
   "lower": 0.0,
   "n": 1,
   "upper": 0.25
  },
  "revolute": {
   "lower": -1.0,
   "n": 3,
   "upper": 1.0
  }
 },
 "n_joints": 8,
 "n_tokens": 5,
 "source": "harvested open URDF corpus (all licences, datasets/)",
 "tokens": {
  "base": {
   "n": 1,
   "types": {
    "fixed": 1
   }
  },
  "elbow": {
   "limits": {
    "revolute": {
     "lower": -1.0,
     "n": 3,
     "upper": 1.0
    }
   },
   "n": 3,
   "types": {
    "revolute": 3
   }
  },
  "rail": {
   "limits": {
    "prismatic": {
     "lower": 0.0,
     "n": 1,
     "upper": 0.25
    }
   },
   "n": 2,
   "types": {
    "prismatic": 2
   }
  },
  "slide": {
   "limits": {
    "prismatic": {
     "lower": 0.0,
     "n": 1,
     "upper": 0.25
    }
   },
   "n": 1,
   "types": {
    "prismatic": 1
   }
  },
  "wheel": {
   "n": 1,
   "types": {
    "continuous": 1
   }
  }
 },
 "version": 2
})js";

TEST(BuildPriors, TenRowTableAggregatesTokensAndLimits) {
  TempDir dir;
  const Json table = corpus::mining::build_priors(dir.write("joints.jsonl", kJoints));
  EXPECT_FALSE(table.contains("shapes"));
  EXPECT_EQ(table["n_joints"], 8);
  // Integer bounds become reals; an infinite or text bound is no limit.
  EXPECT_TRUE(table["global_limits"]["revolute"]["lower"].is_number_float());
  EXPECT_EQ(table["tokens"]["rail"]["limits"]["prismatic"]["n"], 1);
}

TEST(PriorsCommand, WritesTheTableByteForByte) {
  TempDir dir;
  const auto joints = dir.write("corpus/joints.jsonl", kJoints);
  const fs::path out = dir.path() / "new" / "deeper" / "joint_priors.json";
  const Outcome r = run(priors_main, {"--joints", joints.string(), "--out", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[priors] 8 joints -> 5 tokens -> " + out.string() + "\n");
  EXPECT_EQ(util::read_text_file(out), kExpected);
  // The runtime reader takes the file as it is.
  const auto loaded = joints::load_priors(out.string());
  EXPECT_EQ((*loaded)["n_tokens"], 5);
  joints::load_priors(std::string("/nonexistent/reset.json"));
}

TEST(PriorsCommand, MissingJointsAndBadOptions) {
  TempDir dir;
  const fs::path out = dir.path() / "o" / "p.json";
  const Outcome missing = run(priors_main, {"--joints", "nope//x.jsonl", "--out", out.string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out,
            "[priors] joints file not found: nope/x.jsonl\n"
            "[priors] build the corpus first: vantorel-corpus --datasets <folder>\n");
  EXPECT_FALSE(fs::exists(out.parent_path()));
  const Outcome bad = run(priors_main, {"--bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unrecognized arguments: --bogus"), std::string::npos);
  EXPECT_EQ(run(priors_main, {"--joints"}).status, 2);
}

TEST(PriorsCommand, DefaultInputIsTheUrdfCorpusTable) {
  TempDir dir;
  test_support::ScopedCwd cwd(dir.path());
  const Outcome r = run(priors_main, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not found: out/corpus/joints.jsonl\n"), std::string::npos);
  const Outcome m = run(train_priors_main, {});
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "[train_priors] joints not found: out/corpus_v2/joints.jsonl \u2014 run vantorel-build-catalog first\n");
}

// Without --out both tables land in a working folder, never in the installed
// data folder conversions read.
TEST(PriorsCommand, DefaultOutputIsAWorkingFolderNotTheInstalledCopy) {
  TempDir dir;
  test_support::ScopedCwd cwd(dir.path());
  dir.write("out/corpus/joints.jsonl", R"({"name": "shoulder_joint", "type": "revolute", "lower": -1, "upper": 1})"
                                       "\n");
  dir.write("out/corpus_v2/joints.jsonl", R"({"robot_class": "arm", "type": "revolute", "tokens": ["shoulder"]})"
                                          "\n");
  const Outcome r = run(priors_main, {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out/priors/joint_priors.json"));
  const Outcome m = run(train_priors_main, {"--all-licenses"});
  EXPECT_EQ(m.status, 0) << m.out << m.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out/priors/motion_priors.json"));
  EXPECT_NE(m.out.find("-> out/priors/motion_priors.json\n"), std::string::npos) << m.out;
}

std::string motion_rows(const std::string& cls, int n, bool licensed) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    Json row{{"robot_class", cls}, {"type", "continuous"}, {"tokens", {"wheel"}}};
    if (licensed) row["license_class"] = "permissive";
    text += row.dump() + "\n";
  }
  return text;
}

TEST(TrainPriorsCommand, TabKeysSortedAndLicenceFlagsLastWins) {
  TempDir dir;
  const auto joints = dir.write("j.jsonl", motion_rows("arm2", 6, true) + motion_rows("arm", 6, false));
  const fs::path out = dir.path() / "m" / "motion_priors.json";
  const Outcome r = run(train_priors_main, {"--joints", joints.string(), "--out", out.string(), "--all-licenses"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[train_priors] 12 joints -> 2 class+token / 1 token / 2 class / 1 kind buckets -> " +
                       out.string() + "\n");
  const std::string text = util::read_text_file(out);
  EXPECT_EQ(text.substr(0, 12), "{\n \"class\": ");
  EXPECT_LT(text.find("\"arm\\tcontinuous\""), text.find("\"arm2\\tcontinuous\""));
  EXPECT_EQ(text.back(), '}');
  const auto permissive = [&](std::vector<std::string> flags) {
    std::vector<std::string> argv{"--joints", joints.string(), "--out", out.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    EXPECT_EQ(run(train_priors_main, argv).status, 0);
    return util::read_json_file(out)->at("n_rows").get<int>() == 6;
  };
  EXPECT_TRUE(permissive({}));
  EXPECT_TRUE(permissive({"--all-licenses", "--permissive-only"}));
  EXPECT_FALSE(permissive({"--permissive-only", "--all-licenses"}));
}

TEST(TrainPriorsCommand, BadLineLeavesThePreviousTable) {
  TempDir dir;
  const auto out = dir.write("motion_priors.json", "previous");
  const auto joints = dir.write("j.jsonl", motion_rows("arm", 2, true) + "{not json\n");
  EXPECT_THROW(run(train_priors_main, {"--joints", joints.string(), "--out", out.string()}), std::runtime_error);
  EXPECT_EQ(util::read_text_file(out), "previous");
  EXPECT_EQ(run(train_priors_main, {"--joints", joints.string(), "--bogus"}).status, 2);
}

// A table mined from no rows would replace a working one with nothing: both
// tools refuse, as they refuse a missing joints file, and leave the
// previous table as it was.
TEST(PriorsCommand, NoUsableRowsIsRefusedAndWritesNothing) {
  using Main = int (*)(std::span<const std::string>, std::ostream&, std::ostream&);
  struct Case {
    const char* name;
    Main main;
    std::string joints;
    std::vector<std::string> flags;
    std::string said;  // after "<tool> no usable joint rows in <path>"
  };
  const Case cases[] = {
      {"empty file", priors_main, "", {}, ": no table written\n"},
      {"blank lines and rows of no joint type", priors_main, "\n{\"joint\": \"j\", \"type\": \"gear\"}\n\n", {},
       ": no table written\n"},
      {"no permissive row", priors_main, R"({"joint": "j", "type": "revolute", "license_class": "copyleft"})" "\n",
       {"--permissive-only"}, " with a permissive licence: no table written\n"},
      {"motion: empty file", train_priors_main, "", {"--all-licenses"}, ": no table written\n"},
      {"motion: no permissive row", train_priors_main, motion_rows("arm", 3, false), {},
       " with a permissive licence: no table written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto joints = dir.write("joints.jsonl", c.joints);
    const auto table = dir.write("table.json", "previous");
    std::vector<std::string> argv = {"--joints", joints.string(), "--out", table.string()};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    const Outcome r = run(c.main, argv);
    EXPECT_EQ(r.status, 1);
    const std::string tool = c.main == priors_main ? "[priors]" : "[train_priors]";
    EXPECT_EQ(r.out, tool + " no usable joint rows in " + joints.string() + c.said);
    EXPECT_EQ(util::read_text_file(table), "previous");
  }
}

TEST(MineSchemaCommand, EmptyTablesWriteBothReports) {
  TempDir dir;
  const auto robots = dir.write("robots.jsonl", "");
  const auto joints = dir.write("joints.jsonl", "\n");
  const fs::path out = dir.path() / "a" / "b";
  const Outcome r = run(mine_schema_main, {"--robots", robots.string(), "--joints", joints.string(), "--out",
                                           out.string() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto library = schema::load_archetypes();
  EXPECT_EQ(r.out, "[mine_schema] 0 robots -> 0 classes; 0 uncovered, 0 DOF mismatches, " +
                       std::to_string(library->size()) + " thin archetypes -> " + out.string() +
                       "/schema_report.md\n");
  const std::string json = util::read_text_file(out / "schema_report.json");
  EXPECT_EQ(json.substr(0, 18), "{\n  \"n_robots\": 0,");
  EXPECT_NE(util::read_text_file(out / "schema_report.md").find("none \u2014 every data class has an archetype"),
            std::string::npos);
  const fs::path elsewhere = dir.path() / "never";
  EXPECT_THROW(run(mine_schema_main, {"--robots", (dir.path() / "missing").string(), "--out", elsewhere.string()}),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST(GroundArchetypesCommand, DryRunAndTheExplicitTargetRule) {
  TempDir dir;
  const auto robots = dir.write("robots.jsonl", "");
  const Outcome refused = run(ground_archetypes_main, {"--robots", robots.string(), "--apply"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("explicit --archetypes"), std::string::npos);
  const auto catalogue = dir.write("cat.json", R"({"archetypes": []})");
  const fs::path out = dir.path() / "out" / "x";
  const Outcome dry = run(ground_archetypes_main, {"--robots", robots.string(), "--archetypes", catalogue.string(),
                                                    "--out", out.string() + "/"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "[ground_archetypes] dry run: 0 refinements, 0 conflicts flagged -> " + out.string() +
                         "/archetype_grounding.md  (re-run with --apply to write)\n");
  EXPECT_EQ(util::read_text_file(out / "archetype_grounding.json"), "[]");
  const Outcome applied = run(ground_archetypes_main, {"--robots", robots.string(), "--archetypes", catalogue.string(),
                                                        "--out", out.string(), "--apply"});
  EXPECT_EQ(applied.out, "[ground_archetypes] applied 0 refinements across 0 archetypes (backup: none)\n");
  EXPECT_FALSE(fs::exists(dir.path() / "cat.json.bak"));
}

}  // namespace
}  // namespace vantorel::cli
