// Cloud mode on a stand-in hosted-cloud layer: the wiring (routes first,
// the token secret, the data-loss warnings), the health answer's database
// kind, the feedback route's rules and the Onshape route's refusal.

#include "vantorel/service/http/cloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "vantorel/review/document.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/http/app_fixture_test.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

// An empty store is enough, as the service only passes it back to cloud_routes.
struct FakeStore : CloudStore {};

// Answers with its own path, so a test can tell from the response which of the layer's routes was
// reached.
Route fixed_route(std::string path) {
  return Route{"GET", path, 200, "fixed", "", {}, BodyKind::None,
               [](RouteCall& call) { return json_answer(Json{{"route", call.route.path}}); }};
}

// An in-memory database that counts create_all calls and keeps each feedback record for
// inspection. Its URL is only text: nothing connects to it, but it decides the SQLite warning and
// the kind shown by the health route.
class FakeDatabase final : public CloudDatabase {
 public:
  explicit FakeDatabase(std::string url) : url_(std::move(url)) {}
  void create_all() override { ++created; }
  std::string url() const override { return url_; }
  std::optional<CloudUser> get_user(const std::string& id) override {
    // The one known user. Any other id, such as the "u404" of the orphan token, is a verified
    // claim without an account.
    if (id == "u1") return CloudUser{"u1", "org1", "ada@example.org"};
    return std::nullopt;
  }
  void add_feedback(const FeedbackRecord& record) override {
    // Guards the list in case requests are handled on several threads.
    std::lock_guard lock(mutex);
    feedback.push_back(record);
  }
  std::string get_or_create_setting(const std::string& name, const std::function<std::string()>& factory) override {
    // Throws before the factory runs, so nothing is stored and wire_cloud never reaches
    // configure_secret.
    if (setting_fails) throw std::runtime_error("settings table locked");
    if (!settings.contains(name)) settings[name] = factory();
    return settings[name];
  }
  int created = 0;
  bool setting_fails = false;
  std::map<std::string, std::string> settings;
  std::mutex mutex;
  std::vector<FeedbackRecord> feedback;

 private:
  std::string url_;
};

// A scripted provider that records what the service hands it. The tests keep a shared pointer to
// the same object the application uses, so they can set its switches before start-up and read its
// records after a request.
class FakeLayer final : public CloudLayer {
 public:
  explicit FakeLayer(std::string url) : db(std::make_shared<FakeDatabase>(std::move(url))) {}
  std::shared_ptr<CloudStore> make_store() override { return std::make_shared<FakeStore>(); }
  std::vector<Route> cloud_routes(const std::shared_ptr<CloudStore>&) override { return {fixed_route("/cloud/jobs")}; }
  // Returns the same database each time, so what the routes write shows up in the public db
  // member.
  std::shared_ptr<CloudDatabase> open_database() override { return db; }
  std::vector<Route> accounts_routes(const std::shared_ptr<CloudDatabase>&) override {
    return {fixed_route("/accounts/me")};
  }
  std::vector<Route> admin_routes(const std::shared_ptr<CloudDatabase>&) override {
    return {fixed_route("/admin/stats")};
  }
  void configure_secret(const std::string& value) override { secret = value; }
  bool secret_is_ephemeral() override { return ephemeral; }
  // Covers three outcomes: "good" verifies and has a user, "orphan" verifies but its user does not
  // exist, and any other token does not verify.
  std::optional<Json> decode_token(const std::string& token) override {
    if (token == "good") return Json{{"sub", "u1"}};
    if (token == "orphan") return Json{{"sub", "u404"}};
    return std::nullopt;
  }
  void record(CloudDatabase&, const std::string& kind, const Json& payload, const std::optional<std::string>& job_id,
              const CloudIdentity& who) override {
    std::lock_guard lock(mutex);
    // Absent ids are stored as JSON null, which lets a test compare a whole event with one
    // literal.
    events.push_back(Json{{"kind", kind}, {"payload", payload}, {"job_id", job_id ? Json(*job_id) : Json()},
                          {"user_id", who.user_id ? Json(*who.user_id) : Json()}});
  }
  Json feedback_to_corrections(const Json& bad_joints) override {
    Json corrections = Json::array();
    // Makes one correction per joint, so ["j1", "j2"] becomes two objects and the answer reports
    // 2.
    for (const Json& joint : bad_joints) corrections.push_back(Json{{"child", joint}});
    return corrections;
  }
  int record_corrections(CloudDatabase&, const Json& corrections, const std::optional<std::string>& job_id,
                         const Json& robot_name, const CloudIdentity& who,
                         const std::optional<std::string>& source_input) override {
    const auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(); };
    std::lock_guard lock(mutex);
    captured.push_back(Json{{"corrections", corrections}, {"robot_name", robot_name}, {"job_id", text(job_id)},
                            {"source_input", text(source_input)}, {"user_id", text(who.user_id)},
                            {"org_id", text(who.org_id)}, {"device_id", text(who.device_id)}});
    // The returned count is what the feedback answer shows as captured_joints.
    return static_cast<int>(corrections.size());
  }

  std::shared_ptr<FakeDatabase> db;
  std::string secret;
  bool ephemeral = false;
  std::mutex mutex;
  std::vector<Json> events, captured;
};

// Turns on cloud mode with the given layer. Wiring happens while LiveApp is constructed, so
// switches such as ephemeral and setting_fails must be set before that.
AppConfig cloud_config(const fs::path& root, const std::shared_ptr<FakeLayer>& layer) {
  AppConfig config = test_config(root);
  config.cloud = true;
  config.cloud_layer = layer;
  return config;
}

// The "sqlite" URL and the ephemeral switch each trigger one warning, so this single start-up
// exercises both.
TEST(CloudMode, WiringAddsTheLayerFirstAndWarnsAboutLosingData) {
  test_support::TempDir dir;
  service::testing::LogCapture log;
  auto layer = std::make_shared<FakeLayer>("sqlite:///tmp/cloud.db");
  layer->ephemeral = true;
  LiveApp live(cloud_config(dir.path() / "jobs", layer));
  std::vector<std::string> paths;
  for (const Route& route : live.app().routes().routes()) paths.push_back(route.path);
  // The layer's three routes and the feedback route come in the order wire_cloud adds them. Having
  // "/health" fifth shows that the wiring runs before the service adds its own routes.
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 5),
            (std::vector<std::string>{"/cloud/jobs", "/accounts/me", "/admin/stats", "/cloud/feedback", "/health"}));
  EXPECT_EQ(layer->db->created, 1);
  // 48 random bytes at four characters for every three make 64.
  EXPECT_EQ(layer->secret.size(), 64u);
  EXPECT_EQ(layer->secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The layer must sign with the stored value itself; a different one would not match what the
  // next start reads back.
  EXPECT_EQ(layer->db->settings.at("jwt_secret"), layer->secret);
  EXPECT_NE(new_token_secret(), new_token_secret());
  ASSERT_TRUE(live.app().cloud());
  EXPECT_TRUE(live.app().cloud()->db_ephemeral);
  const auto entries = log.entries();
  // Exactly two entries, in the order of the checks: the secret is looked at before the database
  // URL.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].message.starts_with("JWT secret is EPHEMERAL")) << entries[0].message;
  EXPECT_EQ(entries[1].message,
            "CLOUD MODE on EPHEMERAL SQLite (sqlite:///tmp/cloud.db): accounts/jobs will NOT survive a "
            "restart/redeploy. Set DATABASE_URL to a managed Postgres in prod.");
  const Json health = json_of(send("GET", live.url("/health")));
  EXPECT_EQ(health["cloud"], true);
  EXPECT_EQ(health["db"], "sqlite");
  EXPECT_EQ(health["db_ephemeral"], true);
  // Goes through the running server, so the layer's route is shown to be served and not just
  // listed.
  EXPECT_EQ(json_of(send("GET", live.url("/admin/stats")))["route"], "/admin/stats");
}

TEST(CloudMode, DatabaseKindsAndASecretThatCannotBeStored) {
  test_support::TempDir dir;
  struct Case {
    std::string url;
    std::string kind;
  };
  // The second case has a mysql scheme but "postgres" in its user name, and it still counts as
  // "postgres". Only the third, without that word, is "other".
  for (const Case& c : std::vector<Case>{{"postgresql://db.internal/vantorel", "postgres"},
                                         {"mysql://postgres_user@db/x", "postgres"},
                                         {"mysql://db/x", "other"}}) {
    SCOPED_TRACE(c.url);
    service::testing::LogCapture log;
    auto layer = std::make_shared<FakeLayer>(c.url);
    // Makes the secret lookup throw during wiring. The application must start all the same.
    layer->db->setting_fails = true;
    LiveApp live(cloud_config(dir.path() / "jobs", layer));
    // No warning is expected: the layer's ephemeral flag is still false and none of the URLs
    // starts with "sqlite". The swallowed failure logs nothing either.
    EXPECT_TRUE(log.entries().empty());
    // Empty because the exception left wire_cloud's try block before the secret was handed over.
    EXPECT_TRUE(layer->secret.empty());
    const Json health = json_of(send("GET", live.url("/health")));
    EXPECT_EQ(health["db"], c.kind);
    EXPECT_EQ(health["db_ephemeral"], false);
    // The health answer may name the kind of database but must not leak its host.
    EXPECT_EQ(health.dump().find("db.internal"), std::string::npos);
  }
}

// In cloud mode the request is refused with 403 before a job folder is created, so a refused call
// leaves nothing on disk.
TEST(CloudMode, OnshapeDocumentsAreNotFetchedForCallers) {
  test_support::TempDir dir;
  LiveApp live(cloud_config(dir.path() / "jobs", std::make_shared<FakeLayer>("postgresql://db/x")));
  const auto refused =
      send("POST", live.url("/convert/onshape?url=" + percent_encoded("https://cad.onshape.com/documents/a")));
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(job_folders(dir.path() / "jobs").empty());
}

TEST(CloudMode, RatingsAreNormalised) {
  struct Case {
    Json rating;
    std::optional<int> stored;
  };
  // Whole numbers are clamped, so 0 and -3 give 1 and 9 gives 5, while 3.7 is truncated to 3 and
  // not rounded to 4. False counts as 0 and therefore also ends at 1. Text must hold an integer: "
  // 4 " passes with its blanks, "4.0" does not.
  const std::vector<Case> cases = {{4, 4},        {0, 1},         {-3, 1},       {9, 5},          {3.7, 3},
                                   {true, 1},     {false, 1},     {" 4 ", 4},    {"-2", 1},       {"4.0", std::nullopt},
                                   {"four", std::nullopt},        {Json::array({4}), std::nullopt}, {nullptr, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rating.dump());
    EXPECT_EQ(normalise_rating(c.rating), c.stored);
  }
}

// Starts a fresh application and layer for each test, so the recorded lists begin empty. The URL
// is not SQLite and the secret is not ephemeral, which keeps the warnings out of these tests.
class Feedback : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = std::make_shared<FakeLayer>("postgresql://db/x");
    live_ = std::make_unique<LiveApp>(cloud_config(dir_.path() / "jobs", layer_));
  }
  // Takes the headers by value so it can append the content type without changing the caller's
  // list.
  util::HttpResponse post(const std::string& body, std::vector<util::HttpHeader> headers = {}) {
    headers.push_back({"Content-Type", "application/json"});
    return send("POST", live_->url("/cloud/feedback"), body, std::move(headers));
  }
  test_support::TempDir dir_;
  std::shared_ptr<FakeLayer> layer_;
  // Declared last and therefore destroyed first: the application is gone before the layer pointer
  // and the temporary folder it works in.
  std::unique_ptr<LiveApp> live_;
};

TEST_F(Feedback, StoresTheNoteAndTheEventAndAnswers201) {
  // A rating alone is enough. The numeric job id and the empty device header are both accepted but
  // must be stored as absent.
  const auto answer = post(R"({"rating": 4, "job_id": 42})", {{"X-Device-Id", ""}});
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(json_of(answer), Json::parse(R"({"status": "received", "captured_joints": 0})"));
  ASSERT_EQ(layer_->db->feedback.size(), 1u);
  const FeedbackRecord& stored = layer_->db->feedback[0];
  EXPECT_EQ(stored.rating, 4);
  EXPECT_EQ(stored.message, "");
  // With no token there is no user, organisation or email; the other two were dropped as unusable
  // input.
  EXPECT_FALSE(stored.user_id || stored.org_id || stored.device_id || stored.job_id || stored.email);
  ASSERT_EQ(layer_->events.size(), 1u);
  EXPECT_EQ(layer_->events[0], Json::parse(R"({"kind": "feedback", "payload": {"rating": 4, "message": ""},
    "job_id": null, "user_id": null})"));

  std::string long_note;
  // Builds 5000 two-byte characters, 10,000 bytes, so a limit counted in bytes would give a
  // different result from one counted in code points.
  for (int i = 0; i < 5000; ++i) long_note += "\u00e9";
  // The blanks around the note are stripped before it is cut, so they use up none of the 4000
  // characters. The null rating is allowed because there is a note.
  EXPECT_EQ(post(Json{{"rating", nullptr}, {"message", "  " + long_note + " "}, {"job_id", "abc"}}.dump(),
                 {{"X-Device-Id", "dev-1"}})
                .status,
            201);
  const FeedbackRecord& noted = layer_->db->feedback.back();
  EXPECT_FALSE(noted.rating);
  EXPECT_EQ(noted.message, long_note.substr(0, 8000));  // 4000 two-byte characters
  EXPECT_EQ(noted.device_id, "dev-1");
  EXPECT_EQ(noted.job_id, "abc");
}

TEST_F(Feedback, RefusalsLeaveNothingStored) {
  struct Case {
    std::string body;
    std::string first_type_or_detail;
  };
  // The first three bodies are refused by the feedback handler itself, with a plain text detail.
  // The third has a valid rating, which shows that a wrong message kind is refused even then. The
  // last three fail while the body is read.
  for (const Case& c : std::vector<Case>{{R"({"message": "   "})", "Add a rating or a short note."},
                                         {"{}", "Add a rating or a short note."},
                                         {R"({"rating": 3, "message": 5})", "'message' must be text."},
                                         {"", "missing"},
                                         {"{not json", "json_invalid"},
                                         {"[1, 2]", "dict_type"}}) {
    SCOPED_TRACE(c.body);
    const auto answer = post(c.body);
    EXPECT_EQ(answer.status, 422);
    const Json detail = json_of(answer)["detail"];
    // The handler's own refusals carry a string, body errors a list whose first entry names the
    // type, so both shapes are reduced to one text to compare.
    EXPECT_EQ(detail.is_string() ? detail : detail[0]["type"], c.first_type_or_detail);
  }
  EXPECT_TRUE(layer_->db->feedback.empty());
  EXPECT_TRUE(layer_->events.empty());
}

// The feedback route reads its body through the same bounded reader as the
// edit routes: a body nested 100,000 deep is refused, nothing is stored,
// and the service goes on answering.
TEST_F(Feedback, ABodyNestedPastTheCapIsRefusedAndTheServiceLives) {
  // 100,000 opening and as many closing brackets: well-formed JSON whose only problem is its
  // depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The second body hides the nesting inside an otherwise valid message, so the limit has to hold
  // below the top level too.
  for (const std::string& body : {deep, R"({"rating": 4, "message": )" + deep + "}"}) {
    SCOPED_TRACE(body.substr(0, 16));
    const auto answer = post(body);
    // Excessive depth answers 400, unlike the 422 of a malformed or incomplete body. The answer
    // text is shortened to keep a failure readable.
    EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 300);
    EXPECT_EQ(json_of(answer)["detail"], "The JSON body nests deeper than 100 levels.");
  }
  EXPECT_TRUE(layer_->db->feedback.empty());
  EXPECT_TRUE(layer_->events.empty());
  // A parser that overflowed its stack would have taken the process down, so a normal answer here
  // shows that it survived.
  EXPECT_EQ(send("GET", live_->url("/health")).status, 200);
}

TEST_F(Feedback, BearerTokensNameTheSenderAndFlaggedJointsAreCaptured) {
  struct Case {
    std::string authorization;
    bool signed_in;
  };
  // "bEaReR   good  " passes because the scheme ignores case and the rest is stripped to "good".
  // "Token good" has the wrong scheme and "Bearer" has no token. "forged" does not verify, while
  // "orphan" verifies but finds no user.
  for (const Case& c : std::vector<Case>{{"Bearer good", true},
                                         {"bEaReR   good  ", true},
                                         {"Token good", false},
                                         {"Bearer", false},
                                         {"Bearer forged", false},
                                         {"Bearer orphan", false}}) {
    SCOPED_TRACE(c.authorization);
    // All six cases expect 201: a bad token costs the sender the identity, not the feedback.
    ASSERT_EQ(post(R"({"rating": 5})", {{"Authorization", c.authorization}}).status, 201);
    const FeedbackRecord& stored = layer_->db->feedback.back();
    EXPECT_EQ(stored.user_id.has_value(), c.signed_in);
    if (c.signed_in) {
      EXPECT_EQ(stored.org_id, "org1");
      EXPECT_EQ(stored.email, "ada@example.org");
    }
  }
  // A string, an object and an empty list must each be ignored without an error.
  for (const char* not_a_list : {R"("j1")", R"({"j": 1})", "[]"}) {
    const auto answer = post(std::string(R"({"rating": 2, "bad_joints": )") + not_a_list + "}");
    EXPECT_EQ(json_of(answer)["captured_joints"], 0);
  }
  // The layer must not be called at all in those cases, not merely called with an empty list.
  EXPECT_TRUE(layer_->captured.empty());
  const auto captured = post(R"({"rating": 2, "bad_joints": ["j1", "j2"], "robot_name": ["any", "value"]})");
  EXPECT_EQ(json_of(captured)["captured_joints"], 2);
  ASSERT_EQ(layer_->captured.size(), 1u);
  // The robot name is passed on as whatever JSON the client sent, here a list.
  EXPECT_EQ(layer_->captured[0]["robot_name"], Json::array({"any", "value"}));
}

}  // namespace
}  // namespace vantorel::service::http

namespace vantorel::service::http {
namespace {

using namespace testing;

// The stand-in review apply: "broken..." sources fail, the rest report one
// correction, logged by this apply when `logs_anew`, else by an earlier
// one; like the real one it leaves the review document as it is.
Json apply_or_convert(const ConversionCall& call, bool logs_anew) {
  // Other entries, such as the first conversion of an upload, go straight to the script, so
  // "broken" sources fail only when a review is applied.
  if (call.entry != "apply_review") return scripted_conversion(call);
  const std::string source = call.kwargs["source_input"];
  if (util::path_stem(source).starts_with("broken")) {
    throw security::IsolatedCallError("isolated call failed: SourceNotFoundError: gone", "SourceNotFoundError: gone\n");
  }
  // The first argument is the path of the review document. Its text is read before the conversion
  // and written back afterwards, so whatever the script writes there does not last.
  const fs::path review = call.args[0].get<std::string>();
  const std::string document = util::read_text_file(review);
  // Runs a plain conversion of the source with the two remaining arguments of the apply call, so
  // the job gets normal output files.
  const Json result = scripted_conversion(ConversionCall{"convert", Json::array({source, call.args[1], call.args[2]})});
  util::write_text_file(review, document);
  const Json corrections = Json::array({{{"child", "arm"}}});
  // "corrections" is filled either way and only "logged" varies, so the test can tell which of the
  // two decides a capture.
  return Json{{"result", result},
              {"num_joints_changed", 1},
              {"corrections", corrections},
              {"logged", logs_anew ? corrections : Json::array()}};
}

// Runs edits on two uploaded jobs, one whose applies succeed and one whose applies fail, and
// compares the number of captures after each step.
TEST(CloudMode, CorrectionsAreCapturedOnlyAfterASuccessfulCapturingEdit) {
  test_support::TempDir dir;
  auto layer = std::make_shared<FakeLayer>("postgresql://db");
  AppConfig config = cloud_config(dir.path() / "jobs", layer);
  // Atomic because the executor may read it on another thread while the test changes it. Declared
  // before the application, it also outlives the executor that refers to it.
  std::atomic<bool> logs_anew = true;
  config.executor = [&](const ConversionCall& call, double) { return apply_or_convert(call, logs_anew); };
  LiveApp live(config);
  std::map<std::string, std::string> ids;
  // Both uploads convert normally. Each job then gets a review file in its output folder for the
  // later edits to work on.
  for (const std::string robot : {"arm", "broken"}) {
    const auto answer = post_form(live.url("/convert"), {{"file", robot + ".stl", "solid a\nendsolid a\n"}});
    ids[robot] = json_of(answer)["id"];
    wait_job(live, ids[robot]);
    util::write_text_file(live.store().root() / ids[robot] / "out" / (robot + ".review.json"), one_joint_review(robot));
  }
  // Sends the smallest request each route accepts: "/apply" takes a form upload, the others JSON.
  const auto edit = [&](const std::string& robot, const std::string& route) {
    const std::string url = live.url("/jobs/" + ids[robot] + route);
    if (route == "/apply") return post_form(url, {{"file", "r.json", one_joint_review(robot)}});
    const std::string body = route == "/joints/set"       ? R"({"child": "arm", "kind": "fixed"})"
                             : route.starts_with("/motion") ? R"({"captures": [{"child": "arm"}]})"
                             : route == "/sensors/add"      ? R"({"link": "arm", "type": "imu"})"
                                                            : "";
    // Routes that carry their input in the query, such as "/reorient?axis=x", are sent without a
    // body.
    return send("POST", url, body.empty() ? std::nullopt : std::optional<std::string>(body),
                {{"Content-Type", "application/json"}});
  };
  // The expected running total. It goes up by one for each capturing edit, reaches 3 after the
  // first loop and must stay there until the end.
  std::size_t captured = 0;
  for (const std::string route : {"/apply", "/motion", "/joints/set"}) {
    SCOPED_TRACE(route);
    // A failed edit is never captured; a successful one is, once.
    EXPECT_EQ(edit("broken", route).status, 400);
    // Checked before the successful edit, so a capture made by the failing one cannot be mistaken
    // for it.
    EXPECT_EQ(layer->captured.size(), captured);
    EXPECT_EQ(edit("arm", route).status, 200);
    // The increment inside the assertion demands exactly one new capture; a double capture fails
    // just like a missing one.
    ASSERT_EQ(layer->captured.size(), ++captured);
    // The job's own id, name and upload; an upload's job carries no identity.
    EXPECT_EQ(layer->captured.back(), (Json{{"corrections", Json::array({{{"child", "arm"}}})},
                                            {"robot_name", "arm"},
                                            {"job_id", ids["arm"]},
                                            {"source_input", "arm.stl"},
                                            {"user_id", nullptr},
                                            {"org_id", nullptr},
                                            {"device_id", nullptr}}));
  }
  // These re-export with corrections too (or save them, or keep the job's
  // summary with its corrections), but are not capturing edits.
  for (const std::string route :
       {"/reorient?axis=x", "/motion/trajectory", "/bulk?operator=merge_fasteners", "/sensors/add"}) {
    SCOPED_TRACE(route);
    // The stand-in's URDF has no link to mount a sensor on; a re-export
    // writes it again, so the link is written just before.
    if (route == "/sensors/add") {
      util::write_text_file(live.store().root() / ids["arm"] / "out" / "arm.urdf",
                            R"(<robot name="arm"><link name="arm"/></robot>)");
    }
    EXPECT_EQ(edit("arm", route).status, 200);
    // These edits succeed while logs_anew is still true, so it is the route and not an empty
    // "logged" list that keeps the total at 3.
    EXPECT_EQ(layer->captured.size(), captured);
  }
  // A capturing edit whose apply finds its correction logged already (an
  // earlier edit logged it, and captured it then) captures nothing.
  logs_anew = false;
  // The same three routes captured in the first loop. Only the empty "logged" list differs now, so
  // an unchanged total shows that this list decides.
  for (const std::string route : {"/apply", "/motion", "/joints/set"}) {
    SCOPED_TRACE(route + " again");
    EXPECT_EQ(edit("arm", route).status, 200);
    EXPECT_EQ(layer->captured.size(), captured);
  }
}

}  // namespace
}  // namespace vantorel::service::http
