/*
 * Runs the robot search, the memo behind load_index, the query signature and the warm start on
 * small indexes built in memory or in a temporary folder. Rows get chosen classes, joint counts
 * and words, so that the expected order and scores can be worked out by hand. Results are compared
 * as dumped text where the order of members matters. The memo test depends on its sequence of
 * writes and loads, and the warm start tests pass their own classifier, which fixes the class in
 * the signature.
 */
#include "vantorel/retrieval/nearest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

// The revolute joints are the movable ones, so one number sets the count that the warm start
// filters by. The histogram has one fixed joint even when there are 0 revolute ones.
Json row(const std::string& robot, const std::string& cls, int revolute, std::vector<std::string> tokens) {
  return Json{{"robot", robot},
              {"repo", robot + "_description"},
              {"robot_class", cls},
              {"dof", {{"movable", revolute}, {"revolute", revolute}, {"prismatic", 0}, {"continuous", 0}}},
              {"type_hist", {{"revolute", revolute}, {"fixed", 1}}},
              {"tokens", tokens},
              {"rev_span_median", 3.1416}};
}

Json index_of(std::vector<Json> rows) {
  const std::size_t n = rows.size();
  return Json{{"version", 1}, {"n_robots", n}, {"robots", rows}};
}

std::vector<std::string> robots_of(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r.at("robot").get<std::string>());
  return out;
}

TEST(NearestRobots, BestFirstTiesInIndexOrderAndSliceLengths) {
  // a, b and e differ in name alone and match the query fully, so their order shows how ties fall.
  // c has 7 joints and another word; d shares neither class nor words.
  const Json index = index_of({row("a", "arm", 6, {"x"}), row("b", "arm", 6, {"x"}), row("c", "arm", 7, {"arm"}),
                               row("d", "wheeled", 0, {}), row("e", "arm", 6, {"x"})});
  const Json query = {{"robot_class", "arm"},
                      {"dof", {{"movable", 6}, {"revolute", 6}}},
                      {"type_hist", {{"revolute", 6}, {"fixed", 1}}},
                      {"tokens", {"x"}}};
  struct Case {
    std::int64_t k;
    std::vector<std::string> robots;
  };
  // Of 5 rows, -2 keeps the first 3, -9 would go below zero and keeps none, and 99 keeps all.
  for (const auto& c : std::vector<Case>{{5, {"a", "b", "e", "c", "d"}},
                                         {2, {"a", "b"}},
                                         {0, {}},
                                         {99, {"a", "b", "e", "c", "d"}},
                                         {-2, {"a", "b", "e"}},
                                         {-9, {}}}) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(robots_of(nearest_robots(query, c.k, index)), c.robots);
  }
  const std::vector<Json> best = nearest_robots(query, 1, index);
  // The row's fields in its order, then the score; the index's rows stay as they were.
  EXPECT_EQ(util::json_dumps(best.at(0)),
            R"({"robot": "a", "repo": "a_description", "robot_class": "arm", "dof": {"movable": 6, "revolute": 6, )"
            R"("prismatic": 0, "continuous": 0}, "type_hist": {"revolute": 6, "fixed": 1}, "tokens": ["x"], )"
            R"("rev_span_median": 3.1416, "score": 1.0})");
  for (const Json& r : index.at("robots")) EXPECT_FALSE(r.contains("score"));
  // A score the row already holds is replaced in its place.
  Json scored = index_of({row("a", "arm", 6, {"x"})});
  scored["robots"][0] = Json{{"score", 7}, {"robot", "a"}, {"robot_class", "arm"}};
  // The class is all this row shares with the query, which is worth 0.1; the old 7 is gone.
  EXPECT_EQ(nearest_robots(query, 1, scored).at(0).dump(), R"({"score":0.1,"robot":"a","robot_class":"arm"})");
  // A row of the wrong shape ends the query; an index without rows answers none.
  Json bad = index;
  // One bad row fails the whole query, though the other four are usable.
  bad["robots"][3]["dof"] = "six";
  EXPECT_THROW(nearest_robots(query, 5, bad), std::invalid_argument);
  EXPECT_TRUE(nearest_robots(query, 5, Json{{"version", 1}}).empty());
}

TEST(NearestRobots, TheMemoServesOneIndexUntilItsFileChanges) {
  test_support::TempDir tmp;
  const std::string path = (tmp.path() / "robot_index.json").string();
  const Json query = {{"robot_class", "arm"}, {"tokens", {"x"}}};
  // Missing, then each malformed form: no rows, never an error.
  EXPECT_TRUE(load_index(path)->rows.empty());
  // In turn: no JSON, no object, no robots member, and a byte that is not UTF-8. The path is the
  // same each time, so a rewrite has to be noticed.
  for (const std::string text : {"not json", "[1, 2]", "{\"version\": 1}", "{\"robots\": [\xff]}"}) {
    util::write_text_file(path, text);
    EXPECT_EQ(load_index(path)->rows.size(), 0u) << text;
    EXPECT_EQ(load_index(path)->record().dump(), R"({"robots":[]})");
  }
  util::write_text_file(path, util::json_dumps(index_of({row("a", "arm", 6, {"x"})})));
  const auto first = load_index(path);
  ASSERT_EQ(first->rows.size(), 1u);
  EXPECT_EQ(load_index(path).get(), first.get());  // the stored index itself
  // The query has no dof or type_hist; missing members are accepted, unlike ones of the wrong
  // shape.
  const std::vector<Json> found = nearest_robots(query, 5, first.get());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(first->row(0).contains("score"));
  // Another key replaces the entry; the old record lives on with its holders.
  EXPECT_TRUE(load_index((tmp.path() / "other.json").string())->rows.empty());
  EXPECT_EQ(first->row(0).at("robot"), "a");
  // A rebuilt file is loaded again.
  util::write_text_file(path, util::json_dumps(index_of({row("b", "arm", 6, {"x"}), row("c", "arm", 6, {"x"})})));
  EXPECT_EQ(load_index(path)->rows.size(), 2u);
}

Json dof4(int movable, int revolute, int prismatic, int continuous) {
  return Json{{"movable", movable}, {"revolute", revolute}, {"prismatic", prismatic}, {"continuous", continuous}};
}

models::AssemblyPart part(const std::string& name) {
  models::AssemblyPart p;
  p.mesh.name = name;
  return p;
}

models::JointPrediction joint(const std::string& child, JointKind kind) {
  models::JointPrediction j;
  j.child = child;
  j.kind = kind;
  return j;
}

TEST(QuerySignature, CountsKindsAndGathersTokensWithDuplicates) {
  std::vector<std::string> seen;
  // Keeps the tokens as they were handed over. The DOF record must be complete by the time the
  // class is asked for.
  const RobotClassifier spy = [&](const std::vector<std::string>& tokens, const Json& dof) {
    seen = tokens;
    EXPECT_EQ(dof, dof4(3, 2, 1, 0));
    return std::string("arm");
  };
  // Tokens are lower case and split at blanks and underscores but not inside UpperArm2, whose
  // digit falls away; the word link is dropped as well.
  const std::vector<models::AssemblyPart> parts = {part("Base Plate"), part("Shoulder_Link"), part("UpperArm2"),
                                                   part("Gripper Finger"), part("Camera Mount")};
  const std::vector<models::JointPrediction> joints = {
      joint("Shoulder_Link", JointKind::REVOLUTE), joint("UpperArm2", JointKind::REVOLUTE),
      joint("Gripper Finger", JointKind::PRISMATIC), joint("Camera Mount", JointKind::FIXED)};
  const Json s = signature_from_joints(parts, joints, spy);
  EXPECT_EQ(s.dump(), R"({"dof":{"movable":3,"revolute":2,"prismatic":1,"continuous":0},)"
                      R"("type_hist":{"revolute":2,"prismatic":1,"fixed":1},)"
                      R"("tokens":["base","camera","finger","gripper","mount","plate","shoulder","upperarm"],)"
                      R"("robot_class":"arm"})");
  // Eight tokens from the parts, then six from the joints. The signature lists the eight distinct
  // ones, while the classifier sees all 14.
  EXPECT_EQ(seen, (std::vector<std::string>{"base", "plate", "shoulder", "upperarm", "gripper", "finger", "camera",
                                            "mount", "shoulder", "upperarm", "gripper", "finger", "camera", "mount"}));

  // Kinds outside the movable three appear in the histogram only, in order of first occurrence.
  const Json other = signature_from_joints({part("Left Upper Link")},
                                           {joint("a", JointKind::FIXED), joint("b", JointKind::SPHERICAL),
                                            joint("c", JointKind::FIXED), joint("d", JointKind::SCREW),
                                            joint("e", JointKind::PLANAR)});
  EXPECT_EQ(other.at("type_hist").dump(), R"({"fixed":2,"spherical":1,"screw":1,"planar":1})");
  EXPECT_EQ(other.at("dof"), dof4(0, 0, 0, 0));
  // Neither the part's three words nor the single letters give a token; the member is then an
  // empty array, not null.
  EXPECT_EQ(other.at("tokens"), Json::array());
}

TEST(WarmStart, TheBestRowDecidesAndEveryMatchHasSixMembers) {
  // Scores against a jointless assembly (two fixed joints) named "wrist" and
  // "hand", which only rows without movable joints can answer: the class and
  // token row 0.1 + 0.3 / 3 = 0.2 after rounding, the type-only row
  // 0.25 * cos = 0.199904 -> 0.1999.
  const RobotClassifier arm = [](const std::vector<std::string>&, const Json&) { return std::string("arm"); };
  const std::vector<models::AssemblyPart> parts = {part("wrist"), part("hand")};
  const std::vector<models::JointPrediction> joints = {joint("wrist", JointKind::FIXED),
                                                       joint("hand", JointKind::FIXED)};
  // One shared word of three distinct ones gives the 1/3. The sum of 0.2 just passes, because the
  // minimum itself is allowed.
  const Json at_threshold = {{"robot", "edge"}, {"robot_class", "arm"}, {"tokens", {"wrist", "tail"}}};
  // With 750 the cosine would be 1000 / 1250 = 0.8 and the score exactly 0.2; one more revolute
  // joint puts it below. The row passes the joint count filter despite the 751, since that filter
  // reads dof, which is absent here.
  Json below = {{"robot", "under"}, {"type_hist", {{"revolute", 751}, {"fixed", 1000}}}};
  const Json no_repo = {{"robot", "bare"}};

  const auto start = [&](const Json& index, std::int64_t k) {
    const auto compiled = compile_robot_index(index);
    return warm_start(parts, joints, k, compiled.get(), arm);
  };
  EXPECT_EQ(start(index_of({below}), 3), std::nullopt);
  // Five rows and k = 3 give edge, under and the first bare. The last two are listed although
  // their scores could not carry a warm start alone.
  const std::optional<Json> kept = start(index_of({at_threshold, below, no_repo, no_repo, no_repo}), 3);
  ASSERT_TRUE(kept);
  EXPECT_EQ(util::json_dumps(*kept),
            R"({"query_class": "arm", "matches": [)"
            R"({"robot": "edge", "repo": null, "robot_class": "arm", "score": 0.2, "rev_span_median": null, "dof": null}, )"
            R"({"robot": "under", "repo": null, "robot_class": null, "score": 0.1999, "rev_span_median": null, "dof": null}, )"
            R"({"robot": "bare", "repo": null, "robot_class": null, "score": 0.0, "rev_span_median": null, "dof": null}], )"
            R"("best": "edge", "transfer": {"robot_class": "arm", "rev_span_median": null}})");
  // r outscores edge: 0.1 for the class, 0.3 / 2 for one of two words and 0.25 for the same joint
  // mix give at least 0.5.
  const std::optional<Json> one = start(index_of({row("r", "arm", 0, {"hand"}), at_threshold}), 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->at("matches").size(), 1u);
  EXPECT_EQ(one->at("best"), "r");
  EXPECT_EQ(one->at("transfer").dump(), R"({"robot_class":"arm","rev_span_median":3.1416})");
  EXPECT_EQ(one->at("matches").at(0).at("dof"), dof4(0, 0, 0, 0));
  // No rows, no row kept, or nothing named at all: none.
  EXPECT_EQ(start(index_of({}), 3), std::nullopt);
  EXPECT_EQ(start(index_of({at_threshold}), 0), std::nullopt);
  const auto compiled = compile_robot_index(index_of({at_threshold}));
  // Without names or joints only the class still agrees, and its 0.1 is under the minimum.
  EXPECT_EQ(warm_start({part("")}, {}, 3, compiled.get(), arm), std::nullopt);
  // The classifier's failure is the warm start's.
  const RobotClassifier broken = [](const std::vector<std::string>&, const Json&) -> std::string {
    throw std::runtime_error("no classifier");
  };
  EXPECT_THROW(warm_start(parts, joints, 3, compiled.get(), broken), std::runtime_error);
}

// The DOF cosine of 6 against 44 revolute joints is 1: a six-joint arm named
// like one is never answered by a 44-joint humanoid, whatever its label and
// words, nor by anything more than twice or less than half its joint count.
TEST(WarmStart, NeverAcrossAJointCountMoreThanTwiceApart) {
  const RobotClassifier arm = [](const std::vector<std::string>&, const Json&) { return std::string("arm"); };
  std::vector<models::AssemblyPart> parts;
  std::vector<models::JointPrediction> joints;
  // Six revolute joints, so a match needs 3 to 12 movable ones.
  for (const char* name : {"shoulder", "upper_arm", "forearm", "wrist_one", "wrist_two", "wrist_three"}) {
    parts.push_back(part(name));
    joints.push_back(joint(name, JointKind::REVOLUTE));
  }
  const std::vector<std::string> words = {"arm", "forearm", "shoulder", "upper", "wrist"};
  // Both share class and words with the query but lie outside the range, 44 above it and 2 below.
  const Json jvrc = row("jvrc1", "arm", 44, words), small = row("tiny", "arm", 2, words);
  const auto best = [&](const std::vector<Json>& rows) -> std::string {
    const auto compiled = compile_robot_index(index_of(rows));
    const auto start = warm_start(parts, joints, 3, compiled.get(), arm);
    if (!start) return "none";
    for (const Json& m : start->at("matches")) EXPECT_TRUE(within_twice(6, m.at("dof").at("movable").get<double>()));
    return start->at("best").get<std::string>();
  };
  // xarm7 and lite3 are left, with the same class and no words in common with the query. Seven
  // revolute joints to one fixed come nearer to its all-revolute mix than three to one.
  EXPECT_EQ(best({jvrc, small, row("xarm7", "arm", 7, {"link"}), row("lite3", "arm", 3, {})}), "xarm7");
  EXPECT_EQ(best({jvrc, small}), "none");
  // 12 is exactly twice 6 and still fits; 13 does not, however well its words agree.
  EXPECT_EQ(best({row("twelve", "arm", 12, {}), row("thirteen", "arm", 13, words)}), "twelve");
  // The limits are inclusive, and 0 does not go with 1, which is already more than twice 0.
  EXPECT_TRUE(within_twice(0, 0));
  EXPECT_FALSE(within_twice(0, 1));
  EXPECT_TRUE(within_twice(3, 6));
  EXPECT_FALSE(within_twice(6, 13));
}

}  // namespace
}  // namespace vantorel::retrieval
