// The routes that change a job after its upload, against a live service
// with stand-in conversions: each route's failure table, the pre-checks
// that come before the job is looked up, the segmentation review's two
// requests, and the redo of a cut or a proposal.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vantorel/review/document.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/http/app_fixture_test.h"
#include "vantorel/service/http/json_body.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

const std::string kStl = "solid part\nendsolid part\n";

// The stand-in worker: a review apply whose outcome the source's stem
// steers ("refuse..." a value error, "broken..." another failure), a
// proposal of one monolith part with one plane, and the conversions of
// scripted_conversion.
Json stand_in(const ConversionCall& call) {
  if (call.entry == "apply_review") {
    const std::string stem = util::path_stem(call.kwargs["source_input"].get<std::string>());
    if (stem.starts_with("refuse")) {
      throw security::IsolatedCallError("isolated call failed: invalid_argument: bad row", "invalid_argument: bad row\n");
    }
    if (stem.starts_with("broken")) {
      throw security::IsolatedCallError("isolated call failed: SourceNotFoundError: gone",
                                        "SourceNotFoundError: gone\n");
    }
    Json result = scripted_conversion(ConversionCall{"convert", Json::array({call.kwargs["source_input"], call.args[1],
                                                                             call.args[2]})});
    return Json{{"result", result}, {"num_joints_changed", 2}, {"corrections", Json::array({1, 2})}};
  }
  if (call.entry == "simulate_urdf") {
    return Json{{"available", false}, {"engine", "none"}, {"error", nullptr}, {"results", Json::array()}};
  }
  if (call.entry == "convert_confirmed_segmentation" &&
      util::path_stem(call.args[0].get<std::string>()).starts_with("missing")) {
    throw security::IsolatedVantorelError("not_available", 501,
                                          "convert_confirmed_segmentation is not available in this build",
                                          "NotAvailableError", "NotAvailableError: not available\n");
  }
  if (call.entry == "propose_segmentation") {
    return Json{{"parts", Json::array()}, {"num_parts", 2}, {"suggested_unit_scale", 1.0},
                {"suggested_up_axis", "z"}, {"is_monolith", false}, {"suggested_cut_planes", Json::array()}};
  }
  return scripted_conversion(call);
}

// One joint base -> arm; the source names a file the re-export must not read.
std::string review_document(const std::string& robot) { return one_joint_review(robot, "/etc/passwd"); }

class EditRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = test_config(dir_.path() / "jobs");
    config_.executor = [calls = calls_](const ConversionCall& call, double) {
      calls->add(call);
      return stand_in(call);
    };
    live_ = std::make_unique<LiveApp>(config_);
  }
  // The service stopped and started again on its store.
  void restart() {
    live_.reset();
    live_ = std::make_unique<LiveApp>(config_);
  }
  Json finished(const std::string& name) {
    const auto answer = post_form(live_->url("/convert"), {{"file", name, kStl}});
    EXPECT_EQ(answer.status, 202) << answer.body;
    return wait_job(*live_, json_of(answer)["id"]);
  }
  std::string job_url(const Json& job, const std::string& rest) {
    return live_->url("/jobs/" + job["id"].get<std::string>() + rest);
  }
  util::HttpResponse post_json(const std::string& url, const std::string& body) {
    return send("POST", url, body, {{"Content-Type", "application/json"}});
  }

  // The painted cut the store queued for a job: its call's keyword arguments.
  Json paint_kwargs(const std::string& job_id) {
    for (const ConversionCall& call : calls_->calls()) {
      if (call.entry == "convert_boundary_painted" && call.args[0].get<std::string>().find(job_id) != std::string::npos) {
        return call.kwargs;
      }
    }
    return Json();
  }

  // The first call a job's run made (its input lies in the job's folder).
  std::optional<ConversionCall> first_call(const std::string& job_id) {
    for (const ConversionCall& call : calls_->calls()) {
      if (call.args[0].get<std::string>().find("/" + job_id + "/") != std::string::npos) return call;
    }
    return std::nullopt;
  }

  test_support::TempDir dir_;
  AppConfig config_;
  std::shared_ptr<CallLog> calls_ = std::make_shared<CallLog>();
  std::unique_ptr<LiveApp> live_;
};

TEST_F(EditRoutes, ApplyAnswersByTheKindOfFailure) {
  const Json arm = finished("arm.stl");
  const Json refusing = finished("refuse.stl");
  const Json broken = finished("broken.stl");
  const std::string unknown = live_->url("/jobs/0123456789ab/apply");
  struct Case {
    std::string label, url;
    std::vector<FormFile> parts;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"empty upload before the lookup", unknown, {{"file", "r.json", ""}}, 400, "Empty review upload."},
      {"unknown job", unknown, {{"file", "r.json", review_document("arm")}}, 404, "Unknown job id."},
      {"no robot name", job_url(arm, "/apply"), {{"file", "r.json", R"({"joints": []})"}}, 409,
       "cannot load review document 'arm.review.json': document: missing key 'robot_name'"},
      {"refused by the re-export", job_url(refusing, "/apply"), {{"file", "r.json", review_document("refuse")}}, 409,
       "bad row"},
      {"failed re-export", job_url(broken, "/apply"), {{"file", "r.json", review_document("broken")}}, 400,
       "Apply failed: gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto answer = post_form(c.url, c.parts);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(json_of(answer)["detail"], c.detail);
  }
  EXPECT_EQ(post_form(job_url(arm, "/apply"), {{"other", "r.json", "{}"}}).status, 422);

  // The end time is set just after "done"; the edit must leave it as it is.
  const double finished_at = *live_->store().get(arm["id"].get<std::string>())->snapshot().finished_at;
  const auto applied = post_form(job_url(arm, "/apply"), {{"file", "r.json", review_document("arm")}});
  ASSERT_EQ(applied.status, 200) << applied.body;
  const Json job = json_of(applied);
  EXPECT_EQ(job["status"], "done");
  EXPECT_EQ(job["result"]["corrections_applied"], 2);
  EXPECT_EQ(job["finished_at"], finished_at);
}

TEST_F(EditRoutes, SegmentationReviewTakesTwoRequests) {
  const auto submitted = post_form(live_->url("/segment?name=shell"), {{"file", "dir/shell.stl", kStl}});
  ASSERT_EQ(submitted.status, 202) << submitted.body;
  EXPECT_EQ(json_of(submitted)["kind"], "segment");
  EXPECT_EQ(json_of(submitted)["filename"], "shell.stl");
  // The name is the only option the upload sets.
  pipeline::PipelineOptions named;
  named.robot_name = "shell";
  EXPECT_EQ(live_->store().stored_options(json_of(submitted)["id"].get<std::string>()), named);
  const Json parked = wait_job(*live_, json_of(submitted)["id"]);
  ASSERT_EQ(parked["status"], "done");
  EXPECT_EQ(parked["segmentation"]["num_parts"], 2);
  EXPECT_FALSE(parked.contains("result"));

  const Json plain = finished("arm.stl");
  Json unconverted;
  for (const char* name : {"missing.stl", "fail.stl"}) {
    unconverted[name] = wait_job(*live_, json_of(post_form(live_->url("/segment"), {{"file", name, kStl}}))["id"]);
  }
  const std::string plan = R"({"groups": [{"members": [0, 1], "name": "body"}]})";
  struct Case {
    std::string label, url;
    int status;
    std::string detail;
  };
  const std::vector<Case> refusals = {
      {"unknown job", live_->url("/jobs/0123456789ab/segment-apply"), 404, "Unknown job id."},
      {"not a segmentation job", job_url(plain, "/segment-apply"), 409,
       "job " + plain["id"].get<std::string>() + " is not a segmentation job"},
      // The worker's door missing is told as such; a failed conversion is no
      // refusal.
      {"a door this build lacks", job_url(unconverted["missing.stl"], "/segment-apply"), 501,
       "convert_confirmed_segmentation is not available in this build"},
      {"a conversion that fails", job_url(unconverted["fail.stl"], "/segment-apply"), 500, "Internal Server Error"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.label);
    const auto answer = post_json(c.url, plan);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(json_of(answer)["detail"], c.detail);
  }
  EXPECT_EQ(post_json(job_url(parked, "/segment-apply"), "[1]").status, 422);

  const auto applied = post_json(job_url(parked, "/segment-apply"), plan);
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(json_of(applied)["kind"], "convert");
  EXPECT_EQ(json_of(applied)["status"], "done");
  EXPECT_FALSE(json_of(applied).contains("segmentation"));
  EXPECT_TRUE(json_of(applied).contains("links"));
  EXPECT_EQ(post_json(job_url(parked, "/segment-apply"), plan).status, 409);
}

TEST_F(EditRoutes, ARedoRepeatsTheCutOrTheProposalOfItsJobAlsoAfterARestart) {
  const Json planes = Json::array({{{"axis", "z"}, {"t", 0.5}}});
  const Json painted = wait_job(*live_, json_of(post_form(live_->url("/paint?name=cut"),
                                                          {{"file", "shell.stl", kStl},
                                                           {"planes", std::nullopt, planes.dump()}}))["id"]);
  const Json parked = wait_job(*live_, json_of(post_form(live_->url("/segment"), {{"file", "parked.stl", kStl}}))["id"]);
  const Json confirmed =
      wait_job(*live_, json_of(post_form(live_->url("/segment"), {{"file", "split.stl", kStl}}))["id"]);
  const Json plan = {{"groups", Json::array({{{"members", {0, 1}}, {"name", "body"}}})}};
  ASSERT_EQ(post_json(job_url(confirmed, "/segment-apply"), plan.dump()).status, 200);
  // A name given with the upload names the proposal, the confirmed split
  // and so its redo, as it names a painted job.
  const Json named =
      wait_job(*live_, json_of(post_form(live_->url("/segment?name=gripper"), {{"file", "named.stl", kStl}}))["id"]);
  EXPECT_EQ(named["robot_name"], "gripper");
  const auto named_confirmed = post_json(job_url(named, "/segment-apply"), plan.dump());
  ASSERT_EQ(named_confirmed.status, 200);
  EXPECT_EQ(json_of(named_confirmed)["robot_name"], "gripper");
  const Json recut = finished("recut.stl");
  ASSERT_EQ(post_json(job_url(recut, "/paint-apply"), R"({"labels": [0, 1]})").status, 200);
  struct Case {
    std::string label;
    Json job;
    std::string kind, entry, robot;
    std::string member;  // of the call's keyword arguments, with its value
    Json value;
  };
  const std::vector<Case> cases = {
      {"painted", painted, "paint", "convert_boundary_painted", "cut", "planes", planes},
      {"awaiting confirmation", parked, "segment", "propose_segmentation", "parked", "", nullptr},
      {"confirmed", confirmed, "convert", "convert_confirmed_segmentation", "split", "plan", plan},
      {"confirmed, named with the upload", named, "convert", "convert_confirmed_segmentation", "gripper", "plan",
       plan},
      {"re-cut in place", recut, "paint", "convert_boundary_painted", "recut", "labels", Json::array({0, 1})},
  };
  for (const bool restarted : {false, true}) {
    if (restarted) restart();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + (restarted ? " after a restart" : ""));
      const auto answer = send("POST", job_url(c.job, "/redo"));
      ASSERT_EQ(answer.status, 202) << answer.body;
      const Json redo = json_of(answer);
      EXPECT_EQ(redo["kind"], c.kind);
      EXPECT_EQ(redo["filename"], c.job["filename"]);
      const Json ended = wait_job(*live_, redo["id"]);
      EXPECT_EQ(ended["status"], "done");
      EXPECT_EQ(ended["robot_name"], c.robot);
      const std::optional<ConversionCall> run = first_call(redo["id"]);
      ASSERT_TRUE(run.has_value());
      EXPECT_EQ(run->entry, c.entry);
      if (!c.member.empty()) {
        EXPECT_EQ(run->kwargs[c.member], c.value);
      }
    }
  }
}

TEST_F(EditRoutes, ARedoThatCannotRepeatItsCutIsRefusedAndStartsNothing) {
  const std::string unreadable =
      "This job cannot be redone: the cut this job was made by cannot be read (cut.json is damaged or not a "
      "regular file).";
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> damage;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"a paint job filed before cuts were kept", [](const fs::path& record) { fs::remove(record); },
       "This job cannot be redone: its cut planes or labels were not kept (it was filed before they were). Paint "
       "the file again with POST /paint."},
      {"a damaged record", [](const fs::path& record) { util::write_text_file(record, "{\"planes\": "); }, unreadable},
      {"a record reached through a link",
       [&](const fs::path& record) {
         const fs::path elsewhere = dir_.path() / "elsewhere.json";
         fs::rename(record, elsewhere);
         fs::create_symlink(elsewhere, record);
       },
       unreadable},
      // The re-cut made the robot, but its record could not replace the
      // earlier one (an empty folder in its place, which the clean-up then
      // removes): the redo must not convert the upload uncut.
      {"a re-cut whose record could not be written",
       [&](const fs::path& record) {
         fs::remove(record);
         fs::create_directory(record);
         const std::string id = record.parent_path().filename().string();
         ASSERT_EQ(post_json(live_->url("/jobs/" + id + "/paint-apply"), R"({"labels": [0, 1]})").status, 200);
         ASSERT_FALSE(fs::exists(record));
       },
       "This job cannot be redone: the cut this job was made by could not be recorded when it was made (cut.json "
       "could not be written), and without it a redo would convert the upload uncut."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Json painted = wait_job(*live_, json_of(post_form(live_->url("/paint"),
                                                            {{"file", "shell.stl", kStl},
                                                             {"planes", std::nullopt, R"([{"axis": "z", "t": 0.5}])"}}))
                                              ["id"]);
    c.damage(live_->store().root() / painted["id"].get<std::string>() / "cut.json");
    const std::size_t folders = job_folders(live_->store().root()).size();
    const std::size_t calls = calls_->calls().size();
    const auto answer = send("POST", job_url(painted, "/redo"));
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(json_of(answer)["detail"], c.detail);
    EXPECT_EQ(job_folders(live_->store().root()).size(), folders);
    EXPECT_EQ(calls_->calls().size(), calls);
  }
}

// A re-cut made the job's robot, but the record of the scene it was made
// from could not be written: every edit route refuses alike (the turn's
// other refusals are 400s), re-exports nothing and leaves the document as it
// was, also after a restart, instead of rebuilding the robot from the uncut
// upload.
TEST_F(EditRoutes, AnEditOfAJobWhoseSceneWentUnrecordedIsRefusedByEveryRoute) {
  const Json recut = finished("recut.stl");
  const fs::path workdir = live_->store().root() / recut["id"].get<std::string>();
  // An empty folder in the record's place: the atomic write cannot replace
  // it, the clean-up after the failure removes it.
  fs::create_directory(workdir / "scene.json");
  ASSERT_EQ(post_json(job_url(recut, "/paint-apply"), R"({"labels": [0, 1]})").status, 200);
  ASSERT_FALSE(fs::exists(workdir / "scene.json"));
  const fs::path review = workdir / "out" / "recut.review.json";
  util::write_text_file(review, review_document("recut"));
  const std::string refusal =
      "This job cannot be edited: the scene this job's robot was made from could not be recorded when it was made "
      "(scene.json could not be written), and without it an edit would re-export the upload uncut.";
  struct Case {
    std::string label;
    std::function<util::HttpResponse()> request;
  };
  const std::vector<Case> cases = {
      {"apply", [&] { return post_form(job_url(recut, "/apply"), {{"file", "r.json", one_joint_review("recut")}}); }},
      {"turn", [&] { return send("POST", job_url(recut, "/reorient?axis=x")); }},
      {"motion", [&] { return post_json(job_url(recut, "/motion"), R"({"captures": [{"child": "arm"}]})"); }},
      {"joint edit", [&] { return post_json(job_url(recut, "/joints/set"), R"({"child": "arm", "kind": "fixed"})"); }},
  };
  for (const bool restarted : {false, true}) {
    if (restarted) restart();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + (restarted ? " after a restart" : ""));
      const std::size_t calls = calls_->calls().size();
      const auto answer = c.request();
      EXPECT_EQ(answer.status, 409) << answer.body;
      EXPECT_EQ(json_of(answer)["detail"], refusal);
      EXPECT_EQ(calls_->calls().size(), calls);
      EXPECT_EQ(util::read_text_file(review), review_document("recut"));
    }
  }
}

TEST_F(EditRoutes, ApplyRoutesRefuseAJobWhoseProposalStillRuns) {
  service::testing::Gate gate;
  AppConfig config = test_config(dir_.path() / "held");
  config.executor = gate.executor();
  LiveApp held(config);
  const auto submitted = post_form(held.url("/segment"), {{"file", "shell.stl", kStl}});
  ASSERT_EQ(submitted.status, 202) << submitted.body;
  ASSERT_TRUE(gate.wait_started(1));
  const std::string id = json_of(submitted)["id"];
  const std::vector<std::pair<std::string, std::string>> requests = {{"/segment-apply", R"({"groups": []})"},
                                                                     {"/paint-apply", R"({"labels": [0]})"}};
  for (const auto& [route, body] : requests) {
    SCOPED_TRACE(route);
    const auto answer = post_json(held.url("/jobs/" + id + route), body);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(json_of(answer)["detail"], "job " + id + " is not in a completed state (running)");
  }
  gate.open(1);
  EXPECT_EQ(wait_job(held, id)["kind"], "segment");
  // Neither refused request reached a conversion.
  EXPECT_EQ(gate.started().size(), 1u);
}

TEST_F(EditRoutes, PaintChecksTheUploadThenItsTexts) {
  struct Case {
    std::string label;
    std::vector<FormFile> parts;
    int status;
    std::string detail;
  };
  const FormFile mesh{"file", "shell.stl", kStl};
  // The texts are parsed whole: past a JSON body's cap they are refused
  // as it would be, blank or not, though the file may be larger.
  const std::string past_cap(MAX_JSON_BODY_BYTES + 1, ' ');
  const std::vector<Case> cases = {
      {"only a file", {mesh}, 400, "Provide cut planes or face labels."},
      {"blank planes", {mesh, {"planes", std::nullopt, "  "}}, 400, "Provide cut planes or face labels."},
      {"an empty object", {mesh, {"planes", std::nullopt, "{}"}}, 400, "Provide cut planes or face labels."},
      {"not JSON", {mesh, {"planes", std::nullopt, "[{"}}, 400, "planes/labels must be valid JSON arrays."},
      {"upload first", {{"file", "shell.exe", kStl}, {"planes", std::nullopt, "[{"}}, 415, ""},
      {"planes past the cap", {mesh, {"planes", std::nullopt, past_cap}}, 413,
       "The form field 'planes' is larger than 8 MB."},
      {"labels past the cap", {mesh, {"planes", std::nullopt, "[{}]"}, {"labels", std::nullopt, past_cap}}, 413,
       "The form field 'labels' is larger than 8 MB."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto answer = post_form(live_->url("/paint"), c.parts);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(json_of(answer)["detail"], c.detail);
    }
  }
  EXPECT_TRUE(job_folders(live_->store().root()).empty());
  EXPECT_EQ(spooled_files(live_->store().root()), 0u);
  const auto submitted = post_form(live_->url("/paint?name=cut"),
                                   {mesh, {"planes", std::nullopt, R"([{"axis": "z", "t": 0.5}])"}});
  ASSERT_EQ(submitted.status, 202) << submitted.body;
  EXPECT_EQ(json_of(submitted)["kind"], "paint");
  EXPECT_EQ(wait_job(*live_, json_of(submitted)["id"])["status"], "done");

  // What reaches the painted cut: a null or empty-valued text is none, an
  // empty label list stays a list (the cut then refuses both at once).
  struct Accepted {
    std::string label, planes, labels;
    Json want_planes, want_labels;
  };
  const Json plane = Json::array({{{"axis", "z"}, {"t", 0.5}}});
  std::string labels_at_cap = "[1]";
  labels_at_cap.resize(MAX_JSON_BODY_BYTES, ' ');
  const std::vector<Accepted> accepted = {
      {"labels null", plane.dump(), "null", plane, nullptr},
      {"planes null", "null", "[0, 1]", nullptr, Json::array({0, 1})},
      {"planes an empty object", "{}", "[1]", nullptr, Json::array({1})},
      {"labels an empty list", plane.dump(), "[]", plane, Json::array()},
      {"labels at the cap", "", labels_at_cap, nullptr, Json::array({1})},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.label);
    const auto answer = post_form(live_->url("/paint"),
                                  {mesh, {"planes", std::nullopt, c.planes}, {"labels", std::nullopt, c.labels}});
    ASSERT_EQ(answer.status, 202) << answer.body;
    const std::string id = json_of(answer)["id"];
    wait_job(*live_, id);
    const Json kwargs = paint_kwargs(id);
    EXPECT_EQ(kwargs["planes"], c.want_planes);
    EXPECT_EQ(kwargs["labels"], c.want_labels);
  }
}

TEST_F(EditRoutes, PaintApplyLooksTheJobUpFirst) {
  const Json plain = finished("shell.stl");
  const Json uploadless = finished("gone.stl");
  fs::remove_all(live_->store().root() / uploadless["id"].get<std::string>() / "input");
  const std::string no_input = "job has no stored input file to re-cut";
  struct Case {
    std::string label, url, body;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"unknown job, any body", live_->url("/jobs/0123456789ab/paint-apply"), R"({"planes": 3})", 404,
       "Unknown job id."},
      {"neither", job_url(plain, "/paint-apply"), "{}", 409, "provide exactly one of planes or labels"},
      {"both null", job_url(plain, "/paint-apply"), R"({"planes": null, "labels": null})", 409,
       "provide exactly one of planes or labels"},
      {"both", job_url(plain, "/paint-apply"), R"({"planes": [], "labels": [0]})", 409,
       "provide exactly one of planes or labels"},
      {"planes not a list", job_url(plain, "/paint-apply"), R"({"planes": 3})", 409,
       "planes must be a list of cut planes"},
      {"labels not integers", job_url(plain, "/paint-apply"), R"({"labels": [0.5]})", 409,
       "labels must be a list of integers, one per triangle"},
      // No stored input is told before anything about the cut.
      {"no input, planes not a list", job_url(uploadless, "/paint-apply"), R"({"planes": 3})", 409, no_input},
      {"no input, labels not integers", job_url(uploadless, "/paint-apply"), R"({"labels": ["a"]})", 409, no_input},
      {"no input, neither", job_url(uploadless, "/paint-apply"), "{}", 409, no_input},
      {"no input, a good cut", job_url(uploadless, "/paint-apply"), R"({"labels": [0]})", 409, no_input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto answer = post_json(c.url, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(json_of(answer)["detail"], c.detail);
  }
  const auto recut = post_json(job_url(plain, "/paint-apply"), R"({"planes": [{"axis": "z", "t": 0.5}]})");
  ASSERT_EQ(recut.status, 200) << recut.body;
  EXPECT_EQ(json_of(recut)["kind"], "convert");
  EXPECT_EQ(json_of(recut)["robot_name"], "shell");
}

TEST_F(EditRoutes, ReorientSimulateAndIkAnswerInTheirOrder) {
  const Json arm = finished("arm.stl");
  const Json broken = finished("broken.stl");
  const Json bare = finished("bare.stl");
  const fs::path bare_out = live_->store().root() / bare["id"].get<std::string>() / "out";
  fs::remove(bare_out / "bare.review.json");
  const std::string no_review = "job " + bare["id"].get<std::string>() + " has no review document";
  // A review document that loads, where the stand-in conversion wrote "x".
  for (const Json& job : {arm, broken}) {
    const std::string robot = job["robot_name"];
    util::write_text_file(live_->store().root() / job["id"].get<std::string>() / "out" / (robot + ".review.json"),
                          review_document(robot));
  }
  const std::string unknown = "/jobs/0123456789ab";
  struct Case {
    std::string label, method, url, body;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"turn of an unknown job", "POST", live_->url(unknown + "/reorient?axis=x"), "", 404, "Unknown job id."},
      {"no captures, before the lookup", "POST", live_->url(unknown + "/motion"), R"({"captures": []})", 400,
       "No motion captures provided."},
      {"motion of an unknown job", "POST", live_->url(unknown + "/motion"), R"({"captures": [{"child": "a"}]})", 404,
       "Unknown job id."},
      {"unusable limits", "POST", job_url(arm, "/motion"), R"({"captures": [{"child": "arm", "limits": ["abc", 1]}]})",
       409, "could not convert string to float: 'abc'"},
      {"failed motion re-export", "POST", job_url(broken, "/motion"), R"({"captures": [{"child": "a"}]})", 400,
       "Motion apply failed: gone"},
      {"no drags, before the lookup", "POST", live_->url(unknown + "/motion/trajectory"), R"({"captures": []})", 400,
       "No motion captures provided."},
      {"drag of an unknown job", "POST", live_->url(unknown + "/motion/trajectory"),
       R"({"captures": [{"child": "a", "poses": []}]})", 404, "Unknown job id."},
      {"failed drag re-export", "POST", job_url(broken, "/motion/trajectory"), R"({"captures": [{"child": "a"}]})", 400,
       "Motion solve failed: gone"},
      {"bulk unknown operator", "POST", job_url(arm, "/bulk?operator=rotate"), "", 400,
       "unknown bulk operator 'rotate'"},
      {"joint edit without child", "POST", job_url(arm, "/joints/set"), "{}", 409, "edit requires a 'child' link"},
      {"joint edit of an unknown job", "POST", live_->url(unknown + "/joints/set"), R"({"child": "arm"})", 404,
       "Unknown job id."},
      {"failed joint edit re-export", "POST", job_url(broken, "/joints/set"), R"({"child": "arm", "kind": "fixed"})",
       400, "Joint edit failed: gone"},
      {"joint edit without review", "POST", job_url(bare, "/joints/set"), R"({"child": "arm"})", 409, no_review},
      {"queue without review", "GET", job_url(bare, "/queue"), "", 409, no_review},
      {"wizard without review", "GET", job_url(bare, "/wizard"), "", 409, no_review},
      {"bulk without review", "POST", job_url(bare, "/bulk?operator=merge_fasteners"), "", 400, no_review},
      {"wizard of an unknown job", "GET", live_->url(unknown + "/wizard"), "", 404, "Unknown job id."},
      {"queue of an unknown job", "GET", live_->url(unknown + "/queue"), "", 404, "Unknown job id."},
      {"bad axis", "POST", job_url(arm, "/reorient?axis=xy"), "", 400, "axis must be one of x, y, z"},
      {"angle not finite", "POST", job_url(arm, "/reorient?axis=x&degrees=inf"), "", 400,
       "degrees must be a finite number"},
      {"failed turn", "POST", job_url(broken, "/reorient?axis=x"), "", 400, "Reorient failed: gone"},
      {"simulate unknown", "GET", live_->url(unknown + "/simulate"), "", 404, "Unknown job id."},
      {"ik unknown job, short target", "POST", live_->url(unknown + "/ik"), R"({"target": [0.1, 0.2]})", 404,
       "Unknown job id."},
      {"ik short target", "POST", job_url(arm, "/ik"), R"({"target": [0.1, 0.2]})", 400, "target must be [x, y, z]."},
      {"sensor of an unknown job", "POST", live_->url(unknown + "/sensors/add"), R"({"link": "arm", "type": "imu"})",
       404, "Unknown job id."},
      {"sensor of an unknown type", "POST", job_url(arm, "/sensors/add"), R"({"link": "arm", "type": "radar"})", 409,
       "unsupported sensor type 'radar'; valid: ['lidar', 'camera', 'imu']"},
      {"sensor on no link of the robot", "POST", job_url(arm, "/sensors/add"), R"({"link": "arm", "type": "imu"})",
       409, "link 'arm' is not a link of the job's URDF"},
      {"sensor link not text", "POST", job_url(arm, "/sensors/add"), R"({"link": 5, "type": "imu"})", 400,
       "Add sensor failed: 'link' must be text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto answer = send(c.method, c.url, c.body.empty() ? std::nullopt : std::optional<std::string>(c.body),
                             {{"Content-Type", "application/json"}});
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(json_of(answer)["detail"], c.detail);
  }
  EXPECT_EQ(post_json(job_url(arm, "/ik"), R"({"target": "up"})").status, 422);
  EXPECT_EQ(post_json(job_url(arm, "/ik"), "{}").status, 422);
  EXPECT_EQ(post_json(job_url(arm, "/motion"), "{}").status, 422);
  EXPECT_EQ(post_json(job_url(arm, "/motion"), R"({"captures": [1]})").status, 422);
  // The stand-in URDF is no URDF: the solver's failure is the answer.
  const auto failed = post_json(job_url(arm, "/ik"), R"({"target": [0.3, 0.0, 0.5]})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_TRUE(json_of(failed)["detail"].get<std::string>().starts_with("IK failed: "));

  const auto turned = send("POST", job_url(arm, "/reorient?axis=%20Z%20"));
  ASSERT_EQ(turned.status, 200) << turned.body;
  EXPECT_EQ(json_of(turned)["result"]["corrections_applied"], 2);
  const auto screen = send("GET", job_url(arm, "/simulate"));
  EXPECT_EQ(screen.status, 200);
  EXPECT_EQ(json_of(screen)["available"], false);

  // A mounted sensor leaves the job's summary as it was.
  util::write_text_file(bare_out / "bare.urdf", R"(<robot name="bare"><link name="arm"/></robot>)");
  const auto mounted = post_json(job_url(bare, "/sensors/add"), R"({"link": "arm", "type": "imu"})");
  ASSERT_EQ(mounted.status, 200) << mounted.body;
  EXPECT_EQ(json_of(mounted)["result"], bare["result"]);
  EXPECT_NE(util::read_text_file(bare_out / "bare.urdf").find("sensor name=\"imu_arm\""), std::string::npos);

  // The bulk route has no catch-all: a failure that is no refusal is the
  // framework's 500.
  ReviewTools tools = default_review_tools();
  tools.bulk_edit = [](review::ReviewDocument&, const std::string&, const std::optional<std::string>&) -> int {
    throw std::runtime_error("disk full");
  };
  live_->store().set_review_tools(tools);
  util::write_text_file(bare_out / "bare.review.json", review_document("bare"));
  EXPECT_EQ(send("POST", job_url(bare, "/bulk?operator=merge_fasteners")).status, 500);
}

// Without the solver the refusal comes after the job's lookup and its URDF,
// before the target's own check and the solve.
TEST_F(EditRoutes, IkWithoutTheSolverIsRefusedInItsPlace) {
  AppConfig config = test_config(dir_.path() / "no-solver");
  config.ik_available = [] { return false; };
  LiveApp off(config);
  const auto finish = [&](const std::string& name) {
    const Json job = wait_job(off, json_of(post_form(off.url("/convert"), {{"file", name, kStl}}))["id"]);
    EXPECT_EQ(job["status"], "done");
    return job["id"].get<std::string>();
  };
  const std::string arm = finish("arm.stl");
  const std::string bare = finish("bare.stl");
  fs::remove(off.store().root() / bare / "out" / "bare.urdf");
  const std::string unsolved = "IK needs the 'ikpy' package on the server.";
  struct Case {
    std::string label, job, body;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"unknown job", "0123456789ab", R"({"target": [0.1, 0.2]})", 404, "Unknown job id."},
      {"no URDF", bare, R"({"target": [0.1, 0.2]})", 409, "Job has no exported URDF."},
      {"short target", arm, R"({"target": [0.1, 0.2]})", 501, unsolved},
      {"a target to solve", arm, R"({"target": [0.3, 0.0, 0.5]})", 501, unsolved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto answer = post_json(off.url("/jobs/" + c.job + "/ik"), c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(json_of(answer)["detail"], c.detail);
  }
  EXPECT_EQ(post_json(off.url("/jobs/" + arm + "/ik"), R"({"target": "up"})").status, 422);
}

// A job still running: the five event-loop edits answer 409, the bulk
// operator and the turn 400, all with the readiness text (the turn's before
// its axis); the analysis routes each with their own text.
TEST_F(EditRoutes, ARunningJobIsRefusedByEveryRoute) {
  service::testing::Gate gate;
  AppConfig config = test_config(dir_.path() / "held");
  config.executor = gate.executor();
  LiveApp held(config);
  const auto submitted = post_form(held.url("/convert"), {{"file", "arm.stl", kStl}});
  ASSERT_EQ(submitted.status, 202) << submitted.body;
  const std::string id = json_of(submitted)["id"];
  ASSERT_TRUE(gate.wait_started(1));
  const std::string refusal = "job " + id + " is not in a completed state (running)";
  struct Case {
    std::string method, route, body;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"POST", "/motion", R"({"captures": [{"child": "arm"}]})", 409, refusal},
      {"POST", "/motion/trajectory", R"({"captures": [{"child": "arm"}]})", 409, refusal},
      {"POST", "/joints/set", R"({"child": "arm"})", 409, refusal},
      {"POST", "/sensors/add", R"({"link": "arm", "type": "imu"})", 409, refusal},
      {"POST", "/bulk?operator=rotate", "", 400, refusal},
      {"POST", "/reorient?axis=w", "", 400, refusal},
      {"GET", "/queue", "", 409, refusal},
      {"GET", "/wizard", "", 409, refusal},
      {"GET", "/simulate", "", 409, "job " + id + " has no exported URDF"},
      {"POST", "/ik", R"({"target": [0.1, 0.2]})", 409, "Job has no exported URDF."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const auto answer = send(c.method, held.url("/jobs/" + id + c.route),
                             c.body.empty() ? std::nullopt : std::optional<std::string>(c.body),
                             {{"Content-Type", "application/json"}});
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(json_of(answer)["detail"], c.detail);
  }
  const auto applied = post_form(held.url("/jobs/" + id + "/apply"), {{"file", "r.json", review_document("arm")}});
  EXPECT_EQ(applied.status, 409);
  EXPECT_EQ(json_of(applied)["detail"], refusal);
  gate.open(1);
  EXPECT_EQ(wait_job(held, id)["status"], "done");
}

// One request nested 100,000 deep (200 KB) used to overflow the service's
// stack and end every conversion with it. Each JSON route, each JSON form
// field and a top-level array are refused in a 400 that names the limit;
// the service goes on answering and the job is left as it was.
TEST_F(EditRoutes, BodiesNestedPastTheCapAreRefusedAndTheServiceLives) {
  const Json arm = finished("arm.stl");
  const std::string id = arm["id"];
  util::write_text_file(*live_->store().artifact_path(id, "review"), review_document("arm"));
  const std::string before = send("GET", job_url(arm, "")).body;
  const std::size_t calls_before = calls_->calls().size();
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string body = "The JSON body nests deeper than 100 levels.";
  for (const char* route : {"/segment-apply", "/paint-apply", "/motion", "/joints/set", "/sensors/add",
                            "/motion/trajectory", "/ik"}) {
    for (const std::string& text : {deep, R"({"captures": )" + deep + "}", R"({"child": "arm", "axis": )" + deep + "}"}) {
      SCOPED_TRACE(std::string(route) + " " + text.substr(0, 16));
      const auto answer = post_json(job_url(arm, route), text);
      EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 300);
      EXPECT_EQ(json_of(answer)["detail"], body);
    }
  }
  const FormFile mesh{"file", "shell.stl", kStl};
  for (const char* field : {"planes", "labels"}) {
    SCOPED_TRACE(field);
    std::vector<FormFile> parts = {mesh, {field, std::nullopt, deep}};
    if (std::string(field) == "labels") parts.insert(parts.begin() + 1, {"planes", std::nullopt, "[{}]"});
    const auto answer = post_form(live_->url("/paint"), parts);
    EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 300);
    EXPECT_EQ(json_of(answer)["detail"], "The form field '" + std::string(field) + "' nests deeper than 100 levels.");
  }
  // A review document that deep is the document reader's refusal.
  const auto applied = post_form(job_url(arm, "/apply"), {{"file", "r.json", "{\"joints\": " + deep + "}"}});
  EXPECT_EQ(applied.status, 409) << applied.body.substr(0, 300);
  EXPECT_NE(json_of(applied)["detail"].get<std::string>().find("nested deeper than 100 levels"), std::string::npos);
  EXPECT_EQ(send("GET", live_->url("/health")).status, 200);
  EXPECT_EQ(send("GET", job_url(arm, "")).body, before);
  EXPECT_EQ(calls_->calls().size(), calls_before);
}

// A number past a double's range reads as an infinity, as Python reads it;
// no edit can use one: 422 naming the field where a body holds it (a 500
// before), the route's own refusal for a query's.
TEST_F(EditRoutes, NumbersThatOverflowAreRefusedNamingTheField) {
  const Json arm = finished("arm.stl");
  util::write_text_file(*live_->store().artifact_path(arm["id"].get<std::string>(), "review"), review_document("arm"));
  const auto turned = send("POST", job_url(arm, "/reorient?axis=z&degrees=1e999"));
  EXPECT_EQ(turned.status, 400) << turned.body;
  EXPECT_EQ(json_of(turned)["detail"], "degrees must be a finite number");
  const auto captured = post_json(job_url(arm, "/motion"), R"({"captures": [{"child": "arm", "limits": [0, 1e999]}]})");
  EXPECT_EQ(captured.status, 422) << captured.body;
  EXPECT_EQ(json_of(captured)["detail"][0]["type"], "finite_number");
  EXPECT_EQ(json_of(captured)["detail"][0]["loc"], Json::array({"body", "captures", 0, "limits", 1}));
  const auto nan = post_json(job_url(arm, "/ik"), R"({"target": [NaN, 0, 0]})");
  EXPECT_EQ(nan.status, 422) << nan.body;
  EXPECT_EQ(json_of(nan)["detail"][0]["loc"], Json::array({"body", "target", 0}));
}

// Edits queued on one busy job used to hold one connection thread each, so
// forty of them starved every other request (/health took 18.7 s). An edit
// of a job another edit holds is answered at once: 409 "busy" with
// Retry-After, while the first edit is still under way.
TEST(EditRoutesBusy, EditsOfABusyJobAreAnsweredAtOnceAndTheServiceStaysQuick) {
  test_support::TempDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, release = false;
  AppConfig config = test_config(dir.path() / "jobs");
  config.executor = [&](const ConversionCall& call, double) {
    if (call.entry == "apply_review") {
      std::unique_lock lock(mutex);
      inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    return stand_in(call);
  };
  LiveApp live(config);
  const auto submitted = post_form(live.url("/convert"), {{"file", "arm.stl", kStl}});
  ASSERT_EQ(submitted.status, 202) << submitted.body;
  const std::string id = json_of(submitted)["id"];
  ASSERT_EQ(wait_job(live, id)["status"], "done");
  util::write_text_file(*live.store().artifact_path(id, "review"), review_document("arm"));
  const std::string motion = live.url("/jobs/" + id + "/motion");
  const std::string capture = R"({"captures": [{"child": "arm"}]})";
  const auto edit = [&] { return send("POST", motion, capture, {{"Content-Type", "application/json"}}); };
  std::thread first(edit);
  bool held = false;
  {
    std::unique_lock lock(mutex);
    held = changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside; });
  }
  EXPECT_TRUE(held) << "the first edit never reached its re-export";
  // Forty edits of the same job, more than the server's 32 connection threads.
  std::vector<util::HttpResponse> answers(40);
  std::vector<std::thread> edits;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    edits.emplace_back([&, i] { answers[i] = edit(); });
  }
  // Each answer of /health and of a poll, timed alone while the edits arrive.
  std::vector<double> seconds;
  for (int i = 0; i < 10; ++i) {
    for (const std::string& url : {live.url("/health"), live.url("/jobs/" + id)}) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(send("GET", url).status, 200) << url;
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(seconds.begin(), seconds.end());
  const double slowest = seconds.back(), median = seconds[seconds.size() / 2];
  for (std::thread& edit : edits) edit.join();
  {
    // Every queued edit was answered while the first still held the job.
    std::lock_guard lock(mutex);
    EXPECT_FALSE(release);
    release = true;
  }
  changed.notify_all();
  first.join();
  for (const util::HttpResponse& answer : answers) {
    EXPECT_EQ(answer.status, 409) << answer.body;
    EXPECT_EQ(json_of(answer)["detail"], "job " + id + " is busy with another edit; retry shortly");
    EXPECT_EQ(answer.header("Retry-After"), std::optional<std::string>("2"));
  }
  ::testing::Test::RecordProperty("slowest_health_or_poll_ms", static_cast<int>(slowest * 1000));
  ::testing::Test::RecordProperty("median_health_or_poll_ms", static_cast<int>(median * 1000));
  // The typical answer is quick even while forty edits arrive; the slowest
  // is allowed a busy machine's hiccup. It was 18.7 s with the edits waiting.
  EXPECT_LT(median, 0.1);
  EXPECT_LT(slowest, 5.0);
}

}  // namespace
}  // namespace vantorel::service::http
