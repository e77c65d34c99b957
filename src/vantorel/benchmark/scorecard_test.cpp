/*
 * Checks the accuracy scorecard from the scoring of single cases up to the command line:
 * bucketing, rounding, exact JSON keys and Markdown rows, harvesting from a catalogue, and exit
 * codes with their messages. Most tests replace the ScorecardServices callbacks with lambdas held
 * by Fakes, which puts inference, correction counts, STEP cases and output streams under their
 * control; Harvest adds a small catalogue on top. Cases go through evaluate_cases into a
 * Scorecard, whose to_dict and to_markdown results are compared with literals. A few tests use the
 * default services or the real subcommand instead. Tests that write reports first change into a
 * temporary directory, because they pass relative paths.
 */
#include "vantorel/benchmark/scorecard.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/scorecard_command.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

// Matched byte for byte, and its length is also used to cut the table rows out of a rendered card,
// so a changed column has to be changed here and in the row literals below.
constexpr const char* kHeader =
    "# vantorel accuracy scorecard\n\n"
    "| input | robots | struct_recall | struct_prec | type_acc | rotary_recall | axis_med_deg | hinge_med_m | "
    "corr/robot |\n"
    "| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n";
// The legend of a card without yardsticks; with yardsticks the text names them as well. The
// leading newline leaves the blank line that ends the Markdown table.
constexpr const char* kLegend =
    "\n* **struct_recall/prec** - kinematic structure (contact tree) vs ground truth.\n"
    "* **type_acc** - joint family correct among structurally-matched joints.\n"
    "* **rotary_recall** - fraction of true revolute/continuous joints recovered.\n"
    "* **axis_med_deg / hinge_med_m** - median axis-direction & hinge-location error.\n"
    "* **corr/robot** - joints the confidence gate routes to human review (the per-robot human-touch cost; "
    "limits/intent are never geometry-recoverable).\n";

// Returns the keys in iteration order, so comparing the result checks the order of the JSON fields
// as well as their presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

TEST(ScorecardTest, EmptyScorecardRendersTheOverallRowOnly) {
  const Scorecard card;
  const Json doc = card.to_dict();
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "overall", "by_input_type", "per_robot"}));
  EXPECT_EQ(doc["schema"], "vantorel.scorecard/1");
  EXPECT_EQ(keys(doc["overall"]).size(), 19u);
  EXPECT_EQ(keys(doc["overall"]).back(), "corrections_per_robot");
  // With no robots there is no mean to give, so the field is null and the row shows n/a, while the
  // recall and accuracy columns still print 0.0.
  EXPECT_TRUE(doc["overall"]["corrections_per_robot"].is_null());
  EXPECT_EQ(doc["by_input_type"], Json::object());
  EXPECT_EQ(doc["per_robot"], Json::array());
  EXPECT_EQ(card.to_markdown(), std::string(kHeader) + "| **all** | 0 | 0.0 | 0.0 | 0.0 | 0.0 | n/a | n/a | n/a |\n" +
                                    kLegend);
}

// Two parts "a" and "b" joined by a revolute about z with a known origin.
ScorecardCase one_joint_case(const std::string& name, const std::string& type, int parts = 2) {
  ScorecardCase c{name, type, "MIT", std::vector<models::AssemblyPart>(parts), {}};
  // Parts are named by position: three parts become "a", "b" and "c". The fake inference relies on
  // the first one being "a".
  for (int i = 0; i < parts; ++i) c.parts[i].mesh.name = std::string(1, static_cast<char>('a' + i));
  // Each part after the first is a revolute child of "a", so the number of true joints is parts -
  // 1. Three parts give a-b and a-c.
  for (int i = 1; i < parts; ++i) {
    c.gt_joints.push_back(GroundTruthJoint{.parent = "a",
                                           .child = c.parts[i].mesh.name,
                                           .joint_type = "revolute",
                                           .world_axis = models::Vec3(0, 0, 1),
                                           .world_origin = models::Vec3(0, 0, 0)});
  }
  return c;
}

struct Fakes {
  // services holds pointers to these streams and lambdas that capture this, so a Fakes object has
  // to stay where it was constructed.
  std::ostringstream out, err;
  std::map<std::string, int> corrections_by_child;  // keyed by the first prediction's child
  ScorecardServices services;
  std::vector<std::string> loaded;

  Fakes() {
    services.out = &out;
    services.err = &err;
    // Predicts "a"-"b" revolute about z through the origin, plus "a"-"c"
    // fixed when there is a third part.
    services.infer_joints = [](std::vector<models::AssemblyPart>& parts) {
      std::vector<JointPrediction> joints;
      // Gives tests a way to force a miss: renaming the first part makes the inference return no
      // joints at all.
      if (parts.size() < 2 || parts[0].mesh.name != "a") return joints;
      JointPrediction p;
      p.parent = "a";
      p.child = parts[1].mesh.name;
      p.kind = JointKind::REVOLUTE;
      p.axis = models::Vec3(0, 0, 1);
      joints.push_back(p);
      if (parts.size() > 2) {
        p.child = "c";
        p.kind = JointKind::FIXED;
        // p is reused for the second joint, so the revolute axis has to be dropped or the fixed
        // joint would carry it.
        p.axis.reset();
        joints.push_back(p);
      }
      return joints;
    };
    // operator[] yields 0 for a key that was never set, so with an empty map the result is just
    // the number of joints.
    services.corrections = [this](const std::vector<JointPrediction>& joints) {
      return joints.empty() ? 0 : static_cast<int>(joints.size()) + corrections_by_child[joints[0].parent];
    };
    // No STEP cases unless a test supplies its own, which keeps the synthetic generator out of
    // tests that use the fakes.
    services.step_cases = [] { return std::vector<StepCase>{}; };
  }
};

TEST(ScorecardTest, BucketsByTypeInByteOrderWithCorrectionsPerRobot) {
  Fakes f;
  std::vector<ScorecardCase> cases = {one_joint_case("s1", "step"), one_joint_case("m1", "mesh"),
                                      one_joint_case("m2", "mesh"), one_joint_case("m3", "mesh", 3),
                                      one_joint_case("o1", "Onshape")};
  // Inference that finds nothing: no corrections.
  cases[1].parts[0].mesh.name = "z";
  // Hands out the next count on each call, so it relies on one call per case in case order: s1
  // gets 1, m1 gets 0, m2 gets 1, m3 gets 2 and o1 gets 1. The init captures keep the list and the
  // index inside the lambda, and mutable lets the index advance.
  f.services.corrections = [&, counts = std::vector<int>{1, 0, 1, 2, 1}, i = std::size_t{0}](
                               const std::vector<JointPrediction>&) mutable { return counts[i++]; };
  const Scorecard card = evaluate_cases(cases, f.services);
  const Json doc = card.to_dict();
  // Byte order puts upper case first, so "Onshape" comes before "mesh"; a case-insensitive sort
  // would put it between "mesh" and "step".
  EXPECT_EQ(keys(doc["by_input_type"]), (std::vector<std::string>{"Onshape", "mesh", "step"}));
  EXPECT_EQ(doc["by_input_type"]["mesh"]["robots"], 3);
  EXPECT_EQ(doc["overall"]["robots"], 5);
  // Mesh counts 0, 1, 2; overall 1, 0, 1, 2, 1.
  EXPECT_EQ(doc["by_input_type"]["mesh"]["corrections_per_robot"].get<double>(), 1.0);
  // The overall figure is the mean over robots: (1 + 0 + 1 + 2 + 1) / 5 = 1.0.
  EXPECT_EQ(doc["overall"]["corrections_per_robot"].get<double>(), 1.0);
  ASSERT_EQ(doc["per_robot"].size(), 5u);
  // per_robot keeps the order of the input cases, not that of the buckets, so index 3 is m3.
  const Json& m3 = doc["per_robot"][3];
  EXPECT_EQ(keys(m3), (std::vector<std::string>{"name", "input_type", "license", "parts", "gt_joints",
                                                 "structure_recall", "type_acc", "rotary_detected", "rotary_gt",
                                                 "corrections", "in_sample"}));
  EXPECT_EQ(m3["parts"], 3);
  EXPECT_EQ(m3["gt_joints"], 2);
  EXPECT_EQ(m3["structure_recall"].get<double>(), 1.0);
  // Both of m3's pairs are found, but a-c is predicted fixed where the truth is revolute, so one
  // of two matched joints has the right type.
  EXPECT_EQ(m3["type_acc"].get<double>(), 0.5);
  EXPECT_EQ(m3["corrections"], 2);
  // m1 is the case whose first part was renamed, so nothing was predicted and its one true joint
  // is missed.
  EXPECT_EQ(doc["per_robot"][1]["structure_recall"].get<double>(), 0.0);
  EXPECT_FALSE(doc["overall"].contains("_label"));

  const std::string md = card.to_markdown();
  // Rendering twice has to give the same text, so to_markdown may not change what it prints from.
  EXPECT_EQ(md, card.to_markdown());
  const std::string rows = md.substr(std::string(kHeader).size(), md.size() - std::string(kHeader).size() -
                                                                      std::string(kLegend).size());
  // Rates are pooled over joints, not averaged over robots. The mesh bucket has 1 + 1 + 2 = 4 true
  // joints and 0 + 1 + 2 = 3 matched, hence recall 0.75; 2 of the 3 have the right type (0.6667)
  // and 2 of 4 rotary joints are recovered (0.5). Overall that is 5 of 6 matched, 4 of 5 types
  // right and 4 of 6 rotary joints.
  EXPECT_EQ(rows,
            "| Onshape | 1 | 1.0 | 1.0 | 1.0 | 1.0 | 0.0 | 0.0 | 1.0 |\n"
            "| mesh | 3 | 0.75 | 1.0 | 0.6667 | 0.5 | 0.0 | 0.0 | 1.0 |\n"
            "| step | 1 | 1.0 | 1.0 | 1.0 | 1.0 | 0.0 | 0.0 | 1.0 |\n"
            "| **all** | 5 | 0.8333 | 1.0 | 0.8 | 0.6667 | 0.0 | 0.0 | 1.0 |\n");
}

// Every figure has its yardsticks beside it: the same robots scored by each
// yardstick, on their own copy of the parts, in rows of their own.
TEST(ScorecardTest, YardsticksScoreTheSameRobotsInRowsOfTheirOwn) {
  Fakes f;
  // The yardstick empties the parts it is given on purpose: if it worked on the caller's parts
  // instead of a copy, the size check after scoring would fail.
  f.services.yardsticks = {{"every joint fixed", [](std::vector<models::AssemblyPart>& parts) {
                              parts.clear();
                              return std::vector<JointPrediction>{JointPrediction{"a", "b"}};
                            }}};
  std::vector<ScorecardCase> cases = {one_joint_case("m1", "mesh"), one_joint_case("m2", "mesh")};
  const Scorecard card = evaluate_cases(cases, f.services);
  EXPECT_EQ(cases[0].parts.size(), 2u);
  const Json doc = card.to_dict();
  EXPECT_EQ(keys(doc).back(), "yardsticks");
  EXPECT_EQ(doc["yardsticks"]["every joint fixed"]["robots"], 2);
  // The yardstick finds the right pair, so structure scores 1.0, but its joint is not revolute, so
  // type accuracy falls to 0.0. The robots' own row must stay at 1.0.
  EXPECT_EQ(doc["yardsticks"]["every joint fixed"]["type_accuracy_on_matched"].get<double>(), 0.0);
  const std::string md = card.to_markdown();
  EXPECT_NE(md.find("| **all** | 2 | 1.0 | 1.0 | 1.0 |"), std::string::npos);
  EXPECT_NE(md.find("| **all, every joint fixed** | 2 | 1.0 | 1.0 | 0.0 | 0.0 |"), std::string::npos);
  EXPECT_NE(md.find("every joint revolute"), std::string::npos);  // the legend names the yardsticks
  // The default yardsticks are checked by index because they are a list of name and function
  // pairs, so their order is part of what is fixed here.
  const ScorecardServices defaults = default_scorecard_services();
  ASSERT_EQ(defaults.yardsticks.size(), 2u);
  EXPECT_EQ(defaults.yardsticks[0].first, "contact screw alone");
  EXPECT_EQ(defaults.yardsticks[1].first, "every joint revolute");
}

TEST(ScorecardTest, CorrectionsPerRobotRoundsToThreePlaces) {
  struct Case {
    std::vector<int> counts;
    std::optional<double> expected;
  };
  // An empty bucket gives no value instead of dividing by zero. Otherwise the mean is rounded: 4/3
  // gives 1.333 and 2/3 gives 0.667. The last row is 3/16, exactly 0.1875, a tie that has to come
  // out as 0.188.
  for (const Case& c : {Case{{}, std::nullopt}, Case{{0, 1, 2}, 1.0}, Case{{1, 1, 2}, 1.333}, Case{{0, 0, 2}, 0.667},
                        Case{{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.188}}) {
    Bucket b;
    // The same score is added each time, so the correction count is the only thing that differs
    // between robots.
    for (int n : c.counts) b.add(RobotScore{.name = "r", .license_spdx = "", .num_parts = 2, .num_gt_joints = 1}, n);
    EXPECT_EQ(b.corrections_per_robot(), c.expected);
    EXPECT_EQ(b.agg.robots, static_cast<int>(c.counts.size()));
  }
}

// Uses the real gate from the default services. Two joints that differ only in confidence show
// that 0.99 passes and 0.4 goes to review, without fixing where the threshold lies between them.
TEST(ScorecardTest, TheConfidenceGateCountsJointsForReview) {
  const ScorecardServices services = default_scorecard_services();
  EXPECT_EQ(services.corrections({}), 0);
  JointPrediction sure;
  sure.parent = "a";
  sure.child = "b";
  sure.kind = JointKind::FIXED;
  sure.confidence = 0.99;
  JointPrediction unsure = sure;
  unsure.confidence = 0.4;
  EXPECT_EQ(services.corrections({sure, unsure}), 1);
}

// A catalogue of URDF files written for the test; "broken" fails to load.
struct Harvest : Fakes {
  test_support::TempDir dir;
  Harvest() {
    // One file serves every catalogue name that loads. Its two box links and one revolute joint
    // are the two parts and one true joint that the harvest test expects of a case.
    const fs::path urdf = dir.write(
        "two.urdf",
        "<robot name='two'><link name='a'><visual><geometry><box size='1 1 1'/></geometry></visual></link>"
        "<link name='b'><visual><geometry><box size='1 1 1'/></geometry></visual></link>"
        "<joint name='j' type='revolute'><parent link='a'/><child link='b'/><axis xyz='0 0 1'/></joint></robot>");
    services.catalogue.descriptions = [] {
      std::vector<CatalogueEntry> entries;
      // The names are deliberately out of order, so the loads seen by the tests show that
      // harvesting sorts by name before it applies the limit.
      for (const char* name : {"d_arm", "b_broken", "a_arm", "c_leg", "e_gpl"}) {
        CatalogueEntry e;
        e.name = name;
        // The one entry with a GPL licence must never reach the loader, not even when all robots
        // are asked for.
        e.license_spdx = std::string(name) == "e_gpl" ? "GPL-3.0" : "BSD-3-Clause";
        // The tag is the name without its first two characters, so "d_arm" and "a_arm" both carry
        // "arm".
        e.tags = {std::string(name).substr(2)};
        entries.push_back(e);
      }
      return entries;
    };
    services.catalogue.load_description = [this, urdf](const std::string& name) {
      // Recorded before the throw, so loaded lists attempts, including the one that fails.
      loaded.push_back(name);
      if (name == "b_broken") throw std::runtime_error("no such file");
      return read_description(urdf, {});
    };
  }
};

TEST(ScorecardTest, HarvestTakesTheFirstPermissiveRobotsAndSkipsFailures) {
  struct Case {
    std::optional<std::vector<std::string>> tags;
    long limit;
    bool all;
    // Names the loader is expected to be asked for, in order; cases counts those that also loaded.
    std::vector<std::string> loaded;
    std::size_t cases;
  };
  // The limit picks names before loading, so a failure is not replaced: limit 2 tries a_arm and
  // b_broken and yields one case. The all flag overrides the limit. A negative limit drops names
  // from the end, so -3 leaves one of the four permissive robots.
  const Case table[] = {
      {std::nullopt, 2, false, {"a_arm", "b_broken"}, 1},
      {std::vector<std::string>{}, 0, false, {}, 0},
      {std::nullopt, 1, true, {"a_arm", "b_broken", "c_leg", "d_arm"}, 3},
      {std::vector<std::string>{"arm"}, 8, false, {"a_arm", "d_arm"}, 2},
      {std::nullopt, -3, false, {"a_arm"}, 1},
  };
  for (const Case& c : table) {
    // A fresh fixture for each row, so that loaded and the error stream start empty.
    Harvest h;
    const std::vector<ScorecardCase> cases = cases_from_robot_descriptions(c.tags, c.limit, c.all, h.services);
    EXPECT_EQ(h.loaded, c.loaded);
    ASSERT_EQ(cases.size(), c.cases);
    if (!cases.empty()) {
      EXPECT_EQ(cases[0].name, "a_arm");
      EXPECT_EQ(cases[0].input_type, "mesh");
      EXPECT_EQ(cases[0].license_spdx, "BSD-3-Clause");
      EXPECT_EQ(cases[0].parts.size(), 2u);
      EXPECT_EQ(cases[0].gt_joints.size(), 1u);
    }
    const bool skipped = std::find(c.loaded.begin(), c.loaded.end(), "b_broken") != c.loaded.end();
    // The whole error stream is compared, so a robot left out by licence, tag or limit has to be
    // passed over silently.
    EXPECT_EQ(h.err.str(), skipped ? "  SKIP b_broken: failed to load 'b_broken': no such file\n" : "");
  }
}

TEST(ScorecardTest, MissingSourcesGiveNoCasesWithOneLine) {
  Fakes f;
  f.services.catalogue = local_catalogue({"/nonexistent/robots"});
  EXPECT_TRUE(cases_from_robot_descriptions(std::nullopt, 8, false, f.services).empty());
  const std::string err = f.err.str();
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(err.rfind("  (no harvested cases: ", 0), 0u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  Fakes g;
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void. The exception must end up as one line and an empty list, not reach the caller.
  g.services.step_cases = []() -> std::vector<StepCase> { throw std::runtime_error("no kernel"); };
  EXPECT_TRUE(synthetic_step_cases(g.services).empty());
  EXPECT_EQ(g.err.str(), "  (synthetic STEP cases unavailable: no kernel)\n");
}

std::string read_text(const fs::path& path) {
  // Binary mode keeps the bytes as written, which matters for the checks on newlines and on the
  // last character.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ScorecardTest, CommandScoresPrintsAndWritesReports) {
  Harvest h;
  h.services.step_cases = [] {
    ScorecardCase c = one_joint_case("pin_00", "step");
    return std::vector<StepCase>{StepCase{c.name, c.parts, c.gt_joints}};
  };
  // Declared after h, so it is destroyed before h and its temporary directory.
  const test_support::ScopedCwd cwd(h.dir.path());
  // Limit 1 harvests a_arm alone, which with the one STEP case makes two. The directories out/a do
  // not exist yet, so the command has to create them.
  const std::vector<std::string> argv = {"--limit", "1", "--json", "out/a/b.json", "--md", "card.md"};
  EXPECT_EQ(cli::scorecard_main(argv, h.services), 0);
  const std::string out = h.out.str();
  EXPECT_EQ(out.rfind("Scoring 2 case(s)...\n# vantorel accuracy scorecard\n", 0), 0u) << out;
  EXPECT_NE(out.find("| mesh | 1 |"), std::string::npos);
  EXPECT_NE(out.find("| step | 1 |"), std::string::npos);
  EXPECT_NE(out.find("limits/intent are never geometry-recoverable).\n\nWrote out/a/b.json\nWrote card.md\n"),
            std::string::npos);
  const std::string json = read_text(h.dir.path() / "out" / "a" / "b.json");
  EXPECT_EQ(json.rfind("{\n  \"schema\": \"vantorel.scorecard/1\",\n  \"overall\": {\n", 0), 0u);
  EXPECT_NE(json.back(), '\n');
  // Harvested robots come before the STEP cases, so index 1 is pin_00. StepCase is built here
  // without a licence; the scorecard labels it "synthetic".
  EXPECT_EQ(Json::parse(json)["per_robot"][1]["license"], "synthetic");
  EXPECT_EQ(read_text(h.dir.path() / "card.md").rfind(kHeader, 0), 0u);
}

// Robots the serving models were trained on are marked in the rows, and the
// table says how many of them there are.
TEST(ScorecardTest, InSampleRobotsAreMarked) {
  // The same run with and without a_arm in the training set, so the mark and the note are shown to
  // depend on that set alone.
  for (const bool trained_on : {true, false}) {
    SCOPED_TRACE(trained_on);
    Harvest h;
    h.services.step_cases = [] { return std::vector<StepCase>{}; };
    h.services.in_sample = in_sample_of(trained_on ? std::set<std::string>{"a_arm"} : std::set<std::string>{});
    const test_support::ScopedCwd cwd(h.dir.path());
    EXPECT_EQ(cli::scorecard_main(std::vector<std::string>{"--limit", "2", "--json", "c.json"}, h.services), 0);
    const Json rows = Json::parse(read_text(h.dir.path() / "c.json"))["per_robot"];
    ASSERT_EQ(rows.size(), 1u);  // a_arm, then b_broken is skipped
    EXPECT_EQ(rows[0]["in_sample"], trained_on);
    const std::string note = "**in sample: 1 of 1 robot(s) are in the learned models' training set; their figures "
                             "are no out-of-sample quality**";
    // The note has to be absent as well as present: it appears exactly when a scored robot is in
    // sample.
    EXPECT_EQ(h.out.str().find(note) != std::string::npos, trained_on) << h.out.str();
  }
}

TEST(ScorecardTest, CommandWithNothingToScoreOrBadArguments) {
  Fakes f;
  // Exit codes: 1 when there is nothing to score, 2 for arguments that do not parse, 0 for a run
  // or for help.
  EXPECT_EQ(cli::scorecard_main(std::vector<std::string>{"--no-harvest", "--no-step"}, f.services), 1);
  EXPECT_EQ(f.err.str(),
            "No cases to score: --no-harvest left the catalogue's robots out; --no-step left the synthetic STEP "
            "cases out.\n");
  EXPECT_EQ(f.out.str(), "");
  Fakes g;
  EXPECT_EQ(cli::scorecard_main(std::vector<std::string>{"--limit", "many"}, g.services), 2);
  EXPECT_NE(g.err.str().find("usage: vantorel-scorecard"), std::string::npos);
  // A negative count would keep all but the last robots, not at most that many.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"--limit", "-1"}, {"--all", "--limit=-3"}}) {
    Fakes n;
    EXPECT_EQ(cli::scorecard_main(argv, n.services), 2);
    // The expected text stops after the minus sign, so it fits both -1 and -3. The second argument
    // list shows that a bad limit is refused even where --all would make it irrelevant.
    EXPECT_NE(n.err.str().find("vantorel-scorecard: error: argument --limit: invalid non-negative int value: '-"),
              std::string::npos)
        << n.err.str();
    EXPECT_EQ(n.out.str(), "");
  }
  Fakes h;
  EXPECT_EQ(cli::scorecard_main(std::vector<std::string>{"--help"}, h.services), 0);
  EXPECT_NE(h.out.str().find("Accuracy scorecard by input type (structure/type/axis/corrections)."),
            std::string::npos);
}

// With nothing to score the line says why each kind of case is missing, and
// names only what this build has: the catalogue's setting and the options.
TEST(ScorecardTest, NothingToScoreSaysWhy) {
  struct Case {
    ScorecardRequest request;
    std::string line;
  };
  const std::string none = "no robot of the catalogue (VANTOREL_ROBOT_CATALOGUE) loaded";
  // Each row covers another mix of reasons. Tags are quoted only when the catalogue was consulted:
  // in the last row --no-harvest is given, so the tag "arm" goes unmentioned.
  const Case cases[] = {
      {{.no_step = true}, "No cases to score: " + none + "; --no-step left the synthetic STEP cases out.\n"},
      {{.tags = std::vector<std::string>{"arm", "hand"}, .no_step = true},
       "No cases to score: " + none + " with the tags ['arm', 'hand']; --no-step left the synthetic STEP cases out.\n"},
      {{.tags = std::vector<std::string>{"arm"}, .no_harvest = true},
       "No cases to score: --no-harvest left the catalogue's robots out; no synthetic STEP case was made.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(nothing_to_score(c.request), c.line);
  // The command prints it when its cases came to nothing.
  Fakes f;
  f.services.step_cases = [] { return std::vector<StepCase>{}; };
  EXPECT_EQ(cli::scorecard_main(std::vector<std::string>{"--no-harvest"}, f.services), 1);
  // Compared with the function's own result, since the wording itself is already fixed by the
  // table above.
  EXPECT_EQ(f.err.str(), nothing_to_score({.no_harvest = true}));
}

// The tool's subcommand hands its options on: real synthetic STEP cases,
// no harvest, both reports.
TEST(ScorecardTest, ToolSubcommandRunsTheScorecard) {
  const test_support::TempDir dir;
  const test_support::ScopedCwd cwd(dir.path());
  const test_support::ScopedEnv tmpdir("TMPDIR", dir.path().string());
  // cli::main is given no services, so its output goes to the process streams and has to be
  // captured there.
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli::main(std::vector<std::string>{"scorecard", "--no-harvest", "--no-step"}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No cases to score: --no-harvest left the catalogue's robots out; --no-step left the synthetic STEP "
            "cases out.\n");
  testing::internal::CaptureStdout();
  // The limit concerns only harvested robots: with 0 the eight synthetic STEP cases are still
  // scored.
  EXPECT_EQ(cli::main(std::vector<std::string>{"scorecard", "--no-harvest", "--limit", "0", "--json", "o/s.json",
                                               "--md", "o/s.md"}),
            0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Scoring 8 case(s)...\n", 0), 0u) << out;
  const Json doc = Json::parse(read_text(dir.path() / "o" / "s.json"));
  EXPECT_EQ(doc["per_robot"].size(), 8u);
  EXPECT_EQ(keys(doc["by_input_type"]), std::vector<std::string>{"step"});
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "o" / "s.md"));
}

}  // namespace
}  // namespace vantorel::benchmark
