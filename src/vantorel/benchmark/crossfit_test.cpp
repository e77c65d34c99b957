#include "vantorel/benchmark/crossfit.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/benchmark/crossfit_calibration.h"
#include "vantorel/benchmark/crossfit_sources.h"
#include "vantorel/joints/calibration.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string urdf(const std::string& robot, const std::string& extra = "") {
  return "<robot name=\"" + robot + "\"><link name=\"a\"/>" + extra + "</robot>\n";
}

// Two shared folders: variants of one robot in one folder, a copy by robot
// name and a byte-identical copy in the other, a folder whose meshes another
// folder's URDF uses, and two different robots that share a generic name
// within one shared folder (not merged).
struct SharedFolders {
  TempDir tmp;
  fs::path robots = tmp.path() / "robots";
  fs::path corpus = tmp.path() / "corpus";
  SharedFolders() {
    tmp.write("robots/ur/urdf/ur5.urdf", urdf("ur5"));
    tmp.write("robots/ur/urdf/ur5_gripper.urdf", urdf("UR5", "<!-- gripper -->"));
    tmp.write("robots/ur/urdf/ur5_limited.urdf", urdf("ur5", "<!-- limited -->"));
    tmp.write("robots/iris/iris.urdf", urdf("iris"));
    tmp.write("robots/iris/iris_simple.urdf", urdf("iris", "<!-- simple -->"));
    tmp.write("robots/panda/panda.urdf", urdf("panda"));
    tmp.write("robots/solo/solo.urdf", urdf("solo"));
    tmp.write("robots/solo_copy/solo.urdf", urdf("solo"));  // byte-identical, same shared folder
    tmp.write("corpus/ur5_support/urdf/ur5.urdf", urdf("ur5", "<!-- other mesh set -->"));
    tmp.write("corpus/panda_copy/panda.urdf", urdf("panda"));
    tmp.write("corpus/eve/eve.urdf", urdf("eve", "<mesh filename=\"package://hand_meshes/m.stl\"/>"));
    tmp.write("corpus/hand_meshes/m.stl", "solid\n");
    tmp.write("corpus/minitaur/minitaur.urdf", urdf("quadruped"));
    tmp.write("corpus/vision60/vision60.urdf", urdf("quadruped", "<!-- vision -->"));
    tmp.write("corpus/door/door.urdf", urdf("door"));
    tmp.write("corpus/cartpole/cartpole.urdf", urdf("physics"));
  }
};

std::set<std::string> keys_of(const std::vector<DescriptionFolder>& folders, const std::vector<std::size_t>& group) {
  std::set<std::string> keys;
  for (const std::size_t i : group) keys.insert(folders[i].key);
  return keys;
}

TEST(CrossfitFolds, GroupsKeepCopiesAndSharedMeshesTogether) {
  const SharedFolders shared;
  const std::vector<DescriptionFolder> folders = description_folders({shared.robots, shared.corpus});
  ASSERT_EQ(folders.size(), 13u);
  EXPECT_EQ(folders.front().key, "robots/iris");
  EXPECT_EQ(folders.back().key, "corpus/vision60");
  std::set<std::set<std::string>> groups;
  for (const auto& group : robot_groups(folders)) groups.insert(keys_of(folders, group));
  const std::set<std::set<std::string>> expected = {
      {"robots/ur", "corpus/ur5_support"},       // the same robot name in the other shared folder
      {"robots/panda", "corpus/panda_copy"},     // a copy
      {"robots/solo", "robots/solo_copy"},       // a byte-identical URDF
      {"corpus/eve", "corpus/hand_meshes"},      // meshes taken from another folder by package
      {"robots/iris"},
      {"corpus/cartpole"},
      {"corpus/door"},
      {"corpus/minitaur"},                       // a generic name shared inside one folder joins nothing
      {"corpus/vision60"},
  };
  EXPECT_EQ(groups, expected);
}

// The corpus README names where each folder came from: a collection's
// folders go by the upstream repository its notes name, the others by their
// source repository, and one maker's robots stay together across sources.
TEST(CrossfitFolds, FoldsLeaveWholeSourceRepositoriesAndFamiliesOut) {
  TempDir tmp;
  const fs::path corpus = tmp.path() / "corpus";
  const char* folders[] = {"abb_a", "abb_b", "kuka_a", "minitaur", "door", "grip_x", "grip_y", "solo"};
  for (const char* folder : folders) tmp.write(std::string("corpus/") + folder + "/r.urdf", urdf(folder));
  tmp.write("corpus/README.md",
            "# Corpus\n\n| folder | robot | kind | source | licence |\n|---|---|---|---|---|\n"
            "| `abb_a` | ABB IRB 1 | arm | coll/urdf_dataset @ 81f4, `x/abb_a.urdf` | MIT |\n"
            "| `abb_b` | ABB IRB 2 | arm | coll/urdf_dataset @ 81f4, `x/abb_b.urdf` | MIT |\n"
            "| `kuka_a` | KUKA KR 5 | arm | coll/urdf_dataset @ 81f4, `x/kuka.urdf` | MIT |\n"
            "| `minitaur` | Ghost Robotics Minitaur | quadruped | bulletphysics/bullet3 @ 6c88, `data/m.urdf` | BSD |\n"
            "| `door` | Hinged door | mechanism | bulletphysics/bullet3 @ 6c88, `data/door.urdf` | Zlib |\n"
            "| `grip_x` | OnRobot 2FG7 | gripper | coll/urdf_dataset @ 81f4, `x/g.urdf` | MIT |\n"
            "| `grip_y` | OnRobot RG2 | gripper | someone/onrobot @ 1234, `g.urdf` | MIT |\n"
            "| `solo` | Solo | quadruped | odri/solo @ 99, `solo.urdf` | BSD |\n\n"
            "## Notes on particular robots\n\n"
            "- `abb_a/r.urdf` (ABB IRB 1): xacro expansion published in the collection; upstream: "
            "ros-industrial/abb_experimental@97cd.\n"
            "- `abb_b/r.urdf` (ABB IRB 2): upstream: ros-industrial/abb_experimental@97cd.\n"
            "- `kuka_a/r.urdf` (KUKA KR 5): upstream: ros-industrial/kuka_experimental@e906, other/kuka_meshes@1.\n"
            "- `grip_x/r.urdf` (OnRobot 2FG7): upstream: juandpenan/onrobot_2FG7_gripper_description.\n"
            "- `door/r.urdf` (Hinged door): copied by the collection from bulletphysics/bullet3 (examples/door).\n");
  const std::vector<DescriptionFolder> found = description_folders({corpus});
  ASSERT_EQ(found.size(), 8u);
  const auto folder = [&](const std::string& key) {
    return *std::find_if(found.begin(), found.end(), [&](const DescriptionFolder& f) { return f.key == key; });
  };
  EXPECT_EQ(folder("corpus/kuka_a").repositories,
            (std::vector<std::string>{"ros-industrial/kuka_experimental", "other/kuka_meshes"}));
  EXPECT_EQ(folder("corpus/door").repositories, std::vector<std::string>{"bulletphysics/bullet3"});
  EXPECT_EQ(folder("corpus/grip_y").family, "onrobot");
  std::set<std::set<std::string>> groups;
  for (const auto& group : robot_groups(found)) groups.insert(keys_of(found, group));
  const std::set<std::set<std::string>> expected = {
      {"corpus/abb_a", "corpus/abb_b"},      // one upstream repository (and maker)
      {"corpus/kuka_a"},                     // the same collection, another upstream
      {"corpus/minitaur", "corpus/door"},    // one source repository
      {"corpus/grip_x", "corpus/grip_y"},    // one maker from two sources
      {"corpus/solo"},
  };
  EXPECT_EQ(groups, expected);
  for (const std::uint64_t seed : {0u, 1u, 2u}) {
    const FoldPlan plan = assign_folds(found, 4, seed);
    for (const auto& group : plan.groups) {
      for (const std::size_t i : group) EXPECT_EQ(plan.fold_of[i], plan.fold_of[group.front()]) << "seed " << seed;
    }
  }
  // A README without such a table names nothing.
  EXPECT_TRUE(folder_sources_from_readme("| robot | kind |\n|---|---|\n| panda | arm |\n").empty());
}

TEST(CrossfitFolds, FoldsPartitionTheFoldersAndFollowTheSeed) {
  const SharedFolders shared;
  const std::vector<DescriptionFolder> folders = description_folders({shared.robots, shared.corpus});
  for (const std::uint64_t seed : {0u, 1u, 7u}) {
    const FoldPlan plan = assign_folds(folders, 3, seed);
    ASSERT_EQ(plan.fold_of.size(), folders.size());
    // Every folder in exactly one fold, every fold used.
    const Json doc = fold_plan_json(plan);
    std::multiset<std::string> listed;
    for (const Json& fold : doc.at("folds")) {
      EXPECT_FALSE(fold.empty()) << "seed " << seed;
      for (const Json& member : fold) listed.insert(member.at("key").get<std::string>());
    }
    std::multiset<std::string> all;
    for (const DescriptionFolder& f : folders) all.insert(f.key);
    EXPECT_EQ(listed, all) << "seed " << seed;
    // A group never spans two folds.
    for (const auto& group : plan.groups) {
      for (const std::size_t i : group) EXPECT_EQ(plan.fold_of[i], plan.fold_of[group.front()]) << folders[i].key;
    }
    EXPECT_EQ(assign_folds(folders, 3, seed).fold_of, plan.fold_of) << "seed " << seed;
  }
  EXPECT_THROW(assign_folds(folders, 1, 0), std::invalid_argument);
}

TEST(CrossfitFolds, EntriesTakeTheFoldOfTheirFolder) {
  const SharedFolders shared;
  const FoldPlan plan = assign_folds(description_folders({shared.robots, shared.corpus}), 2, 3);
  CatalogueEntry entry;
  entry.urdf_path = shared.corpus / "vision60" / "vision60.urdf";
  std::size_t vision = 0;
  while (plan.folders[vision].key != "corpus/vision60") ++vision;
  EXPECT_EQ(fold_of_entry(plan, entry), plan.fold_of[vision]);
  entry.urdf_path = shared.corpus / "vision" / "vision60.urdf";  // a prefix of a folder name is no folder
  EXPECT_FALSE(fold_of_entry(plan, entry));
}

TEST(CrossfitFolds, RobotGroupsFromTags) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"7-dof", "arm", "gripper"}, "arms"},
      {{"body", "dual-arm", "humanoid", "upper"}, "arms"},
      {{"quadruped", "8", "dof"}, "legged"},
      {{"biped"}, "legged"},
      {{"gripper", "vacuum"}, "hands"},
      {{"3-dof", "finger"}, "hands"},
      {{"quadrotor"}, "other"},
      {{}, "other"},
      {{"armature"}, "other"},
  };
  for (const auto& [tags, group] : cases) EXPECT_EQ(robot_group(tags), group) << tags.size();
}

TEST(CrossfitFolds, HumanoidLikeFromTags) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"humanoid"}, true}, {{"humanoid", "wheeled"}, true}, {{"dual-arm", "humanoid", "upper", "body"}, true},
      {{"biped"}, true},    {{"quadruped"}, false},          {{"humanoids-like"}, false},
      {{}, false}};
  for (const auto& [tags, expected] : cases) {
    SCOPED_TRACE(tags.empty() ? "" : tags.front());
    EXPECT_EQ(humanoid_like(tags), expected);
  }
}

// Root right: the true root is the one part no prediction hangs below
// another; an unnamed true root leaves it unknown.
TEST(CrossfitScore, RootRightWhenTheTrueRootAloneHangsFromNothing) {
  RobotSample sample;
  for (const char* name : {"base", "upper", "fore"}) {
    models::AssemblyPart part;
    part.mesh.name = name;
    sample.parts.push_back(std::move(part));
  }
  sample.root_part = "base";
  auto p = [](const char* parent, const char* child) {
    return models::JointPrediction{parent, child, models::JointKind::REVOLUTE};
  };
  EXPECT_EQ(root_right(sample, {p("base", "upper"), p("upper", "fore")}), true);
  EXPECT_EQ(root_right(sample, {p("upper", "base"), p("upper", "fore")}), false);  // rooted mid-chain
  EXPECT_EQ(root_right(sample, {p("base", "upper")}), false);                       // two roots
  sample.root_part.clear();
  EXPECT_FALSE(root_right(sample, {p("base", "upper"), p("upper", "fore")}).has_value());
}

TEST(CrossfitPool, TreeFiguresCountOnlyWhatTheScoreFilesKnow) {
  auto tree_joint = [](std::optional<std::string> tree) {
    return JointMatch{.gt_family = "rotary", .predicted_family = "rotary", .tree = std::move(tree)};
  };
  const RobotResult a{.name = "a", .group = "legged", .num_predicted = 3,
                      .joints = {tree_joint("right"), tree_joint("reversed"), tree_joint("elsewhere")},
                      .root_right = false, .humanoid_like = true};
  const RobotResult b{.name = "b", .group = "arms", .num_predicted = 2,
                      .joints = {tree_joint("right"), tree_joint(std::nullopt)}, .root_right = true};
  const RobotResult old{.name = "c", .group = "arms", .num_predicted = 1, .joints = {tree_joint(std::nullopt)}};
  const Json f = pooled_figures({&a, &b, &old});
  EXPECT_EQ(f.at("parent_right"), (Json{{"value", 0.5}, {"n", 4}}));
  EXPECT_EQ(f.at("pair_reversed"), (Json{{"value", 0.25}, {"n", 4}}));
  EXPECT_EQ(f.at("root_right"), (Json{{"value", 0.5}, {"n", 2}}));
  const RobotResult back = robot_result_from_json(robot_result_json(a));
  EXPECT_EQ(robot_result_json(back), robot_result_json(a));
  EXPECT_TRUE(back.humanoid_like);
  EXPECT_EQ(back.joints[1].tree, "reversed");
  // A score file written before the tree was kept reads as unknown.
  Json older = robot_result_json(old);
  older.erase("root_right");
  older.erase("humanoid_like");
  older["joints"][0].erase("tree");
  const RobotResult read = robot_result_from_json(older);
  EXPECT_FALSE(read.root_right.has_value());
  EXPECT_FALSE(read.joints[0].tree.has_value());
  EXPECT_FALSE(read.humanoid_like);
}

JointMatch joint(std::string gt, std::optional<std::string> predicted = std::nullopt,
                 std::optional<double> axis = std::nullopt, std::optional<double> hinge = std::nullopt) {
  return JointMatch{.gt_family = std::move(gt), .predicted_family = std::move(predicted), .axis_error_deg = axis,
                    .hinge_error_m = hinge};
}

// Seven true joints, six of them rotary or prismatic; three axis samples and
// two hinge samples.
std::vector<RobotResult> hand_made_results() {
  return {
      RobotResult{.name = "a",
                  .group = "arms",
                  .num_predicted = 4,
                  .joints = {joint("rotary", "rotary", 2.0, 0.005), joint("rotary", "rotary", 10.0, 0.02),
                             joint("rotary", "fixed"), joint("prismatic"), joint("fixed", "fixed")}},
      RobotResult{.name = "b",
                  .group = "legged",
                  .num_predicted = 2,
                  .joints = {joint("rotary", "rotary", 40.0), joint("prismatic", "prismatic")}},
  };
}

TEST(CrossfitPool, FiguresOverSamplesAndOverAllTrueJoints) {
  const std::vector<RobotResult> results = hand_made_results();
  const Json f = pooled_figures({&results[0], &results[1]});
  auto value = [&](const char* key) { return f.at(key).at("value"); };
  EXPECT_EQ(f.at("gt_joints"), 7);
  EXPECT_EQ(f.at("articulated_joints"), 6);
  EXPECT_EQ(value("structure_recall"), 0.8571);  // 6 of 7
  EXPECT_EQ(value("structure_precision"), 1.0);
  EXPECT_EQ(value("type_accuracy_on_matched"), 0.8333);  // 5 of 6
  EXPECT_EQ(value("rotary_recall"), 0.75);
  EXPECT_EQ(value("rotary_precision"), 1.0);
  EXPECT_EQ(value("prismatic_recall"), 0.5);
  EXPECT_EQ(f.at("kind_right_all_true"), (Json{{"value", 0.6667}, {"n", 6}}));

  const Json& axis = f.at("axis_over_samples");
  EXPECT_EQ(axis.at("n"), 3);
  EXPECT_EQ(axis.at("median_deg"), 10.0);
  EXPECT_EQ(axis.at("within_5deg"), 0.3333);
  EXPECT_EQ(axis.at("within_15deg"), 0.6667);
  // Over all six true joints the three without a sample are misses: the
  // shares halve, and the upper median (position 3) lands on a miss.
  const Json& axis_all = f.at("axis_over_all_true");
  EXPECT_EQ(axis_all.at("n"), 6);
  EXPECT_TRUE(axis_all.at("median_deg").is_null());
  EXPECT_EQ(axis_all.at("within_5deg"), 0.1667);
  EXPECT_EQ(axis_all.at("within_15deg"), 0.3333);
  EXPECT_EQ(f.at("hinge_over_samples").at("median_m"), 0.02);
  EXPECT_EQ(f.at("hinge_over_samples").at("within_1cm"), 0.5);
  EXPECT_EQ(f.at("hinge_over_all_true").at("within_1cm"), 0.1667);

  EXPECT_EQ(f.at("families").at("rotary"),
            (Json{{"rotary", 3}, {"prismatic", 0}, {"fixed", 1}, {"unmatched", 0}, {"n", 4}}));
  EXPECT_EQ(f.at("families").at("prismatic").at("unmatched"), 1);

  // One robot alone: three samples and one miss put the upper median on the
  // largest sample.
  const RobotResult one{.name = "c", .group = "other", .num_predicted = 3,
                        .joints = {joint("rotary", "rotary", 1.0), joint("rotary", "rotary", 3.0),
                                   joint("rotary", "rotary", 2.0), joint("rotary", "fixed")}};
  EXPECT_EQ(pooled_figures({&one}).at("axis_over_all_true").at("median_deg"), 3.0);

  const Json empty = pooled_figures({});
  EXPECT_TRUE(empty.at("structure_recall").at("value").is_null());
  EXPECT_EQ(empty.at("axis_over_all_true").at("n"), 0);
  EXPECT_EQ(empty.at("axis_over_all_true").at("within_15deg"), nullptr);
}

TEST(CrossfitPool, ResultsRoundTripAndRenderWithTheirDenominators) {
  const std::vector<RobotResult> results = hand_made_results();
  const RobotResult back = robot_result_from_json(robot_result_json(results[0]));
  EXPECT_EQ(robot_result_json(back), robot_result_json(results[0]));

  const Json figures = pooled_figures({&results[0], &results[1]});
  Json groups = Json::object();
  groups["arms"] = pooled_figures({&results[0]});
  const Json pooled = {{"before", {{"all", figures}, {"groups", groups}}}};
  const std::string md = crossfit_markdown(pooled, Json{{"k", 5}, {"seed", 0}});
  EXPECT_NE(md.find("| **kind right, all true rotary+prismatic** | 0.6667 (6) |"), std::string::npos) << md;
  EXPECT_NE(md.find("| axis median deg, all true | miss (6) |"), std::string::npos) << md;
  EXPECT_NE(md.find("| arms | before | 1 |"), std::string::npos) << md;
  EXPECT_NE(md.find("| **tree: root right (robots)** | n/a (0) |"), std::string::npos) << md;
  EXPECT_EQ(md.find("graph network alone"), std::string::npos);  // a configuration not pooled has no column
}

// One robot scored both ways: one part per link, a sure hinge hung the way
// the truth hangs it, the same hung the wrong way round and an unsure one;
// per body, a sure hinge and a fixed answer between two bodies of one link.
// The contact screw, whose confidence reads its own evidence, is fitted by
// the gate fit on its own scale: none of its answers is a sample here.
TEST(CrossfitCalibration, ReversedAndInsideLinkHingesAreWrongAndEachAnswerCountsOnce) {
  const auto hinge = [](std::string_view tree, double confidence) {
    return JointMatch{.gt_family = "rotary", .predicted_family = "rotary", .axis_error_deg = 1.0,
                      .source = "geometric:whole-symmetry", .confidence = confidence, .tree = std::string(tree)};
  };
  RobotResult links{.name = "r", .group = "arms"};
  links.joints = {hinge(kTreeRight, 0.95), hinge(kTreeReversed, 0.95), hinge(kTreeRight, 0.5)};
  RobotResult bodies{.name = "r", .group = "arms"};
  bodies.mode = SceneMode::kBodies;
  bodies.inside = {{"rotary", "geometric:whole-symmetry", 0.95}, {"fixed", "geometric:fixed-linear-body", 0.9}};
  RobotResult screwed{.name = "s", .group = "arms"};
  screwed.joints = {JointMatch{.gt_family = "rotary", .predicted_family = "rotary", .axis_error_deg = 1.0,
                               .source = "geometric:screw", .confidence = 0.95, .tree = std::string(kTreeRight)}};
  const std::vector<RobotResult> robots = {links, bodies};
  {
    SamplesBySource screw_samples;
    std::map<std::string, bool> screw_seen;
    add_calibration_samples({screwed}, screw_samples, screw_seen);
    EXPECT_TRUE(screw_samples.empty());
  }
  SamplesBySource samples;
  std::map<std::string, bool> seen;
  // The same answers under a second configuration add nothing.
  for (int config = 0; config < 2; ++config) add_calibration_samples(robots, samples, seen);
  std::vector<bool> right;
  for (const joints::ConfidenceSample& s : samples.at(joints::curve_key("geometric:whole-symmetry", "rotary"))) {
    right.push_back(s.right);
  }
  EXPECT_EQ(right, (std::vector<bool>{true, false, true, false}));
  EXPECT_TRUE(samples.at(joints::curve_key("geometric:fixed-linear-body", "fixed")).front().right);

  const AcceptTally tally = accept_tally(robots, nullptr);
  EXPECT_EQ(tally.answers, 5);
  EXPECT_EQ(tally.accepted, 4);
  EXPECT_EQ(tally.right, 2);
  EXPECT_EQ(accept_share_json(tally), (Json{{"value", 0.8}, {"n", 5}}));
  EXPECT_EQ(accept_json(tally), (Json{{"value", 0.5}, {"n", 4}}));
}

}  // namespace
}  // namespace vantorel::benchmark
