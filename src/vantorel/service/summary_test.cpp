/*
 * Builds conversion results by hand, without running a conversion, and checks the JSON that
 * summarize makes of them and the two functions that later edit such a summary in place. The
 * fixture gives a small two-joint robot, and the tests add to it the warnings, reports or files
 * they are about. The verdict tests are tables whose rows pair an input with the exact failure
 * words expected, or with none for a success. Where a file on disk decides a key, a temporary
 * folder plays the output folder, so the file has to be there before summarize is called.
 */
#include "vantorel/service/summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/pipeline/result_verdict.h"
#include "vantorel/service/entry_points.h"

namespace vantorel::service {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;
using models::JointKind;
using models::JointPrediction;

// Collects the names in the order the object iterates, so comparing the returned vector checks key
// order as well as presence. This relies on Json keeping insertion order: a type that sorted its
// keys would put "gate" first and fail both order tests.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The URDF path is set but no file is written, as summarize needs none for this result. The robot
// name "arm" matters: together with the folder of the URDF it decides where the original scene is
// looked for, arm.original.glb.
ConversionResult bare_result(const fs::path& out) {
  // Three links and two joints, a plain chain from base through turret to arm. The counts are
  // given by hand, so a test that changes the joints must keep them in step.
  ConversionResult result{"arm", out / "arm.urdf", out / "meshes", 3, 2};
  result.joints = {JointPrediction{"base", "turret", JointKind::REVOLUTE, Eigen::Vector3d::UnitZ()},
                   JointPrediction{"turret", "arm"}};
  return result;
}

TEST(Summarize, BareResultHasOnlyTheAlwaysKeysAndProvenance) {
  test_support::TempDir dir;
  const Json summary = summarize(bare_result(dir.path()));
  // Comparing the whole list also proves absence: an optional key that slipped in for a bare
  // result would fail here, not only a missing one.
  EXPECT_EQ(keys(summary), (std::vector<std::string>{"robot_name", "num_links", "num_joints", "validation_warnings",
                                                     "gate", "result_status", "provenance"}));
  EXPECT_EQ(summary["result_status"], "ok");
  // One decision per joint, so the fixture's two joints give two.
  EXPECT_EQ(summary["gate"]["decisions"].size(), 2u);
  EXPECT_EQ(summary["provenance"]["schema"], "vantorel.provenance/1");
}

TEST(Summarize, FullResultKeepsTheTableOrder) {
  test_support::TempDir dir;
  // From here each optional field is set, several to an empty object, because a key depends on the
  // field being set and not on its having content.
  ConversionResult result = bare_result(dir.path());
  result.validation_warnings = {"[WARNING] masses"};
  result.sim_report = Json::object();  // empty, yet present
  // A loop joint has a list of its own and is not among the result's joints. Its kind appears in
  // the summary as lower-case text, "revolute".
  result.loop_joints = {JointPrediction{"a", "b", JointKind::REVOLUTE}};
  result.cut_planes = {Json{{"point", {0, 0, 0}}, {"normal", {0, 0, 1}}}};
  result.sdf_path = dir.path() / "not-on-disk.sdf";  // presence follows the result, not the disk
  result.usd_path = dir.path() / "arm.usd";
  result.world_path = dir.path() / "arm.world.sdf";
  result.sensors = {Json{{"name", "lidar"}}};
  result.vlm_report = Json::object();
  result.roundtrip = Json{{"ok", true}};
  result.template_report = Json::object();
  result.schema_report = Json::object();
  result.role_report = Json::object();
  result.warm_start = Json::object();
  result.sim_repair = Json::object();
  result.simspec = Json::object();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // summarize looks for it. Unlike the SDF, this key does depend on the disk.
  std::ofstream(dir.path() / "arm.original.glb") << "glTF";
  // An apply with nothing corrected, logged, refused or removed. Its keys must still appear, as
  // zero or empty lists, since passing the apply at all is what brings them in.
  pipeline::ApplyResult applied{result, 0, {}};
  const Json summary = summarize(result, &applied);
  // The list has neither "result_failure" nor "apply_failure": the one warning is tagged [WARNING]
  // and the round trip is ok, so both verdicts are "ok" and their reasons are left out.
  EXPECT_EQ(keys(summary), (std::vector<std::string>{"robot_name",
                                                     "num_links",
                                                     "num_joints",
                                                     "validation_warnings",
                                                     "gate",
                                                     "result_status",
                                                     "sim",
                                                     "loops",
                                                     "cut_planes",
                                                     "has_sdf",
                                                     "has_usd",
                                                     "has_world",
                                                     "sensors",
                                                     "provenance",
                                                     "vlm",
                                                     "roundtrip",
                                                     "template_report",
                                                     "schema_report",
                                                     "role_report",
                                                     "warm_start",
                                                     "sim_repair",
                                                     "has_original",
                                                     "has_simspec",
                                                     "corrections_applied",
                                                     "corrections",
                                                     "corrections_logged",
                                                     "not_applied",
                                                     "welded_to_root",
                                                     "apply_status"}));
  EXPECT_EQ(summary["loops"], (Json::array({{{"parent", "a"}, {"child", "b"}, {"kind", "revolute"}}})));
  EXPECT_EQ(summary["sim"], Json::object());
  EXPECT_EQ(summary["corrections_applied"], 0);
  EXPECT_EQ(summary["corrections"], Json::array());
  EXPECT_EQ(summary["corrections_logged"], Json::array());
  EXPECT_EQ(summary["not_applied"], Json::array());
  EXPECT_EQ(summary["welded_to_root"], Json::array());
  EXPECT_EQ(summary["apply_status"], "ok");
  // The result holds several paths under the temporary folder, among them the URDF, mesh, SDF and
  // USD ones, so searching the whole serialized text catches a leak under whichever key it occurs.
  EXPECT_EQ(summary.dump().find(dir.path().string()), std::string::npos) << "a path leaked";
}

// An applied review's record says what the command line's headline says of
// it: a success only when every row was applied, every body marked to
// split was split and the written robot passes its checks, else why not,
// in the headline's words. The service's apply runs in a worker and hands
// its result back as JSON: the verdict must survive that crossing.
TEST(Summarize, AnAppliedReviewSaysTheCommandLinesVerdict) {
  test_support::TempDir dir;
  // The rows also fix which reason wins. An unapplied row together with an [ERROR] line reports
  // the row and not "invalid description", while unapplied rows and unsplit bodies are both told,
  // joined by "; ", as in "1 review row(s) not applied; 2 merged body(ies) not split".
  const struct {
    const char* what;
    std::vector<pipeline::UnappliedRow> unapplied;
    std::vector<std::string> warnings;
    std::optional<Json> roundtrip;
    std::optional<std::string> failure;
    // The default initializers let the earlier rows stop at the failure text. New members belong
    // after these two, or the positional values in the table would shift.
    std::vector<std::string> unsplit = {};
    std::vector<std::string> unmerged = {};
  } cases[] = {
      {"every row applied", {}, {"[WARNING] masses"}, Json{{"ok", true}}, std::nullopt},
      {"a row not applied", {{"arm", "gripper", "gripper"}}, {}, std::nullopt, "1 review row(s) not applied"},
      {"a row not applied and a fault", {{"arm", "gripper", "gripper"}}, {"[ERROR] two parents"}, std::nullopt,
       "1 review row(s) not applied"},
      {"a fault of the description", {}, {"[ERROR] two parents"}, std::nullopt, "invalid description"},
      {"failed checks", {}, {}, Json{{"ok", false}}, "verification failed"},
      {"a body not split", {}, {}, Json{{"ok", true}}, "1 merged body(ies) not split", {"cap"}},
      {"a row not applied and bodies not split", {{"arm", "gripper", "gripper"}}, {}, std::nullopt,
       "1 review row(s) not applied; 2 merged body(ies) not split", {"cap", "ghost"}},
      {"a row naming a merged body", {{"arm", "cap", "cap", "arm"}}, {}, std::nullopt, "1 review row(s) not applied"},
      {"a body not merged as listed", {}, {}, Json{{"ok", true}}, "1 merged body(ies) not merged as listed", {},
       {"cap"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionResult result = bare_result(dir.path());
    result.validation_warnings = c.warnings;
    result.roundtrip = c.roundtrip;
    pipeline::ApplyResult applied{result, 0, {}};
    applied.unapplied = c.unapplied;
    applied.unsplit = c.unsplit;
    applied.unmerged = c.unmerged;
    // Sends the apply through its JSON form and back, as the worker's result travels. The three
    // lists are compared first, so a loss on the way is reported as itself and not merely as a
    // wrong verdict further down.
    const pipeline::ApplyResult crossed = apply_result_from(apply_result_json(applied));
    EXPECT_EQ(crossed.unapplied, applied.unapplied);
    EXPECT_EQ(crossed.unsplit, applied.unsplit);
    EXPECT_EQ(crossed.unmerged, applied.unmerged);
    // Both the original and the copy must give the expected verdict. Each is summarized with its
    // own result, so warnings or a round trip lost in the crossing would show too.
    for (const pipeline::ApplyResult* side : std::vector<const pipeline::ApplyResult*>{&applied, &crossed}) {
      const Json summary = summarize(side->result, side);
      EXPECT_EQ(summary["apply_status"], c.failure ? "failed" : "ok");
      // Reading with a null default makes one check do for both outcomes: a failed row must match
      // its exact words, and a successful one must have no reason, since an absent key reads as
      // null.
      EXPECT_EQ(summary.value("apply_failure", Json()), c.failure ? Json(*c.failure) : Json());
    }
  }
}

// A conversion's record says what `orvanel-urdf convert` says of the same
// robot (its headline, its status 1), so no client takes a robot the
// command line fails for a success; a summary stored before it carried the
// verdict gets the same one from its own lines and round trip.
TEST(Summarize, TheWrittenRobotCarriesTheCommandLinesVerdict) {
  test_support::TempDir dir;
  // A tag counts only at the start of a line, so "[INFO] ERROR in a link name" is no fault, and a
  // quoted "MJCF export failed" inside another warning is no failed export. A description fault
  // outranks failed checks and a missing export. An empty round trip counts as checks that did not
  // run, not as failed ones. With both exports missing the words are "mjcf and drake not written",
  // whichever warning came first.
  const struct {
    const char* what;
    std::vector<std::string> warnings;
    std::optional<Json> roundtrip;
    std::optional<std::string> failure;
  } cases[] = {
      {"clean", {}, std::nullopt, std::nullopt},
      {"warnings and notes only", {"[WARNING] masses", "[INFO] ERROR in a link name"}, Json{{"ok", true}},
       std::nullopt},
      {"a fault of the description", {"[WARNING] masses", "[ERROR] link 'arm' has two parents"}, std::nullopt,
       "invalid description"},
      {"failed checks", {}, Json{{"ok", false}, {"lines", Json::array({"urdf vs sdf: 2 joints differ"})}},
       "verification failed"},
      {"a fault and failed checks", {"[ERROR] lower above upper"}, Json{{"ok", false}}, "invalid description"},
      {"checks that did not run", {}, Json::object(), std::nullopt},
      {"an MJCF asked for and not written", {"[WARNING] MJCF export failed: physics worker ended at start-up"},
       std::nullopt, "mjcf not written"},
      {"Drake directives asked for and not written", {"[WARNING] Drake export failed: disk full"}, Json{{"ok", true}},
       "drake not written"},
      {"both", {"[WARNING] Drake export failed: disk full", "[WARNING] MJCF export failed: no worker"}, std::nullopt,
       "mjcf and drake not written"},
      {"a fault and an MJCF not written", {"[WARNING] MJCF export failed: no worker", "[ERROR] two parents"},
       std::nullopt, "invalid description"},
      {"an export's failure quoted inside another warning", {"[WARNING] retried after MJCF export failed: once"},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionResult result = bare_result(dir.path());
    result.validation_warnings = c.warnings;
    result.roundtrip = c.roundtrip;
    // The rule is checked directly before the summary that records it, which tells a wrong verdict
    // apart from a right one stored wrongly.
    EXPECT_EQ(pipeline::result_failure(result), c.failure);
    const Json summary = summarize(result);
    EXPECT_EQ(summary["result_status"], c.failure ? "failed" : "ok");
    EXPECT_EQ(summary.value("result_failure", Json()), c.failure ? Json(*c.failure) : Json());
    // The same summary as a manifest written before the field holds it.
    Json stored = summary;
    // Both keys must go, because a summary that still has "result_status" is left as it is. For a
    // successful row "result_failure" is not there, and erasing an absent key does nothing.
    stored.erase("result_status");
    stored.erase("result_failure");
    add_missing_result_status(stored);
    EXPECT_EQ(stored["result_status"], summary["result_status"]);
    EXPECT_EQ(stored.value("result_failure", Json()), summary.value("result_failure", Json()));
  }
}

// Only a stored summary that lacks the verdict gets one; one it cannot read
// stays as it is.
TEST(Summarize, AStoredVerdictIsNeverRewritten) {
  // The stored "ok" contradicts its own [ERROR] line on purpose. Were the verdict worked out again
  // it would turn to "failed", so an unchanged value proves the stored one was respected.
  const Json kept = {{"validation_warnings", Json::array({"[ERROR] two parents"})}, {"result_status", "ok"}};
  // The number 7 is skipped and the text after it still read, giving "invalid description". A
  // round trip that is the text "yes" adds nothing to the verdict.
  const Json odd = {{"validation_warnings", Json::array({7, "[ERROR] two parents"})}, {"roundtrip", "yes"}};
  const struct {
    const char* what;
    Json stored;
    Json expected;
  } cases[] = {
      {"a verdict already there", kept, kept},
      {"no lines to read", Json{{"robot_name", "arm"}}, Json{{"robot_name", "arm"}}},
      {"lines of another shape", Json{{"validation_warnings", "[ERROR] x"}}, Json{{"validation_warnings", "[ERROR] x"}}},
      {"not an object", Json::array({1}), Json::array({1})},
      {"stray values skipped", odd,
       Json{{"validation_warnings", Json::array({7, "[ERROR] two parents"})},
            {"roundtrip", "yes"},
            {"result_status", "failed"},
            {"result_failure", "invalid description"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The function edits its argument, so each row works on a copy and the table stays constant.
    Json summary = c.stored;
    add_missing_result_status(summary);
    EXPECT_EQ(summary, c.expected);
  }
}

// An apply that threw says so in the record of the package it left, in its
// own words, and names no folder of the server. The package's fields stay,
// said to be an earlier export's; what the earlier edit corrected goes, as
// this edit corrected nothing. Failing again changes nothing more.
TEST(Summarize, AFailedApplyIsRecordedOverTheEarlierVerdict) {
  test_support::TempDir dir;
  // The package lies in "out" while the job folder is its parent, which is what
  // record_failed_apply is given below. The failure text names a file in "input", beside the
  // package, so cutting paths under the package folder alone would not be enough.
  ConversionResult result = bare_result(dir.path() / "out");
  pipeline::ApplyResult applied{result, 1, {}};
  applied.unapplied = {{"arm", "gripper", "gripper"}};
  applied.removed = {"cap"};
  Json summary = summarize(result, &applied);
  // Makes sure the earlier verdict really was a failure, from the unapplied row, so that the test
  // overwrites an old "apply_failure" and does not just add a first one.
  ASSERT_EQ(summary["apply_status"], "failed");
  // Summarized without the apply, this has the package's fields and none of the correction keys.
  // Adding the three failure keys to it gives the exact summary expected.
  Json package = summarize(result);
  // The second pass runs on a summary that is already recorded as failed. It must come out equal
  // again, with no key doubled and the shortened message unchanged.
  for (int time = 0; time < 2; ++time) {
    SCOPED_TRACE(time);
    record_failed_apply(summary, "source CAD file '" + (dir.path() / "input" / "arm.stl").string() + "' not found",
                        dir.path());
    package["apply_status"] = "failed";
    package["apply_failure"] = "source CAD file 'arm.stl' not found";
    package["package_from"] = "earlier_export";
    EXPECT_EQ(summary, package);
  }
  // A null stands for a stored summary that is not an object. It must stay null and not become an
  // object holding only the failure.
  Json none = nullptr;
  record_failed_apply(none, "gone", dir.path());
  EXPECT_EQ(none, nullptr);
}

TEST(Summarize, OriginalSceneCountsOnlyAsARegularFile) {
  test_support::TempDir dir;
  // A folder under the right name shows that mere existence is not enough. It has to be removed
  // before the link below can take the same name.
  fs::create_directory(dir.path() / "arm.original.glb");
  EXPECT_FALSE(summarize(bare_result(dir.path())).contains("has_original"));
  fs::remove(dir.path() / "arm.original.glb");
  // The link's target is a real regular file, so a check that followed links would accept it and
  // report an original scene.
  std::ofstream(dir.path() / "elsewhere.glb") << "glTF";
  fs::create_symlink(dir.path() / "elsewhere.glb", dir.path() / "arm.original.glb");
  EXPECT_FALSE(summarize(bare_result(dir.path())).contains("has_original"));
}

// The round trip reads its files in the staging folder the conversion wrote
// into, gone once the output moved: the public record names the files alone,
// never a folder of the server.
TEST(Summarize, NoFolderOfTheServerReachesThePublicRecord) {
  // Nothing is created under this path. Only the text of the summary is examined, so the folder
  // need not exist.
  const fs::path job = "/srv/jobs/0123456789ab";
  const std::string staging = (job / ".vantorel-staging-host-42-abcdef").string();
  ConversionResult result = bare_result(job / "out");
  // Places the folder in a nested object, inside a list, in the middle of a sentence and in a
  // plain note. The note names the output folder and not the staging one, so removing the staging
  // prefix alone would still leak.
  result.roundtrip = Json{{"reference", {{"format", "urdf"}, {"path", staging + "/arm.urdf"}}},
                          {"others", Json::array({{{"format", "sdf"},
                                                   {"path", staging + "/arm.sdf"},
                                                   {"message", "cannot read '" + staging + "/arm.sdf' (gone)"}}})},
                          {"notes", Json::array({"skipped " + (job / "out/arm.usd").string()})}};
  const Json summary = summarize(result);
  EXPECT_EQ(summary.dump().find("/srv/"), std::string::npos) << summary.dump();
  EXPECT_EQ(summary["roundtrip"]["reference"]["path"], "arm.urdf");
  // Only the path inside the quotes is shortened; the words around it, "(gone)" included, must
  // survive.
  EXPECT_EQ(summary["roundtrip"]["others"][0]["message"], "cannot read 'arm.sdf' (gone)");
  EXPECT_EQ(summary["roundtrip"]["notes"][0], "skipped arm.usd");
}

}  // namespace
}  // namespace vantorel::service
