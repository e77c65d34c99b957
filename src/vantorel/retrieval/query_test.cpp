/*
 * Tests the candidate query on small indexes built in memory, and on real files and links where
 * paths or the memo matter. Most cases go from row and index_of through retrieve_candidates to
 * names, so they check which files are returned and in what order. Rows differ only in the field
 * under test, which leaves the rest of the score equal and makes index order decide. Paths under
 * invented roots such as /checkout need not exist, because a file that is not there is accepted by
 * its written path.
 */
#include "vantorel/retrieval/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

// Builds a permissive row with every field the query reads. The extra fields are written last, so
// they replace the defaults: {"dof", nullptr} turns the whole joint object into null.
Json row(const std::string& path, const std::string& cls, const std::string& drive, int movable,
         std::vector<std::string> tokens = {}, Json extra = Json::object()) {
  Json r = {{"path", path},
            {"repo", "r"},
            {"rel_path", "x.urdf"},
            {"license", "MIT"},
            {"license_class", "permissive"},
            {"drive_type", drive},
            {"dof", {{"movable", movable}, {"revolute", movable}, {"prismatic", 0}, {"continuous", 0}}},
            {"type_hist", {{"revolute", movable}}},
            {"tokens", tokens},
            {"robot_class", cls},
            {"dims", Json::object()}};
  for (auto& [key, value] : extra.items()) r[key] = value;
  return r;
}

Json index_of(std::vector<Json> rows) { return Json{{"version", 1}, {"robots", rows}}; }

// Keeps the returned order, so a comparison with its result checks the ranking as well as the
// choice of rows.
std::vector<std::string> names(const std::vector<Json>& candidates) {
  std::vector<std::string> out;
  for (const Json& c : candidates) out.push_back(c.at("name").get<std::string>());
  return out;
}

// Leaves the index pointer null. Calls that pass an index record get it set by that overload, and
// calls that do not go through the default file.
CandidateOptions at(const fs::path& root, std::int64_t k = 5) { return {.k = k, .repo_root = root}; }

TEST(CandidateQuery, TheWorkedExampleAndTheCandidateRecord) {
  const Json index = index_of({row("datasets/src/owner__ur/urdf/ur5_arm.urdf", "arm", "arm", 6, {"wrist"}),
                               row("datasets/src/other__b/b_arm.urdf", "arm", "arm", 7, {"elbow"})});
  // An arm mission of drive "none" asks for the drive arms are indexed with:
  // class 0.1, drive 0.15, the named family 1.0.
  const auto found = retrieve_candidates("arm", "none", std::nullopt, {"ur5", "arm"}, index, at("/checkout"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].at("score"), 1.25);
  EXPECT_EQ(found[1].at("score"), 0.25);
  // The row's fields in their order, the dof replaced in place, then the new ones.
  EXPECT_EQ(util::json_dumps(found[0]),
            R"({"path": "datasets/src/owner__ur/urdf/ur5_arm.urdf", "repo": "r", "rel_path": "x.urdf", "license": "MIT", )"
            R"("license_class": "permissive", "drive_type": "arm", "dof": 6, "type_hist": {"revolute": 6}, )"
            R"("tokens": ["wrist"], "robot_class": "arm", "dims": {}, "score": 1.25, )"
            R"("resolved_path": "/checkout/datasets/src/owner__ur/urdf/ur5_arm.urdf", "name": "ur5_arm", )"
            R"("family": "owner:urarm", "dims_delta": null})");
  EXPECT_TRUE(index.at("robots").at(0).at("dof").is_object());  // the index keeps its rows
  // The default root is the checkout root, absolute.
  const test_support::ScopedEnv root("VANTOREL_REPO_ROOT", "/elsewhere");
  EXPECT_EQ(retrieve_candidates("arm", "none", std::nullopt, {}, index).at(0).at("resolved_path"),
            "/elsewhere/datasets/src/owner__ur/urdf/ur5_arm.urdf");
}

// Covers the licence rule, the filters with the rows that may pass them, and each bonus on its
// own.
TEST(CandidateQuery, LicenceFiltersAndBonuses) {
  const fs::path root = "/checkout";
  const auto only = [&](Json r) { return index_of({std::move(r)}); };
  const Json base = row("datasets/s/o/a.urdf", "arm", "arm", 6);
  // Exactly "permissive" counts.
  for (const Json& cls : {Json("copyleft"), Json("Permissive"), Json(nullptr)}) {
    Json r = base;
    r["license_class"] = cls;
    EXPECT_TRUE(retrieve_candidates("arm", "arm", std::nullopt, {}, only(r), at(root)).empty()) << cls;
  }
  Json unlicensed = base;
  unlicensed.erase("license_class");
  EXPECT_TRUE(retrieve_candidates("arm", "arm", std::nullopt, {}, only(unlicensed), at(root)).empty());
  // A record without any "robots" gives an empty answer and does not throw.
  EXPECT_TRUE(retrieve_candidates("arm", "arm", std::nullopt, {}, Json::object(), at(root)).empty());

  const Json humanoid_ur5 = row("datasets/s/o/UR5_other.urdf", "other", "none", 2);
  const Json mid = row("datasets/s/o/mid.urdf", "humanoid", "legged", 6);
  // The last row has a null "dof", which counts as zero joints, so it fails min_dof 6 and passes
  // max_dof 5.
  const Json index = index_of({humanoid_ur5, mid, row("datasets/s/o/no_dof.urdf", "humanoid", "legged", 0,
                                                      {}, {{"dof", nullptr}})});
  struct Case {
    std::string what;
    CandidateOptions options;
    std::vector<std::string> tokens, expected;
  };
  // Asked by a robot of no class that does not move, so the row without
  // joints stays in; the drive "none" puts UR5_other first.
  const std::vector<Case> cases = {
      {"the class filter", {.require_class = "humanoid"}, {}, {"mid", "no_dof"}},
      {"a named row passes it", {.require_class = "humanoid"}, {"", "UR5", "arm"}, {"UR5_other", "mid", "no_dof"}},
      {"an empty class filters nothing", {.require_class = ""}, {}, {"UR5_other", "mid", "no_dof"}},
      {"min_dof 0 is a bound every row passes", {.min_dof = 0}, {}, {"UR5_other", "mid", "no_dof"}},
      {"min_dof", {.min_dof = 6}, {}, {"mid"}},
      {"max_dof", {.max_dof = 5}, {}, {"UR5_other", "no_dof"}},
      {"both at 6", {.min_dof = 6, .max_dof = 6}, {}, {"mid"}},
      {"named rows pass the DOF bounds", {.min_dof = 6}, {"ur5"}, {"UR5_other", "mid"}},
  };
  // Copies each case, because the root is filled in on the options before the call.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    c.options.repo_root = root;
    EXPECT_EQ(names(retrieve_candidates("unknown", "none", std::nullopt, c.tokens, index, c.options)), c.expected);
  }

  // Drive bonus, "none" included; an empty drive earns it nowhere.
  const Json none_row = row("datasets/s/o/cart.urdf", "other", "none", 0);
  // The classes "x" and "other" do not match and there are no tokens, so the drive is the whole
  // score.
  EXPECT_EQ(retrieve_candidates("x", "none", std::nullopt, {}, only(none_row), at(root)).at(0).at("score"), 0.15);
  EXPECT_EQ(retrieve_candidates("x", "", std::nullopt, {}, only(none_row), at(root)).at(0).at("score"), 0.0);
  // Quad words: 0.3 for exactly four rotors, 0.5 for an implied family, on their own.
  const Json quad = row("datasets/s/o/quad_x.urdf", "drone", "none", 4, {"rotor"});
  const Json hex = row("datasets/s/o/hex.urdf", "drone", "none", 6, {"rotor"});
  const Json iris = row("datasets/s/o/iris.urdf", "drone", "none", 6, {"rotor"});
  const auto scores = [&](const std::vector<std::string>& tokens) {
    std::vector<double> out;
    // An empty class and an empty drive earn nothing, so what is left in the scores is the bonuses
    // alone.
    for (const Json& c : retrieve_candidates("", "", std::nullopt, tokens, index_of({quad, hex, iris}), at(root))) {
      out.push_back(c.at("score").get<double>());
    }
    return out;
  };
  // Scores come in rank order, not index order: iris takes 0.5 as a family the word implies,
  // quad_x 0.3 for its four rotors and hex nothing.
  EXPECT_EQ(scores({"quad"}), (std::vector<double>{0.5, 0.3, 0.0}));
  // Bonuses add up: iris is now named as well as implied, 1.0 + 0.5 = 1.5.
  EXPECT_EQ(scores({"quadrotor", "iris"}), (std::vector<double>{1.5, 0.3, 0.0}));
  EXPECT_EQ(scores({}), (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(CandidateQuery, AskedKindInTheIndexWords) {
  struct Case {
    std::string cls, drive, index_class, index_drive;
    bool moves;
  };
  // The rows pair up to show which input wins. "arm" with "diff_drive" keeps both as asked,
  // "gripper" with "arm" is not turned into an arm, and "unknown" with "diff_drive" takes its
  // class from the drive. "ackermann" with "none" keeps the drive "none" yet still moves, by its
  // class "wheeled"; "omni" moves by its drive alone.
  for (const Case& c : std::vector<Case>{{"arm", "none", "arm", "arm", true},
                                         {"arm", "", "arm", "arm", true},
                                         {"arm", "diff_drive", "arm", "diff_drive", true},
                                         {"gripper", "none", "gripper", "arm", true},
                                         {"gripper", "arm", "gripper", "arm", true},
                                         {"wheeled", "diff_drive", "wheeled", "diff_drive", true},
                                         {"unknown", "diff_drive", "wheeled", "diff_drive", true},
                                         {"humanoid", "none", "humanoid", "legged", true},
                                         {"legged", "legged", "quadruped", "legged", true},
                                         {"diff_drive", "diff_drive", "wheeled", "diff_drive", true},
                                         {"ackermann", "none", "wheeled", "none", true},
                                         {"omni", "omni", "omni", "omni", true},
                                         {"drone", "none", "drone", "none", false},
                                         {"unknown", "none", "unknown", "none", false}}) {
    SCOPED_TRACE(c.cls + "/" + c.drive);
    const AskedKind asked = asked_kind(c.cls, c.drive);
    EXPECT_EQ(asked.robot_class, c.index_class);
    EXPECT_EQ(asked.drive, c.index_drive);
    EXPECT_EQ(asked.moves, c.moves);
  }
  EXPECT_EQ(stated_dof(Json{{"dof", 6}}), 6);
  // Zero is read as no statement, the same as a missing key.
  EXPECT_EQ(stated_dof(Json{{"dof", 0}}), std::nullopt);
  EXPECT_EQ(stated_dof(Json{{"reach_m", 0.8}}), std::nullopt);
  EXPECT_EQ(stated_dof(std::nullopt), std::nullopt);
}

// An arm mission as the workflow asks it (class "arm", drive "none"): never a
// robot without movable joints, however its words overlap the mission's;
// with a stated joint count, never one more than twice or less than half of
// it; a robot the words name is still returned.
TEST(CandidateQuery, AnArmMissionIsAnsweredByArms) {
  const std::vector<std::string> notes = {"prop", "frame", "camera", "inspect"};
  // The drone carries all four of the mission's words but has no joints, and the humanoid shares
  // one word but has 44. Only the last two rows match in class and drive.
  const Json index = index_of({row("datasets/s/bitcraze__cf/crazyflie.urdf", "drone", "none", 0, notes),
                               row("datasets/s/jrl__jvrc/jvrc1.urdf", "humanoid", "legged", 44, {"arm", "camera"}),
                               row("datasets/s/acme__arms/six.urdf", "arm", "arm", 6),
                               row("datasets/s/acme__arms/seven.urdf", "arm", "arm", 7, {"camera"})});
  struct Case {
    std::string what;
    std::optional<Json> dims;
    std::vector<std::string> tokens, expected;
  };
  // Without a count, seven leads six by the shared word "camera", and jvrc1 comes last because it
  // matches neither class nor drive. Stating six joints removes jvrc1, as 44 is more than 12, and
  // keeps seven. Naming the drone brings it back first despite its zero joints, and six then leads
  // seven because its count is the one asked for.
  const std::vector<Case> cases = {
      {"no count stated", std::nullopt, notes, {"seven", "six", "jvrc1"}},
      {"six joints stated", Json{{"dof", 6}}, notes, {"seven", "six"}},
      {"the drone named", Json{{"dof", 6}}, {"crazyflie"}, {"crazyflie", "six", "seven"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names(retrieve_candidates("arm", "none", c.dims, c.tokens, index, at("/c", 10))), c.expected);
  }
  // A robot that does not move may still be answered by one: a drone.
  EXPECT_EQ(names(retrieve_candidates("drone", "none", std::nullopt, {}, index, at("/c", 1))),
            (std::vector<std::string>{"crazyflie"}));
}

// All four rows score the same, so the expected families follow index order and any change is due
// to k or to distinct_families.
TEST(CandidateQuery, RankingLengthsAndFamilies) {
  const fs::path root = "/checkout";
  const Json index = index_of({row("datasets/s/acme__arms/ur5e_robot.urdf", "arm", "arm", 6),
                               row("datasets/s/acme__arms/ur10e.urdf", "arm", "arm", 6),
                               row("datasets/s/acme__arms/spare.urdf", "arm", "arm", 6),
                               row("datasets/s/other__arms/ur5e_robot.urdf", "arm", "arm", 6)});
  struct Case {
    std::int64_t k;
    bool distinct;
    std::vector<std::string> families;
  };
  // ur5e_robot and ur10e share the family "acme:ure", so the distinct search skips the second and
  // goes on to spare. The same file name under another owner is a family of its own. A k of 0 or
  // -3 is raised to 1.
  for (const auto& c : std::vector<Case>{{5, false, {"acme:ure", "acme:ure", "acme:spare", "other:ure"}},
                                         {5, true, {"acme:ure", "acme:spare", "other:ure"}},
                                         {2, false, {"acme:ure", "acme:ure"}},
                                         {1, false, {"acme:ure"}},
                                         {0, false, {"acme:ure"}},
                                         {-3, true, {"acme:ure"}}}) {
    SCOPED_TRACE(std::to_string(c.k) + (c.distinct ? " distinct" : ""));
    CandidateOptions options = at(root, c.k);
    options.distinct_families = c.distinct;
    std::vector<std::string> got;
    for (const Json& cand : retrieve_candidates("arm", "arm", std::nullopt, {}, index, options)) {
      got.push_back(cand.at("family").get<std::string>());
    }
    EXPECT_EQ(got, c.families);
  }
  EXPECT_EQ(index_class_for("arm", "diff_drive"), "arm");
  // "omni" is not in the class table, so the drive decides; "arm" in the case above is, so its
  // drive is not consulted.
  EXPECT_EQ(index_class_for("omni", "diff_drive"), "wheeled");
  EXPECT_EQ(index_class_for("legged"), "quadruped");
  EXPECT_EQ(index_class_for("unknown", "none"), std::nullopt);
  // A fractional count is cut, not rounded: 6.9 gives 6.
  EXPECT_EQ(dof_of(Json{{"dof", {{"movable", 6.9}}}}), 6);
  EXPECT_EQ(dof_of(Json{{"dof", Json::object()}}), 0);
  EXPECT_EQ(dof_of(Json::object()), 0);
}

TEST(CandidateQuery, DimensionDeltas) {
  const Json box = {{"bbox_m", {1.2, 0.8, 0.5}}, {"track_m", 0.4}};
  struct Case {
    std::string what;
    std::optional<Json> target;
    Json measured;
    std::string delta;  // "" for none
  };
  // The differences are measured less target: 0.8 - 1.0 = -0.2 for the width, 0.5 - 0.3 = 0.2 for
  // the height and 0.4 - 0.5 = -0.1 for the track. The third target lists its keys in another
  // order on purpose, as the result follows the fixed order of the tables. With a box of two
  // values the length is left out but the track is still compared.
  const std::vector<Case> cases = {
      {"one box key", Json{{"length_m", 1.0}, {"payload_kg", 5.0}}, box, R"({"length_m":0.2})"},
      {"only keys it ignores", Json{{"payload_kg", 5.0}}, box, ""},
      {"every key in order", Json{{"track_m", 0.5}, {"height_m", 0.3}, {"width_m", 1.0}}, box,
       R"({"width_m":-0.2,"height_m":0.2,"track_m":-0.1})"},
      {"a box of two values", Json{{"length_m", 1.0}, {"track_m", 0.5}}, Json{{"bbox_m", {1.2, 0.8}}, {"track_m", 0.4}},
       R"({"track_m":-0.1})"},
      {"no target", std::nullopt, box, ""},
      {"an empty target", Json::object(), box, ""},
      {"no measurement", Json{{"length_m", 1.0}}, Json::object(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto delta = dims_delta(c.target, c.measured);
    // An empty text stands for no delta, which a real delta cannot produce because its dump has at
    // least braces.
    EXPECT_EQ(delta ? delta->dump() : "", c.delta);
  }
  const Json index = index_of({row("datasets/s/o/a.urdf", "arm", "arm", 6, {}, {{"dims", box}})});
  EXPECT_EQ(retrieve_candidates("arm", "arm", Json{{"length_m", 1.0}}, {}, index, at("/c")).at(0).at("dims_delta").dump(),
            R"({"length_m":0.2})");
  // The key is present even without target dimensions, holding null.
  EXPECT_TRUE(retrieve_candidates("arm", "arm", std::nullopt, {}, index, at("/c")).at(0).at("dims_delta").is_null());
}

// No path leaves the checkout: absolute, climbing and linked-out rows are
// never returned; a dataset folder linked to a shared store is followed, and
// so is a repository folder linked to a store of clones, as long as the file
// lies inside that repository.
TEST(CandidateQuery, OnlyFilesInsideTheCheckoutAreReturned) {
  test_support::TempDir tmp;
  const fs::path root = tmp.path() / "checkout";
  const fs::path store = tmp.path() / "store";
  tmp.write("store/robots/arm/arm.urdf", "<robot/>");
  tmp.write("secret.urdf", "<robot/>");
  // Written before the links because it makes the datasets folders they are placed in; creating a
  // link in a missing folder would throw.
  tmp.write("checkout/datasets/src/r/inside.urdf", "<robot/>");
  // A whole dataset folder that lives outside the checkout, reached as datasets/robots.
  fs::create_directory_symlink(store / "robots", root / "datasets/robots");
  fs::create_symlink(tmp.path() / "secret.urdf", root / "datasets/src/r/leak.urdf");
  // A link inside a repository that leads up to the folder holding both the checkout and the
  // secret file. The written path stays below datasets, so only following the link shows where it
  // ends.
  fs::create_directory_symlink(tmp.path(), root / "datasets/src/r/up");
  tmp.write("clones/legged_robots/urdf/dog.urdf", "<robot/>");
  fs::create_directory_symlink(tmp.path() / "clones/legged_robots", root / "datasets/src/legged_robots");
  // Sits inside the linked clone but leads out of it, so following the repository link must not
  // admit everything found under it.
  fs::create_symlink(tmp.path() / "secret.urdf", tmp.path() / "clones/legged_robots/urdf/out.urdf");
  // The rows score alike, so the survivors appear in index order. Refused are the absolute path,
  // the climbing one, the leak and up links, the empty path, out.urdf and, last, the linked
  // repository folder itself, which has no part below it. not_there_yet passes because nothing
  // exists at its path.
  const Json index = index_of({row((tmp.path() / "secret.urdf").string(), "arm", "arm", 6),
                               row("datasets/../../secret.urdf", "arm", "arm", 6),
                               row("datasets/src/r/leak.urdf", "arm", "arm", 6),
                               row("datasets/src/r/up/secret.urdf", "arm", "arm", 6),
                               row("", "arm", "arm", 6),
                               row("datasets/src/r/inside.urdf", "arm", "arm", 6),
                               row("datasets/robots/arm/arm.urdf", "arm", "arm", 6),
                               row("datasets/src/r/not_there_yet.urdf", "arm", "arm", 6),
                               row("datasets/src/legged_robots/urdf/dog.urdf", "arm", "arm", 6),
                               row("datasets/src/legged_robots/urdf/out.urdf", "arm", "arm", 6),
                               row("datasets/src/legged_robots", "arm", "arm", 6)});
  // k = 20 exceeds the eleven rows, so a row is missing from the answer because it was refused and
  // not because the list was full.
  EXPECT_EQ(names(retrieve_candidates("arm", "arm", std::nullopt, {}, index, at(root, 20))),
            (std::vector<std::string>{"inside", "arm", "not_there_yet", "dog"}));
}

// The first query runs before the file exists and the second after it is written, in one process.
// The second must find the row, so the memo may not hold on to the earlier empty answer.
TEST(CandidateQuery, TheDefaultIndexThroughTheMemo) {
  test_support::TempDir tmp;
  const test_support::ScopedEnv data("VANTOREL_DATA_DIR", tmp.path().string());
  EXPECT_TRUE(retrieve_candidates("arm", "arm", std::nullopt, {}, at("/c")).empty());  // no index yet
  tmp.write("retrieval/urdf_index.json", util::json_dumps(index_of({row("datasets/s/o/a.urdf", "arm", "arm", 6)})));
  EXPECT_EQ(names(retrieve_candidates("arm", "arm", std::nullopt, {}, at("/c"))), (std::vector<std::string>{"a"}));
  // An index given by the caller, even an empty one, is used instead.
  EXPECT_TRUE(retrieve_candidates("arm", "arm", std::nullopt, {}, Json{{"robots", Json::array()}}, at("/c")).empty());
}

}  // namespace
}  // namespace vantorel::retrieval
