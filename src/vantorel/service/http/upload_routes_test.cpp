// The routes that start a job, through a real HTTP exchange: the upload
// ceiling and the other checks with their texts, the options a bare upload
// asks for, the vision-language switch, redo (with the original's options,
// also after a restart; a two-pose job runs as one again; the redo an
// interrupted job names), two poses (pose A's error first), Onshape
// addresses, and refused requests that leave nothing behind.

#include <gtest/gtest.h>

#include "vantorel/service/http/app_fixture_test.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

// Short, but accepted as a valid .stl in the cases below. Tests that need two distinguishable
// uploads append a space to it.
const std::string kStl = "solid part\nfacet normal 0 0 1\nendsolid part\n";

// Members are destroyed in reverse order of declaration, so the running service goes first, then
// the call log, and the temporary directory it worked in last. Keep live_ declared after dir_.
class UploadRoutes : public ::testing::Test {
 protected:
  // make_unique builds the new service before the assignment destroys the old one. A test that
  // restarts on the same folder therefore calls live_.reset() first, or two services would briefly
  // share one store.
  void start(AppConfig config) { live_ = std::make_unique<LiveApp>(config); }
  void SetUp() override { start(test_config(dir_.path() / "jobs", calls_)); }
  fs::path root() const { return dir_.path() / "jobs"; }
  // The options a job was submitted with.
  pipeline::PipelineOptions options_of(const Json& job) {
    // A fatal ASSERT cannot be used in a function that returns a value. A missing record is noted
    // as a failure here, and default options are returned so that the caller can go on.
    const auto options = live_->store().stored_options(job["id"].get<std::string>());
    EXPECT_TRUE(options.has_value());
    return options.value_or(pipeline::PipelineOptions{});
  }

  test_support::TempDir dir_;
  std::shared_ptr<CallLog> calls_ = std::make_shared<CallLog>();
  std::unique_ptr<LiveApp> live_;
};

TEST_F(UploadRoutes, CeilingIsFiftyMebibytesAndARefusalWritesNothing) {
  std::string exact = "solid big\n";
  // 50 * 1024 * 1024 = 52428800. The ten characters of the header line are padded with spaces to
  // exactly that size, which must still pass; the later upload adds one byte and must not.
  exact.resize(52428800, ' ');
  const auto passed = post_form(live_->url("/convert"), {{"file", "big.stl", exact}});
  EXPECT_EQ(passed.status, 202) << passed.body;
  const std::vector<std::string> before = job_folders(root());
  ASSERT_EQ(before.size(), 1u);

  const auto over = post_form(live_->url("/convert"), {{"file", "big.stl", exact + " "}});
  EXPECT_EQ(over.status, 413);
  // Both figures read 50 MB because the size is shown in whole megabytes: one byte over the
  // ceiling, plus a little form framing, still comes to 50.
  EXPECT_EQ(json_of(over)["detail"], "'big.stl' is 50 MB, over the 50 MB upload ceiling.");
  // Compared with the listing taken after the accepted upload, so the folder of that job is
  // allowed and a new one is not.
  EXPECT_EQ(job_folders(root()), before);
  EXPECT_EQ(spooled_files(root()), 0u);
}

TEST_F(UploadRoutes, ValidationAnswersWithTheCheckThatFailedFirst) {
  struct Case {
    // No value means that the form part carries no filename at all, which is a different request
    // from one with an empty name.
    std::optional<std::string> filename;
    std::string content;
    int status;
    std::string detail_start;
  };
  // Each row passes the checks that come before the one it names. The empty arm.stl has a
  // supported extension and so gets as far as the size check, while the zip signature under an
  // .stl name has content and fails only on the mismatch.
  const std::vector<Case> cases = {
      {std::nullopt, kStl, 415, "Unsupported upload ''. Supported: ['.3mf', "},
      {"arm.stl", "", 422, "'arm.stl' is empty."},
      {"arm.stl", "PK\x03\x04 not a mesh at all", 415,
       "'arm.stl' does not look like a valid .stl file (content/extension mismatch). Re-export it from your CAD tool."},
      {"notes.docx", "hello", 415, "Unsupported upload '.docx'."},
      {"..", kStl, 400, "'..' names no file"},
      {"parts/..", kStl, 400, "'parts/..' names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename.value_or("(no name)") + " " + c.detail_start);
    const auto answer = post_form(live_->url("/convert"), {{"file", c.filename, c.content}});
    EXPECT_EQ(answer.status, c.status);
    // Only the start is compared, so the list of supported extensions can grow after its first
    // entry without a change here.
    EXPECT_TRUE(json_of(answer)["detail"].get<std::string>().starts_with(c.detail_start)) << answer.body;
  }
  // Checked once after the loop: all the cases go to the same service, so a folder or spool file
  // left by one of them would still show here.
  EXPECT_TRUE(job_folders(root()).empty());
  EXPECT_EQ(spooled_files(root()), 0u);
}

TEST_F(UploadRoutes, MissingFileAndBadQueryValuesAreValidationErrors) {
  // Without a multipart body there is no form to read, and the answer has the same shape as for a
  // form that lacks the field.
  const auto no_file = send("POST", live_->url("/convert"), "", {});
  EXPECT_EQ(no_file.status, 422);
  EXPECT_EQ(json_of(no_file)["detail"][0]["loc"], Json::array({"body", "file"}));
  EXPECT_EQ(json_of(no_file)["detail"][0]["type"], "missing");
  // Two bad values in one request must give two problems in one answer. A parser that stopped at
  // the first would fail the size check below.
  const auto bad = post_form(live_->url("/convert?sdf=maybe&subassembly_gate_max_confidence=high"),
                             {{"file", "arm.stl", kStl}});
  EXPECT_EQ(bad.status, 422);
  const Json detail = json_of(bad)["detail"];
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0]["type"], "bool_parsing");
  EXPECT_EQ(detail[0]["loc"], Json::array({"query", "sdf"}));
  EXPECT_EQ(detail[1]["type"], "float_parsing");
  EXPECT_TRUE(job_folders(root()).empty());
}

TEST_F(UploadRoutes, BareUploadAsksForEveryExportAndTheRecordHoldsOnlyTheNewJobFields) {
  const auto answer = post_form(live_->url("/convert"), {{"file", "../../arm.stl", kStl}});
  ASSERT_EQ(answer.status, 202) << answer.body;
  const Json job = json_of(answer);
  std::vector<std::string> keys;
  for (const auto& [key, value] : job.items()) keys.push_back(key);
  // The comparison covers the order as well as the names, so adding, renaming or moving a field of
  // the new-job answer fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "status", "kind", "created_at", "started_at",
                                            "finished_at", "robot_name"}));
  EXPECT_EQ(job["filename"], "arm.stl");  // the last path component only
  EXPECT_EQ(job["kind"], "convert");
  // The directories in the sent name must not steer where the file lands: ../../arm.stl is stored
  // as input/arm.stl inside the job's own folder.
  EXPECT_TRUE(fs::is_regular_file(root() / job["id"].get<std::string>() / "input" / "arm.stl"));
  const pipeline::PipelineOptions options = options_of(job);
  // One hull per link by default, as the command line makes.
  EXPECT_TRUE(options.collision && !options.collision_primitive && options.normalize && !options.simplify_meshes);
  EXPECT_TRUE(options.export_sdf && options.export_usd && options.export_mjcf && options.export_drake &&
              options.export_world);
  EXPECT_TRUE(options.auto_segment_monolith && options.verify_roundtrip && options.write_zip && options.write_review);
  EXPECT_FALSE(options.log_dataset);
  EXPECT_EQ(options.vlm_assist, false);
  // These test whether a value is present, not whether it is empty: a request that says nothing
  // must leave all three unset.
  EXPECT_FALSE(options.robot_name || options.robot_class || options.template_);
  EXPECT_DOUBLE_EQ(options.subassembly_gate_max_confidence, 0.84);
}

TEST_F(UploadRoutes, OpinionFollowsTheConversionsSwitchUnlessTheRequestSays) {
  for (const bool switched_on : {false, true}) {
    // to_string turns the flag into 0 or 1, so the two services work in separate folders, vlm0 and
    // vlm1, and share no jobs.
    AppConfig config = test_config(dir_.path() / ("vlm" + std::to_string(switched_on)));
    config.vlm_switched_on = [switched_on] { return switched_on; };
    LiveApp live(config);
    struct Case {
      std::string query;
      bool expected;
    };
    // With no query the switch decides; an explicit value wins in both directions. For example,
    // with the switch on, ?vlm=false must still store false.
    for (const Case& c : std::vector<Case>{{"", switched_on}, {"?vlm=false", false}, {"?vlm=true", true}}) {
      SCOPED_TRACE(std::to_string(switched_on) + c.query);
      const Json job = json_of(post_form(live.url("/convert" + c.query), {{"file", "arm.stl", kStl}}));
      EXPECT_EQ(live.store().stored_options(job["id"].get<std::string>())->vlm_assist, c.expected);
    }
  }
}

TEST_F(UploadRoutes, QueryOptionsReachTheConversion) {
  // The flags use different spellings on purpose: on, 0, no and TRUE must all be read as booleans,
  // and %20 must arrive as a space. sdf is not mentioned, so its default of true has to survive
  // beside the others.
  const Json job = json_of(post_form(
      live_->url("/convert?name=gripper&robot_class=robot%20arm&template=planar_3r&primitive_collision=on&usd=0"
                 "&auto_segment=no&subassembly_gate_max_confidence=0.5&simplify=TRUE"),
      {{"file", "arm.stl", kStl}}));
  const pipeline::PipelineOptions options = options_of(job);
  EXPECT_EQ(options.robot_name, "gripper");
  EXPECT_EQ(options.robot_class, "robot arm");
  EXPECT_EQ(options.template_, "planar_3r");
  EXPECT_FALSE(options.export_usd || options.auto_segment_monolith);
  EXPECT_TRUE(options.collision_primitive && options.simplify_meshes && options.export_sdf);
  EXPECT_DOUBLE_EQ(options.subassembly_gate_max_confidence, 0.5);
}

TEST_F(UploadRoutes, RedoRunsTheStoredInputWithTheOriginalsOptionsAlsoAfterARestart) {
  // No such job is told as such; a job without a stored upload (an Onshape
  // document's) has nothing to run again.
  for (const char* id : {"0123456789ab", "not-an-id"}) {
    SCOPED_TRACE(id);
    const auto unknown = send("POST", live_->url("/jobs/" + std::string(id) + "/redo"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(json_of(unknown)["detail"], "Unknown job id.");
  }
  const Json onshape =
      json_of(send("POST", live_->url("/convert/onshape?url=https://cad.onshape.com/documents/a/w/b/e/c")));
  const auto gone = send("POST", live_->url("/jobs/" + onshape["id"].get<std::string>() + "/redo"));
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(json_of(gone)["detail"], "The original file for this job is no longer available to re-run.");

  // Every option given here differs from what a bare upload stores (usd is false instead of true,
  // the confidence 0.5 instead of 0.84, and so on). A redo that fell back to a default would
  // therefore not match.
  const Json first = json_of(post_form(
      live_->url("/convert?name=gripper&robot_class=arm&usd=false&vlm=true&primitive_collision=true&simplify=true"
                 "&template=planar_3r&subassembly_gate_max_confidence=0.5"),
      {{"file", "arm.stl", kStl}}));
  const std::string first_id = first["id"];
  wait_job(*live_, first_id);
  Json asked;
  // Comparing the JSON forms checks all the options that to_json writes in one step, and a
  // mismatch prints them.
  to_json(asked, options_of(first));
  // The same before and after the service restarts on its store.
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "before a restart");
    if (restarted) {
      // The old service has to be gone before start() opens a new one on the same folder.
      live_.reset();
      start(test_config(root(), calls_));
    }
    // Both rounds redo the first job, not the previous redo, so the second round depends on what
    // the store kept of the original across the restart.
    const auto again = send("POST", live_->url("/jobs/" + first_id + "/redo"));
    ASSERT_EQ(again.status, 202) << again.body;
    const Json redo = json_of(again);
    EXPECT_NE(redo["id"], first["id"]);
    EXPECT_EQ(redo["filename"], "arm.stl");
    Json carried;
    to_json(carried, options_of(redo));
    EXPECT_EQ(carried, asked);
    EXPECT_EQ(wait_job(*live_, redo["id"])["robot_name"], "gripper");
  }
  // A redo must leave the original's upload in place, or it could be done only once.
  EXPECT_TRUE(fs::exists(root() / first_id / "input" / "arm.stl"));
}

// What an interrupted job tells its client is a request the service takes.
TEST_F(UploadRoutes, AnInterruptedJobNamesTheRedoThatRunsItAgain) {
  const std::string id = json_of(post_form(live_->url("/convert?name=gripper"), {{"file", "arm.stl", kStl}}))["id"];
  wait_job(*live_, id);
  live_.reset();
  // As a stopped service leaves a job it was running.
  Json manifest = util::json_loads(util::read_text_file(root() / id / MANIFEST_NAME));
  // Edited while no service is running, so the next one finds the job marked as running when it
  // opens the store.
  manifest["status"] = "running";
  util::write_text_file(root() / id / MANIFEST_NAME, manifest.dump());
  start(test_config(root(), calls_));
  const Json interrupted = json_of(send("GET", live_->url("/jobs/" + id)));
  EXPECT_EQ(interrupted["error_code"], "interrupted");
  const std::string message = interrupted["error"];
  const std::string named = "POST /jobs/" + id + "/redo";
  ASSERT_NE(message.find(named), std::string::npos) << message;
  // Dropping the five characters of "POST " leaves the path, /jobs/<id>/redo, which is then sent
  // as the message words it.
  const auto again = send("POST", live_->url(named.substr(std::string("POST ").size())));
  ASSERT_EQ(again.status, 202) << again.body;
  EXPECT_EQ(wait_job(*live_, json_of(again)["id"])["robot_name"], "gripper");
}

TEST_F(UploadRoutes, RedoOfTwoPosesRunsTheTwoPoseConversionOnBoth) {
  // The second file is one space longer than the first, so swapped poses would be noticed. Its
  // upper-case extension must be kept in the stored name, poseB.STL.
  const Json first = json_of(post_form(live_->url("/convert/multipose?name=hinge&collision=false"),
                                       {{"pose_a", "rest.stl", kStl}, {"pose_b", "bent.STL", kStl + " "}}));
  const auto again = send("POST", live_->url("/jobs/" + first["id"].get<std::string>() + "/redo"));
  ASSERT_EQ(again.status, 202) << again.body;
  const std::string id = json_of(again)["id"];
  EXPECT_EQ(json_of(again)["filename"], "rest.stl");
  wait_job(*live_, id);
  // The first job may still be running when its redo has ended: both are
  // waited for before their calls are counted.
  wait_job(*live_, first["id"].get<std::string>());
  const fs::path input = root() / id / "input";
  EXPECT_EQ(util::read_text_file(input / "poseA.stl"), kStl);
  EXPECT_EQ(util::read_text_file(input / "poseB.STL"), kStl + " ");
  std::vector<std::string> entries;
  for (const ConversionCall& call : calls_->calls()) entries.push_back(call.entry);
  // One entry for the first job and one for its redo. A redo that ran the single-file conversion
  // on pose A would show another name here.
  EXPECT_EQ(entries, (std::vector<std::string>{"convert_multipose", "convert_multipose"}));
  const pipeline::PipelineOptions options = options_of(json_of(again));
  EXPECT_EQ(options.robot_name, "hinge");
  EXPECT_FALSE(options.collision);
}

TEST_F(UploadRoutes, TwoPosesValidatePoseAFirstAndStoreBothUnderTheirPoseNames) {
  // Pose B comes first in the form and both files are empty, yet the answer must name a.stl: the
  // order of the checks does not follow the order of the parts.
  const auto both_bad = post_form(live_->url("/convert/multipose"), {{"pose_b", "b.stl", ""}, {"pose_a", "a.stl", ""}});
  EXPECT_EQ(both_bad.status, 422);
  EXPECT_EQ(json_of(both_bad)["detail"], "'a.stl' is empty.");
  const auto unnamed = post_form(live_->url("/convert/multipose"), {{"pose_a", "", kStl}, {"pose_b", "b.stl", kStl}});
  EXPECT_EQ(unnamed.status, 415);
  // A sound pose A on its own is not enough, and the listing below shows that it was not kept
  // either.
  const auto missing = post_form(live_->url("/convert/multipose"), {{"pose_a", "a.stl", kStl}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(json_of(missing)["detail"][0]["loc"], Json::array({"body", "pose_b"}));
  EXPECT_TRUE(job_folders(root()).empty());

  const auto ok = post_form(live_->url("/convert/multipose?name=hinge&primitive_collision=false"),
                            {{"pose_a", "../rest.stl", kStl}, {"pose_b", "bent.stl", kStl}});
  ASSERT_EQ(ok.status, 202) << ok.body;
  const Json job = json_of(ok);
  EXPECT_EQ(job["filename"], "rest.stl");
  const pipeline::PipelineOptions options = options_of(job);
  EXPECT_EQ(options.robot_name, "hinge");
  // sdf is not in the query, yet it is off here, while a bare single upload has it on. The two
  // routes do not share all their defaults.
  EXPECT_FALSE(options.collision_primitive || options.log_dataset || options.export_sdf);
}

TEST_F(UploadRoutes, OnshapeAddressesAreParsedNotSearched) {
  // In order: another host, a longer host that merely begins with the right one, the right address
  // inside a query, plain http, user information, a port, and no scheme. A search for the host
  // name in the text would let several of them through.
  const std::vector<std::string> refused = {
      "https://example.com/documents/abc",
      "https://cad.onshape.com.evil.example/documents/abc",
      "https://evil.example/?next=https://cad.onshape.com/documents/abc",
      "http://cad.onshape.com/documents/abc",
      "https://user@cad.onshape.com/documents/abc",
      "https://cad.onshape.com:8443/documents/abc",
      "cad.onshape.com/documents/abc",
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    // Encoding keeps characters such as ? and = inside the url value instead of letting them act
    // as part of the request's own query.
    const auto answer = send("POST", live_->url("/convert/onshape?url=" + percent_encoded(url)));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(json_of(answer)["detail"], "Not an Onshape document URL.");
  }
  EXPECT_TRUE(job_folders(root()).empty());
  // An absent address is a validation error (422), unlike one that is present but refused (400).
  EXPECT_EQ(send("POST", live_->url("/convert/onshape")).status, 422);

  // Host names ignore case, so the capitals must be accepted. The record still shows the address
  // exactly as it was sent.
  const std::string url = "https://CAD.onshape.com/documents/d1/w/w1/e/e1";
  const auto answer = send("POST", live_->url("/convert/onshape?name=bot&url=" + percent_encoded(url)));
  ASSERT_EQ(answer.status, 202) << answer.body;
  EXPECT_EQ(json_of(answer)["filename"], url);
  const pipeline::PipelineOptions options = options_of(json_of(answer));
  EXPECT_EQ(options.robot_name, "bot");
  EXPECT_FALSE(options.log_dataset || options.collision_primitive);
}

}  // namespace
}  // namespace vantorel::service::http
