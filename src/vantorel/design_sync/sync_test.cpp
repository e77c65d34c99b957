#include "vantorel/design_sync/sync.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/design_sync/store.h"
#include "vantorel/design_sync/sync_fixtures_test.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/rows.h"
#include "vantorel/util/files.h"
#include "vantorel/util/sha256.h"

namespace vantorel::design_sync {
namespace {

namespace fs = std::filesystem;
using review::JointReview;
using review::ReviewDocument;
using test_support::TempDir;
using testing::corrected_rows;
using testing::FakeCad;
using testing::inferred_row;
using testing::make_project;
using testing::revised_rows;

// Every file of the project but the lock and the objects, with its bytes.
std::map<std::string, std::string> project_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).generic_string();
    if (entry.is_regular_file() && !relative.starts_with("objects/") && relative != LOCK_FILE_NAME) {
      files[relative] = util::read_text_file(entry.path());
    }
  }
  return files;
}

TEST(Sync, CarriesTheDecisionsAndRecordsTheNewVersion) {
  const TempDir tmp;
  const fs::path dir = make_project(tmp, corrected_rows());
  FakeCad cad;
  cad.revisions["arm_v2.glb"] = {"arm", revised_rows()};

  const SyncResult r = sync(dir, "arm_v2.glb", std::nullopt, cad.services());
  EXPECT_EQ(r.summary(), "sync v2: 0 added, 1 removed, 1 modified joint(s); 2 review decision(s) carried, 1 dropped");
  EXPECT_EQ(r.carried, 2);
  ASSERT_EQ(r.dropped.size(), 1u);
  EXPECT_EQ(r.dropped[0], pipeline::diff_corrections(testing::document("arm", "", corrected_rows()))[2]);
  ASSERT_EQ(r.diff.modified.size(), 1u);  // the tool moved 1 mm (its parent renamed, paired by geometry)
  EXPECT_EQ(r.diff.modified[0].child, "tool");

  // The saved decisions: the fresh rows with the human's values on top, the
  // fresh snapshots kept, the source this cycle converted.
  const ReviewDocument saved = review::load(dir / "arm.review.json");
  const std::string v2 = recorded_source("arm_v2.glb");  // the given file, made absolute
  EXPECT_EQ(saved.source_input, v2);
  ASSERT_EQ(saved.joints.size(), 3u);
  EXPECT_EQ(saved.joints[0].kind, "prismatic");
  EXPECT_EQ(saved.joints[0].inferred->at("kind"), "revolute");
  EXPECT_EQ(saved.joints[1].child, "forearm");
  EXPECT_EQ(saved.joints[1].limits, (std::vector<double>{-1.5, 1.5}));
  EXPECT_EQ(pipeline::diff_corrections(saved).size(), 2u);  // still corrections, carried on next time

  const SyncProject project = SyncProject::load(dir);
  EXPECT_EQ(project.version, 2);
  EXPECT_EQ(project.source_input, v2);
  ASSERT_EQ(project.history.size(), 2u);
  EXPECT_EQ(project.history[1].diff_summary, "0 added, 1 removed, 1 modified joint(s)");
  EXPECT_EQ(project.history[1].carried, 2);
  EXPECT_EQ(project.history[1].dropped, 1);
  EXPECT_EQ(r.project, project);
  EXPECT_EQ(util::read_text_file(dir / "versions/v2/review.json"), util::read_text_file(dir / "arm.review.json"));
  // The snapshot's URDF is the corrected re-export, line ends made LF.
  EXPECT_EQ(util::read_text_file(dir / "versions/v2/robot.urdf"),
            "<robot name=\"arm\">\nbase->upper:prismatic\nupper->forearm:revolute\nfore->tool:fixed\n</robot>");
  EXPECT_FALSE(fs::exists(dir / SCRATCH_DIR_NAME));
  EXPECT_FALSE(fs::exists(dir / JOURNAL_FILE_NAME));

  // Another cycle without a file converts the recorded source again and
  // carries the same two decisions.
  const SyncResult again = sync(dir, std::nullopt, std::nullopt, cad.services());
  EXPECT_EQ(again.summary(), "sync v3: 0 added, 0 removed, 0 modified joint(s); 2 review decision(s) carried, 0 dropped");
  EXPECT_EQ(cad.converted, (std::vector<std::string>{v2, v2}));
}

TEST(Sync, ChoosesItsSourceAndRefusesWithoutOneWritingNothing) {
  const struct {
    std::optional<std::string> cad_file;
    std::string project_source, document_source, converted;
  } cases[] = {
      {"given.glb", "recorded.glb", "document.glb", "given.glb"},
      {"", "recorded.glb", "document.glb", "recorded.glb"},
      {std::nullopt, "", "document.glb", "document.glb"},
      {std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.converted);
    const TempDir tmp;
    const fs::path dir = make_project(tmp, {inferred_row("base", "arm")}, c.document_source);
    SyncProject project = SyncProject::load(dir);
    project.source_input = c.project_source;
    project.save_meta();
    FakeCad cad;
    cad.revisions[c.converted] = {"arm", {inferred_row("base", "arm")}};
    if (!c.converted.empty()) {
      sync(dir, c.cad_file, std::nullopt, cad.services());
      EXPECT_EQ(cad.converted, std::vector<std::string>{recorded_source(c.converted)});
      continue;
    }
    fs::remove(dir / LOCK_FILE_NAME);
    const auto before = project_files(dir);
    EXPECT_EQ(test_support::error_of([&] { sync(dir, c.cad_file, std::nullopt, cad.services()); }),
              "no CAD source to sync (pass cad_file or set the project's source_input)");
    EXPECT_EQ(project_files(dir), before);
    EXPECT_FALSE(fs::exists(dir / LOCK_FILE_NAME));
    EXPECT_TRUE(cad.converted.empty());
  }
  const TempDir empty;
  EXPECT_EQ(test_support::error_of([&] { sync(empty.path(), "x.glb"); }),
            "no DudareDere project (*.dudaredere.json) in " + empty.path().string());
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST(Sync, AFailureAtAnyStepKeepsTheStoredDecisions) {
  const struct {
    const char* fail_at;
    const char* error;  // the start of the message
  } cases[] = {
      {"convert", "the CAD file cannot be read"},
      {"no review", "filesystem error: cannot open for reading"},
      {"bad review", "cannot load review document"},
      {"reexport", "the re-export failed"},
      {"fresh review blocked", "filesystem error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    const TempDir tmp;
    const fs::path dir = make_project(tmp, corrected_rows());
    const std::string stored = util::read_text_file(dir / "arm.review.json");
    FakeCad cad;
    cad.fail_at = c.fail_at;
    // A robot of another name whose review document cannot be placed: the
    // update fails before its commit point.
    const bool blocked = std::string(c.fail_at) == "fresh review blocked";
    cad.revisions["arm_v2.glb"] = {blocked ? "arm2" : "arm", revised_rows()};
    if (blocked) fs::create_directories(dir / "arm2.review.json" / "in the way");
    const auto before = project_files(dir);

    const std::string error = test_support::error_of([&] { sync(dir, "arm_v2.glb", std::nullopt, cad.services()); });
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(util::read_text_file(dir / "arm.review.json"), stored);
    EXPECT_EQ(SyncProject::load(dir).version, 1);
    EXPECT_FALSE(fs::exists(dir / "versions" / "v2"));
    EXPECT_FALSE(fs::exists(dir / SCRATCH_DIR_NAME));
    EXPECT_FALSE(fs::exists(dir / JOURNAL_FILE_NAME));
    // The decisions were kept as an object before the conversion ran.
    EXPECT_EQ(ObjectStore(dir).get(util::sha256_hex(stored)), stored);
    // The re-export, when it ran, replaced the exports; nothing else changed.
    const auto decisions = [](std::map<std::string, std::string> files) {
      std::erase_if(files, [](const auto& f) { return f.first.ends_with(".urdf") && !f.first.starts_with("versions/"); });
      return files;
    };
    EXPECT_EQ(decisions(project_files(dir)), decisions(before));
  }
}

TEST(Sync, AFailureAfterTheCommitIsCompletedByTheNextWriter) {
  const TempDir tmp;
  const fs::path dir = make_project(tmp, corrected_rows());
  FakeCad cad;
  cad.revisions["arm_v2.glb"] = {"arm", revised_rows()};
  util::write_text_file(dir / "versions" / "v2", "a file where the snapshot goes");
  EXPECT_THROW(sync(dir, "arm_v2.glb", std::nullopt, cad.services()), fs::filesystem_error);
  EXPECT_EQ(SyncProject::load(dir).version, 2);  // committed: the version is recorded
  EXPECT_TRUE(fs::exists(dir / JOURNAL_FILE_NAME));
  fs::remove(dir / "versions" / "v2");
  // The next cycle first finishes the snapshot of v2, then makes v3.
  EXPECT_EQ(sync(dir, std::nullopt, std::nullopt, cad.services()).project.version, 3);
  EXPECT_EQ(SyncProject::load(dir).versions(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(fs::exists(dir / "versions/v2/robot.urdf"));
}

TEST(Sync, ARobotOfAnotherNameLeavesItsFreshDocumentBeside) {
  const TempDir tmp;
  const fs::path dir = make_project(tmp, corrected_rows());
  FakeCad cad;
  cad.revisions[recorded_source("cad/arm_mk2.step")] = {"arm_mk2", revised_rows()};
  const SyncResult r = sync(dir, "cad/arm_mk2.step", std::nullopt, cad.services());
  // The fresh, uncorrected document under the robot's own name...
  const ReviewDocument fresh = review::load(dir / "arm_mk2.review.json");
  EXPECT_EQ(fresh.joints[0].kind, "revolute");
  EXPECT_EQ(fresh.source_input, recorded_source("cad/arm_mk2.step"));
  // ...the carried one under the project's.
  EXPECT_EQ(review::load(dir / "arm.review.json").joints[0].kind, "prismatic");
  EXPECT_EQ(r.result.urdf_path, dir / "arm_mk2.urdf");
  EXPECT_EQ(util::read_text_file(dir / "versions/v2/robot.urdf"), text_copy(util::read_text_file(dir / "arm_mk2.urdf"), "x"));
  EXPECT_EQ(SyncProject::load(dir).name, "arm");
}

TEST(Sync, ConvertsWithTheReviewWrittenAndReExportsWithout) {
  const TempDir tmp;
  const fs::path dir = make_project(tmp, {inferred_row("base", "arm")});
  FakeCad cad;
  cad.revisions["arm_v1.glb"] = {"arm", {inferred_row("base", "arm")}};
  pipeline::PipelineOptions options;
  options.write_review = false;
  options.export_sdf = true;
  const SyncResult r = sync(dir, std::nullopt, options, cad.services());
  EXPECT_EQ(r.summary(), "sync v2: 0 added, 0 removed, 0 modified joint(s); 0 review decision(s) carried, 0 dropped");
  ASSERT_EQ(cad.convert_options.size(), 1u);
  EXPECT_TRUE(cad.convert_options[0].write_review);
  EXPECT_TRUE(cad.convert_options[0].export_sdf);
  ASSERT_EQ(cad.export_options.size(), 1u);
  EXPECT_FALSE(cad.export_options[0].write_review);
  EXPECT_TRUE(cad.export_options[0].export_sdf);
}

// A plain sync writes again every format the project's last run wrote (the
// MJCF and SDF project-init was asked for), with the class it was given:
// a sync without flags must not delete them or convert as another robot.
TEST(Sync, KeepsTheFormatsAndClassOfTheProjectsLastRun) {
  const TempDir tmp;
  const fs::path dir = make_project(tmp, {inferred_row("base", "arm")});
  pipeline::PipelineOptions first;
  first.export_mjcf = true;
  first.export_sdf = true;
  first.robot_class = "robot arm";
  pipeline::write_run_record({.robot_name = "arm",
                              .options = first,
                              .written = {{"urdf", "arm.urdf"}, {"mjcf", "arm.mjcf.xml"}, {"scene", "arm.scene.xml"},
                                          {"sdf", "arm.sdf"}}},
                             dir);
  FakeCad cad;
  cad.revisions["arm_v1.glb"] = {"arm", {inferred_row("base", "arm")}};
  const struct {
    const char* name;
    std::optional<pipeline::PipelineOptions> asked;
    bool usd;
    std::optional<std::string> robot_class;
  } cases[] = {{"no options", std::nullopt, false, "robot arm"},
               {"the command line's flags", pipeline::PipelineOptions{.export_usd = true}, true, "robot arm"},
               {"a class of its own", pipeline::PipelineOptions{.robot_class = "gripper"}, false, "gripper"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cad.convert_options.clear();
    cad.export_options.clear();
    sync(dir, std::nullopt, c.asked, cad.services());
    ASSERT_EQ(cad.convert_options.size(), 1u);
    ASSERT_EQ(cad.export_options.size(), 1u);
    for (const pipeline::PipelineOptions& o : {cad.convert_options[0], cad.export_options[0]}) {
      EXPECT_TRUE(o.export_mjcf);
      EXPECT_TRUE(o.export_sdf);
      EXPECT_EQ(o.export_usd, c.usd);
      EXPECT_EQ(o.robot_class, c.robot_class);
    }
    // The fake writes no run record: the project's stays the first run's.
    pipeline::write_run_record({.robot_name = "arm",
                                .options = first,
                                .written = {{"urdf", "arm.urdf"}, {"mjcf", "arm.mjcf.xml"},
                                            {"scene", "arm.scene.xml"}, {"sdf", "arm.sdf"}}},
                               dir);
  }
}

// A project made in one folder syncs from any other: its source is
// recorded absolute, and a relative one recorded before is found in the
// project.
TEST(Sync, RunsFromAnyFolder) {
  const TempDir tmp;
  const fs::path work = tmp.path() / "work", elsewhere = tmp.path() / "elsewhere";
  tmp.write("work/cad/arm.glb", "cad bytes");
  fs::create_directories(elsewhere);
  const fs::path cad_file = fs::absolute(work / "cad/arm.glb").lexically_normal();
  FakeCad cad;
  cad.revisions[cad_file.string()] = {"arm", {inferred_row("base", "arm")}};
  fs::path dir;
  {
    const test_support::ScopedCwd in_work(work);
    dir = make_project(tmp, {inferred_row("base", "arm")}, "cad/arm.glb");
  }
  EXPECT_EQ(SyncProject::load(dir).source_input, cad_file.string());
  EXPECT_EQ(review::load(dir / "arm.review.json").source_input, cad_file.string());
  EXPECT_EQ(SyncProject::load(dir).history[0].source_input, cad_file.string());
  {
    const test_support::ScopedCwd away(elsewhere);
    const SyncResult r = sync(dir, std::nullopt, std::nullopt, cad.services());
    EXPECT_EQ(r.project.version, 2);
  }
  EXPECT_EQ(cad.converted, std::vector<std::string>{cad_file.string()});
  EXPECT_EQ(review::load(dir / "arm.review.json").source_input, cad_file.string());

  // Recorded relative by an earlier build, with the CAD inside the project.
  tmp.write("proj/cad/arm.glb", "cad bytes");
  SyncProject old = SyncProject::load(dir);
  old.source_input = "cad/arm.glb";
  old.save_meta();
  const fs::path inside = fs::absolute(dir / "cad/arm.glb").lexically_normal();
  cad.revisions[inside.string()] = {"arm", {inferred_row("base", "arm")}};
  {
    const test_support::ScopedCwd away(elsewhere);
    sync(dir, std::nullopt, std::nullopt, cad.services());
  }
  EXPECT_EQ(cad.converted.back(), inside.string());
  EXPECT_EQ(SyncProject::load(dir).source_input, inside.string());
}

TEST(CarryForward, ReParentedKindOnlyAndDuplicateRows) {
  // A re-parented row is named by its corrected parent; its fresh partner
  // (paired by geometry) takes the new parent. A kind-only correction
  // changes the kind alone.
  JointReview reparented = inferred_row("upper", "hand", "revolute", models::Vec3::UnitZ(), {0.2, 0, 0});
  reparented.parent = "base";
  JointReview kind_only = inferred_row("base", "upper", "revolute", models::Vec3::UnitX(), {0.1, 0, 0});
  kind_only.kind = "continuous";
  const ReviewDocument stored = testing::document("arm", "a.glb", {reparented, kind_only});
  JointReview fresh_elbow = inferred_row("upper", "hand", "revolute", models::Vec3::UnitZ(), {0.2, 0, 0.001});
  fresh_elbow.limits = std::vector<double>{-1, 1};
  ReviewDocument fresh = testing::document("arm", "a.glb",
                                           {fresh_elbow, inferred_row("base", "upper", "revolute", models::Vec3::UnitY(), {0.1, 0, 0})});
  const ReviewDocument fresh_before = fresh;
  const CarryResult r = carry_forward(stored, fresh, match_joints(stored.joints, fresh.joints));
  EXPECT_EQ(r.carried, 2);
  EXPECT_EQ(fresh.joints[0].parent, "base");
  EXPECT_EQ(fresh.joints[0].limits, fresh_before.joints[0].limits);
  EXPECT_EQ(fresh.joints[1].kind, "continuous");
  JointReview expected = fresh_before.joints[1];
  expected.kind = "continuous";
  EXPECT_EQ(fresh.joints[1], expected);  // axis (y), origins, limits, snapshot: all fresh

  // Two stored rows of one pair go by the later row's pairing; two fresh
  // rows of one pair take the correction on the later one.
  JointReview first = inferred_row("a", "b", "revolute", models::Vec3::UnitZ(), {0, 0, 0});
  first.kind = "prismatic";
  JointReview second = inferred_row("a", "b", "revolute", models::Vec3::UnitZ(), {5, 0, 0});
  second.kind = "fixed";
  const ReviewDocument twins = testing::document("arm", "", {first, second});
  ReviewDocument fresh_twins = testing::document("arm", "", {inferred_row("a", "b"), inferred_row("a", "b", "revolute", models::Vec3::UnitZ(), {5, 0, 0})});
  const CarryResult both = carry_forward(twins, fresh_twins, match_joints(twins.joints, fresh_twins.joints));
  EXPECT_EQ(both.carried, 2);
  EXPECT_EQ(fresh_twins.joints[0].kind, "revolute");
  EXPECT_EQ(fresh_twins.joints[1].kind, "fixed");  // the later correction, on the later row

  // A match over copies of the stored rows pairs none of them.
  const std::vector<JointReview> copies = stored.joints;
  ReviewDocument fresh_again = fresh_before;
  const CarryResult none = carry_forward(stored, fresh_again, match_joints(copies, fresh_again.joints));
  EXPECT_EQ(none.carried, 0);
  EXPECT_EQ(none.dropped, pipeline::diff_corrections(stored));
  EXPECT_EQ(fresh_again, fresh_before);
}

// What a person wrote on a row and the bodies they split out of their links
// are theirs as much as a corrected kind: a sync that converts the CAD again
// keeps them on the paired row and the body of the same name, and names a
// split it finds no body for among the dropped decisions.
TEST(CarryForward, NotesAndSplitBodiesRideAlong) {
  JointReview noted = inferred_row("base", "upper", "revolute", models::Vec3::UnitZ(), {0.1, 0, 0});
  noted.notes = "turns 340 degrees, stops at the cable";
  ReviewDocument stored = testing::document("arm", "a.glb", {noted});
  const auto merged = [](const char* body, bool split, const char* notes) {
    return review::MergedBodyReview{body, "upper", "upper", "a rigid contact", "brep:rigid-contact", 0.88, split, notes};
  };
  stored.merged_bodies = {merged("cover", true, "a hatch: it opens"), merged("ghost", true, ""),
                          merged("pin", false, "")};
  ReviewDocument fresh = testing::document(
      "arm", "a.glb", {inferred_row("base", "upper", "revolute", models::Vec3::UnitZ(), {0.1, 0, 0.001})});
  fresh.merged_bodies = {merged("pin", false, ""), merged("cover", false, "")};

  const CarryResult r = carry_forward(stored, fresh, match_joints(stored.joints, fresh.joints));
  EXPECT_EQ(fresh.joints[0].notes, noted.notes);
  EXPECT_EQ(fresh.joints[0].kind, "revolute");
  EXPECT_EQ(fresh.merged_bodies[1], merged("cover", true, "a hatch: it opens"));
  EXPECT_EQ(fresh.merged_bodies[0], merged("pin", false, ""));
  EXPECT_EQ(r.carried, 1);
  ASSERT_EQ(r.dropped.size(), 1u);
  EXPECT_EQ(r.dropped[0], Json::parse(R"({"parent": "upper", "child": "ghost",
                                          "changes": {"split": {"from": false, "to": true}}})"));
}

// Notes a sync finds no row or body for are the person's words all the
// same: they are dropped and said, with the row's other dropped corrections
// when it has some, never lost without a word.
TEST(CarryForward, NotesWithNoPlaceInTheRevisionAreDroppedAndSaid) {
  JointReview gone_noted = inferred_row("upper", "hand", "revolute", models::Vec3::UnitX(), {0, 0, 0.7});
  gone_noted.notes = "the cable stops it at 90 degrees";
  JointReview gone_corrected = inferred_row("hand", "tool", "revolute", models::Vec3::UnitZ(), {0, 0, 0.9});
  gone_corrected.kind = "fixed";
  gone_corrected.notes = "glued";
  ReviewDocument stored = testing::document(
      "arm", "a.glb", {inferred_row("base", "upper", "revolute", models::Vec3::UnitZ(), {0, 0, 0.1}), gone_noted,
                       gone_corrected});
  stored.merged_bodies = {{"lid", "upper", "upper", "a seam", "group:seam", 0.5, false, "opens for the battery"},
                          {"cap", "upper", "upper", "a seam", "group:seam", 0.5, true, "turns"}};
  ReviewDocument fresh = testing::document(
      "arm", "a.glb", {inferred_row("base", "upper", "revolute", models::Vec3::UnitZ(), {0, 0, 0.1})});

  const CarryResult r = carry_forward(stored, fresh, match_joints(stored.joints, fresh.joints));
  EXPECT_EQ(r.carried, 0);
  std::vector<Json> expected = {
      Json::parse(R"({"parent": "hand", "child": "tool", "changes": {"kind": {"from": "revolute", "to": "fixed"},
                                                                     "notes": {"from": "", "to": "glued"}},
                      "inferred_source": "geometric"})"),
      Json::parse(R"({"parent": "upper", "child": "hand",
                      "changes": {"notes": {"from": "", "to": "the cable stops it at 90 degrees"}}})"),
      Json::parse(R"({"parent": "upper", "child": "lid",
                      "changes": {"notes": {"from": "", "to": "opens for the battery"}}})"),
      Json::parse(R"({"parent": "upper", "child": "cap", "changes": {"split": {"from": false, "to": true},
                                                                    "notes": {"from": "", "to": "turns"}}})")};
  ASSERT_EQ(r.dropped.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.dropped[i], expected[i]) << i;
}

// A person hung a row from another link: on a revision that renamed or
// removed that link the parent cannot be carried (the re-export would
// refuse the whole document, and the sync with it); it is dropped, said
// among the dropped decisions, and the row's other corrections still carry.
// A parent the revision has, or a body the person split out, is carried.
TEST(CarryForward, AParentTheRevisionLacksIsDroppedNotCarried) {
  review::JointReview hand = inferred_row("fore", "hand");
  hand.limits = std::vector<double>{-1.0, 1.0};
  const auto stored_with = [&](const std::string& parent) {
    review::JointReview moved = hand;
    moved.parent = parent;
    ReviewDocument doc = testing::document(
        "arm", "a.glb", {inferred_row("base", "upper"), inferred_row("upper", "fore"), moved});
    doc.merged_bodies = {{"cover", "fore", "fore", "a seam", "group:seam", 0.5, true, ""}};
    return doc;
  };
  const struct {
    const char* name;
    std::string parent;  // the stored row's, as the person set it
    std::string fresh_parent;
    bool parent_dropped;
  } cases[] = {{"a link the revision renamed", "upper", "fore", true},
               {"a link the revision has", "base", "base", false},
               {"a body the person split out", "cover", "cover", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReviewDocument stored = stored_with(c.parent);
    ReviewDocument fresh = testing::document(
        "arm", "a.glb", {inferred_row("base", "upper_arm"), inferred_row("upper_arm", "fore"),
                         inferred_row("fore", "hand")});
    fresh.merged_bodies = {{"cover", "fore", "fore", "a seam", "group:seam", 0.5, false, ""}};
    const CarryResult r = carry_forward(stored, fresh, match_joints(stored.joints, fresh.joints));
    EXPECT_EQ(fresh.joints[2].parent, c.fresh_parent);
    EXPECT_EQ(fresh.joints[2].limits, hand.limits);  // carried either way
    EXPECT_EQ(r.carried, 2);                          // the row's correction and the split
    if (c.parent_dropped) {
      ASSERT_EQ(r.dropped.size(), 1u);
      EXPECT_EQ(r.dropped[0], Json::parse(R"({"parent": "upper", "child": "hand",
                                              "changes": {"parent": {"from": "fore", "to": "upper"}}})"));
    } else {
      EXPECT_TRUE(r.dropped.empty()) << Json(r.dropped).dump();
    }
    EXPECT_NO_THROW(review::corrected_joints(fresh));
  }
}

// A person hung one link from another; the revision hung that other link
// below the first. Carried, the parent would loop and the re-export would
// refuse the document: the parent is dropped and said, the rest carries.
TEST(CarryForward, AParentTheRevisionHungBelowTheChildIsDropped) {
  JointReview b = inferred_row("base", "b", "revolute", models::Vec3::UnitZ(), {0, 0, 0.2});
  b.parent = "a";
  b.limits = std::vector<double>{-0.5, 0.5};
  const ReviewDocument stored = testing::document(
      "arm", "a.glb", {inferred_row("base", "a", "revolute", models::Vec3::UnitX(), {0, 0, 0.1}), b});
  ReviewDocument fresh = testing::document(
      "arm", "a.glb", {inferred_row("base", "b", "revolute", models::Vec3::UnitZ(), {0, 0, 0.2}),
                       inferred_row("b", "a", "revolute", models::Vec3::UnitX(), {0, 0, 0.1})});
  const CarryResult r = carry_forward(stored, fresh, match_joints(stored.joints, fresh.joints));
  EXPECT_EQ(fresh.joints[0].parent, "base");
  EXPECT_EQ(fresh.joints[0].limits, b.limits);
  EXPECT_EQ(r.carried, 1);
  ASSERT_EQ(r.dropped.size(), 1u);
  EXPECT_EQ(r.dropped[0], Json::parse(R"({"parent": "a", "child": "b",
                                          "changes": {"parent": {"from": "base", "to": "a"}}})"));
  EXPECT_NO_THROW(review::corrected_joints(fresh));
}

}  // namespace
}  // namespace vantorel::design_sync
