/*
 * Pins down what the evidence checks return for values built in memory: the flag, the wording of
 * the detail and the JSON evidence. Most tests walk a table of cases and put the row's name or
 * line into the failure trace; the rest build one mixed input to check order and counting. Details
 * are compared as whole strings, so rewording a message in a check means changing it here as well.
 * Input of the wrong shape is expected to throw the JSON library's exception rather than give a
 * verdict.
 */
#include "vantorel/ros2/verify/evidence.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantorel::ros2::verify {
namespace {

using Edges = std::vector<std::pair<std::string, std::string>>;

TEST(RosoutErrors, TagDecidesBeforeTheTextAndBareMarkersOnlyCountUntagged) {
  struct Case {
    std::string line;
    bool hit;
  };
  // The rows pair each rule with its near miss: a tag with any letter case, a bare marker beside a
  // tag and without one, a tag lacking its bracket, and the word "error" without a colon.
  const Case cases[] = {
      {"[ERROR] [1700000000.1] [controller_manager]: plugin failed", true},
      {"[spawner-3] [FaTaL] [spawner]: gave up", true},
      {"[component_container-1] [INFO] [global_costmap]: Timed out waiting for transform, tf error: x", false},
      {"[info] text, then [error] later in the line", false},  // list order decides, not position
      {"[error] first, then [info] later", false},
      {"[WARN] [amcl]: error: no map yet", false},
      {"[DEBUG] fatal: not at this level", false},
      {"gzserver: error: cannot load world", true},  // untagged: the bare marker counts
      {"Fatal: out of memory", true},
      {"[WARNING] error: in a foreign log format", true},  // "[warning]" is no tag
      {"[error without its bracket", false},
      {"an error happened", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // One line per call, so the count in the detail can be only 0 or 1 and a wrong result belongs
    // to the traced line.
    const Observation obs = check_rosout_errors({c.line});
    EXPECT_EQ(obs.check, "rosout_errors");
    EXPECT_EQ(obs.ok, !c.hit);
    EXPECT_EQ(obs.detail, c.hit ? "1 error/fatal line(s)" : "clean");
    // The hit must come back as it was given: the lowered text is for matching and must not leak
    // into the evidence.
    EXPECT_EQ(obs.evidence, Json({{"hits", c.hit ? Json::array({c.line}) : Json::array()}}));
  }
}

TEST(RosoutErrors, CountsEveryHitAndKeepsTheFirstTwentyInOrder) {
  std::vector<std::string> lines;
  Json first20 = Json::array();
  // 25 rounds give 50 lines, half of them hits. The harmless lines in between show that the limit
  // of 20 applies to hits and not to lines read.
  for (int i = 0; i < 25; ++i) {
    lines.push_back("[INFO] [node]: fine " + std::to_string(i));
    lines.push_back("[ERROR] [node]: broken " + std::to_string(i));
    // lines.back() is the error line just added, so this list ends up with errors 0 to 19.
    if (i < 20) first20.push_back(lines.back());
  }
  const Observation obs = check_rosout_errors(lines);
  EXPECT_FALSE(obs.ok);
  EXPECT_EQ(obs.detail, "25 error/fatal line(s)");
  EXPECT_EQ(obs.evidence.at("hits"), first20);

  // No log lines at all is a pass, with an empty list of hits as evidence and not a missing key.
  const Observation none = check_rosout_errors({});
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.to_dict(), Json({{"check", "rosout_errors"}, {"ok", true}, {"detail", "clean"},
                                  {"evidence", {{"hits", Json::array()}}}}));
}

TEST(TfTree, RootsOdomOwnershipAndRequiredFramesInThatOrder) {
  struct Case {
    const char* name;
    Edges edges;
    // nullopt stands for a caller that asks for no frames; it must act like an empty list.
    std::optional<std::vector<std::string>> required;
    bool ok;
    std::string detail;
    // A braced list of strings becomes a JSON array, so {"map"} is ["map"]. The rows without roots
    // spell out Json::array(), because {} would give null and the comparison would fail.
    Json roots;
    int frame_count;
  };
  // frame_count is the number of distinct names: map->odom and world->odom name four ends but
  // three frames. Where names differ by a slash or a capital they are separate frames, so map,
  // odom, /map and Odom make four, with two roots.
  const Case cases[] = {
      {"one chain", {{"map", "odom"}, {"odom", "base_link"}}, std::nullopt, true, "complete and connected",
       {"map"}, 3},
      {"two owners of odom",
       {{"map", "odom"}, {"world", "odom"}},
       std::nullopt,
       false,
       "disconnected TF tree: 2 root(s) ['map', 'world']; duplicate map->odom ownership: ['map', 'world'] all "
       "publish 'odom'",
       {"map", "world"},
       3},
      {"repeated edge is one parent", {{"map", "odom"}, {"map", "odom"}}, std::nullopt, true,
       "complete and connected", {"map"}, 2},
      {"several parents of another frame raise nothing",
       {{"map", "odom"}, {"odom", "odom_combined"}, {"map", "b"}, {"b", "odom_combined"}, {"b", "/odom"}, {"map", "/odom"}},
       std::nullopt, true, "complete and connected", {"map"}, 5},
      {"names compare exactly", {{"map", "odom"}, {"/map", "Odom"}}, std::nullopt, false,
       "disconnected TF tree: 2 root(s) ['/map', 'map']", {"/map", "map"}, 4},
      {"required frames missing, each in order, twice when listed twice",
       {},
       std::vector<std::string>{"b", "a", "b"},
       false,
       "required frame 'b' never appears in the TF tree; required frame 'a' never appears in the TF tree; "
       "required frame 'b' never appears in the TF tree",
       Json::array(),
       0},
      {"required frame present", {{"odom", "base_link"}}, std::vector<std::string>{"base_link"}, true,
       "complete and connected", {"odom"}, 2},
      {"a cycle has no root", {{"a", "b"}, {"b", "a"}}, std::nullopt, true, "complete and connected", Json::array(),
       2},
      {"no edges", {}, std::nullopt, true, "complete and connected", Json::array(), 0},
      {"a quote in a root's name is escaped as Python would", {{"it's", "x"}, {"y", "x"}}, std::nullopt, false,
       "disconnected TF tree: 2 root(s) [\"it's\", 'y']", {"it's", "y"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observation obs = check_tf_tree(c.edges, c.required);
    EXPECT_EQ(obs.check, "tf_tree");
    EXPECT_EQ(obs.ok, c.ok);
    // The whole text is compared, so this also fixes the order of the problems: roots, then owners
    // of odom, then required frames.
    EXPECT_EQ(obs.detail, c.detail);
    EXPECT_EQ(obs.evidence, Json({{"roots", c.roots}, {"frame_count", c.frame_count}}));
  }
}

TEST(JointStatesFinite, NamesEveryNonFiniteJointSorted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Json values = Json::object();
  // Inserted in an order that is not the sorted one, so the expected lists show that the check
  // sorts.
  values["wrist"] = nan;
  values["Elbow"] = -inf;
  values["shoulder"] = 0.5;
  values["base"] = inf;
  const Observation bad = check_joint_states_finite(values);
  EXPECT_FALSE(bad.ok);
  // Sorted by character code, so the capital E comes before b and w; the finite shoulder is left
  // out.
  EXPECT_EQ(bad.detail, "non-finite value(s): ['Elbow', 'base', 'wrist']");
  EXPECT_EQ(bad.evidence, Json({{"bad_joints", {"Elbow", "base", "wrist"}}}));

  // The map converts to a JSON object. -1e300 is huge but still finite, so size alone must not
  // fail a joint.
  const Observation fine = check_joint_states_finite(std::map<std::string, double>{{"a", 1.0}, {"b", -1e300}});
  EXPECT_TRUE(fine.ok);
  EXPECT_EQ(fine.detail, "all finite");
  EXPECT_EQ(fine.evidence, Json({{"bad_joints", Json::array()}}));
  // No joints means nothing is wrong, so an empty object passes.
  EXPECT_TRUE(check_joint_states_finite(Json::object()).ok);
  EXPECT_THROW(check_joint_states_finite(Json({{"a", "not a number"}})), nlohmann::json::exception);
}

TEST(NodeLiveness, OnlyActiveAndRunningAreAliveAndDeadKeepInputOrder) {
  Json states = Json::object();
  states["/robot_state_publisher"] = "running";
  // /zeta goes in before /alpha, so input order and sorted order differ and the two expectations
  // below can tell them apart.
  states["/zeta"] = "not found";
  states["/controller_manager"] = "active";
  // Differs from the accepted "active" by one capital, which is enough to make the node dead.
  states["/alpha"] = "Active";
  const Observation obs = check_node_liveness(states);
  EXPECT_FALSE(obs.ok);
  EXPECT_EQ(obs.detail, "2 node(s) not active: ['/alpha', '/zeta']");
  // Compares the dumped text rather than the values, so that the order of the keys is part of the
  // test.
  EXPECT_EQ(obs.evidence.at("dead").dump(), R"({"/zeta":"not found","/alpha":"Active"})");

  const Observation empty = check_node_liveness(Json::object());
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.detail, "all nodes active");
  // An array can be iterated like an object, so this fails unless the check refuses the shape
  // first.
  EXPECT_THROW(check_node_liveness(Json::array({"/a"})), nlohmann::json::exception);
  EXPECT_EQ(empty.to_dict(), Json({{"check", "node_liveness"}, {"ok", true}, {"detail", "all nodes active"},
                                   {"evidence", {{"dead", Json::object()}}}}));
}

TEST(UseSimTime, EqualityWithTrueDecidesAndMissingComesFirst) {
  struct Case {
    const char* name;
    Json value;  // absent: the node has no use_sim_time
    bool mismatched;
  };
  // The parameter is present in each row, so no row may end up as missing; null in particular is a
  // value unequal to true and counts as mismatched.
  const Case cases[] = {
      {"boolean true", true, false}, {"\"true\"", "true", false}, {"\"True\"", "True", false},
      {"number 1", 1, false},        {"number 1.0", 1.0, false},  {"boolean false", false, true},
      {"\"false\"", "false", true},  {"\"TRUE\"", "TRUE", true},  {"number 0", 0, true},
      {"empty string", "", true},    {"null", nullptr, true},     {"number 2", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces build {"/n": {"use_sim_time": value}}, a single node with a single parameter.
    const Observation obs = check_use_sim_time_consistent(Json({{"/n", {{"use_sim_time", c.value}}}}));
    EXPECT_EQ(obs.ok, !c.mismatched);
    EXPECT_EQ(obs.detail, c.mismatched ? "1 node(s) with use_sim_time not true: ['/n']" : "consistent");
    EXPECT_EQ(obs.evidence, Json({{"missing", Json::array()},
                                  {"mismatched", c.mismatched ? Json::array({"/n"}) : Json::array()}}));
  }

  Json params = Json::object();
  // /z_wall is added before /c_wall, so the evidence must list them in that order while the detail
  // sorts them the other way round.
  params["/z_wall"] = {{"use_sim_time", false}};
  params["/b_none"] = {{"other", 1}};
  params["/a_ok"] = {{"use_sim_time", "True"}};
  // An empty parameter object is missing the parameter just as much as one that holds other names,
  // like /b_none.
  params["/y_none"] = Json::object();
  params["/c_wall"] = {{"use_sim_time", "false"}};
  const Observation mixed = check_use_sim_time_consistent(params);
  EXPECT_FALSE(mixed.ok);
  EXPECT_EQ(mixed.check, "use_sim_time_consistent");
  EXPECT_EQ(mixed.detail,
            "2 node(s) missing use_sim_time: ['/b_none', '/y_none']; "
            "2 node(s) with use_sim_time not true: ['/c_wall', '/z_wall']");
  EXPECT_EQ(mixed.evidence, Json({{"missing", {"/b_none", "/y_none"}}, {"mismatched", {"/z_wall", "/c_wall"}}}));
  EXPECT_TRUE(check_use_sim_time_consistent(Json::object()).ok);
  // The parameter's name inside an array is not a parameter: the inner value must be an object
  // too, and the next line asks the same of the outer one.
  EXPECT_THROW(check_use_sim_time_consistent(Json({{"/n", Json::array({"use_sim_time"})}})), nlohmann::json::exception);
  EXPECT_THROW(check_use_sim_time_consistent(Json::array()), nlohmann::json::exception);
}

TEST(CostmapSane, FirstMatchingEqualityDecides) {
  struct Case {
    const char* name;
    std::optional<Json> summary;
    bool ok;
    const char* detail;
  };
  // 40 unknown and 60 lethal cells make up the total of 100 with none free. Neither count equals
  // the total, so the expected verdict is a pass.
  const Json partly = {{"width", 10}, {"height", 10}, {"unknown", 40}, {"free", 0}, {"lethal", 60}, {"total", 100}};
  // An empty summary has all its counts read as 0; it must be reported as zero cells, not as
  // unknown or lethal, which would match 0 as well.
  const Case cases[] = {
      {"no costmap", std::nullopt, true, "no costmap observed (Nav2 not running)"},
      {"empty summary", Json::object(), false, "costmap message carried zero cells"},
      {"every cell unknown", Json({{"unknown", 5}, {"free", 0}, {"lethal", 0}, {"total", 5}}), false,
       "costmap is empty (every cell unknown)"},
      {"every cell lethal", Json({{"unknown", 0}, {"free", 0}, {"lethal", 5}, {"total", 5}}), false,
       "costmap is all-lethal (every cell an obstacle)"},
      {"unknown and lethal, no free", partly, true, "costmap has both free and unknown/occupied cells"},
      {"all free", Json({{"unknown", 0}, {"free", 5}, {"lethal", 0}, {"total", 5}}), true,
       "costmap has both free and unknown/occupied cells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observation obs = check_costmap_sane(c.summary);
    EXPECT_EQ(obs.check, "costmap_sane");
    EXPECT_EQ(obs.ok, c.ok);
    EXPECT_EQ(obs.detail, c.detail);
    // Without a costmap the evidence is an empty object; otherwise it is the summary as given,
    // including keys the check does not judge, such as width.
    EXPECT_EQ(obs.evidence, c.summary.value_or(Json::object()));
  }
  // Here the lookup of a key in an array is what throws.
  EXPECT_THROW(check_costmap_sane(Json::array({1, 2})), nlohmann::json::exception);
}

}  // namespace
}  // namespace vantorel::ros2::verify
