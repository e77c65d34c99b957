// The service's Onshape jobs end to end: a shared robot at rest served as an
// Onshape document by the loopback HTTPS Onshape, POST "/convert/onshape"
// with the document's cad.onshape.com address, the job store and the real
// conversion entry points (the Onshape loader trusting the fake's
// certificate; address and keys from the environment, as in service). The
// job must finish with the robot's own joints, an edited review document
// must re-export by fetching the document again (the job keeps no input),
// and without keys the job must end with the door's own error. No key may
// reach a job file, an answer or the log.

#include <gtest/gtest.h>

#include <urdf_parser/urdf_parser.h>

#include "test_support/onshape_robot.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/benchmark/samples.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/service/http/app_fixture_test.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

// The store's conversions on the test's threads, over the real stages but
// for a client that trusts the fake's certificate.
ConversionExecutor trusting_executor(const test_support::FakeOnshape& fake) {
  pipeline::Stages stages = pipeline::default_stages();
  stages.load_onshape_assembly = pipeline::onshape_loader([pem = fake.trust_pem()] {
    return std::make_unique<ingest::onshape_api::Client>(
        ingest::onshape_api::ClientOptions{.transport = {.trust_pem = pem}});
  });
  return in_thread_executor(default_entry_points(stages));
}

// Every joint of the URDF text by its child link.
std::map<std::string, urdf::JointConstSharedPtr> joints_by_child(const std::string& text) {
  std::map<std::string, urdf::JointConstSharedPtr> out;
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(text);
  if (!model) return out;
  for (const auto& [name, joint] : model->joints_) out[joint->child_link_name] = joint;
  return out;
}

// Every file under `dir`, whole, for a search.
std::string all_file_text(const fs::path& dir) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) text += util::read_text_file(entry.path());
  }
  return text;
}

JobState finished(LiveApp& live, const Json& answer) {
  const JobPtr job = live.store().get(answer.at("id").get<std::string>());
  return job ? service::testing::wait_finished(*job, std::chrono::seconds(120)) : JobState{};
}

TEST(OnshapeJobs, DocumentConvertsReexportsAndNeedsKeys) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const fs::path source = data / "robots" / "panda_description/urdf/panda.urdf";
  const benchmark::Description description = benchmark::read_description(
      source, benchmark::contained_mesh_resolver(source, source.parent_path().parent_path()));
  const benchmark::RobotSample sample = benchmark::sample_from_urdf(description, "panda");
  const test_support::OnshapeRobotDocument document = test_support::onshape_robot_document(description, sample, {});
  test_support::FakeOnshape fake;
  const test_support::OnshapeEnvironment env(fake);
  test_support::serve_onshape_document(fake, document);

  service::testing::LogCapture log;
  test_support::TempDir dir;
  AppConfig config = test_config(dir.path() / "jobs");
  config.executor = trusting_executor(fake);
  LiveApp live(config);
  // The route admits Onshape's own address only; the fake answers for it
  // through ONSHAPE_API, as a deployment's own API address would.
  const std::string url = document.url("https://cad.onshape.com", true);
  const std::string post = live.url("/convert/onshape?name=arm&url=" + percent_encoded(url));
  std::string answers;

  const util::HttpResponse queued = send("POST", post);
  answers += queued.body;
  ASSERT_EQ(queued.status, 202) << queued.body;
  const JobState done = finished(live, json_of(queued));
  ASSERT_EQ(done.status, DONE) << done.error.value_or("");
  EXPECT_EQ(done.robot_name, "arm");
  EXPECT_EQ(done.filename, url);
  EXPECT_EQ(done.kind, "convert");
  EXPECT_FALSE(fs::exists(done.workdir / "input"));
  EXPECT_EQ(service::testing::wait_manifest_status(*live.store().get(done.id), DONE), DONE);
  EXPECT_EQ(util::json_loads(util::read_text_file(done.workdir / MANIFEST_NAME))["filename"], url);
  const util::HttpResponse view = send("GET", live.url("/jobs/" + done.id));
  answers += view.body;
  EXPECT_EQ(json_of(view)["filename"], url);
  EXPECT_EQ(json_of(view)["status"], "done");
  for (const auto& sent : fake.server().requests()) {
    EXPECT_TRUE(test_support::onshape_request_authorized(sent, fake.credentials())) << sent.target;
  }

  // The written description holds the robot's joints: parent, kind, limits.
  const util::HttpResponse urdf_answer = send("GET", live.url("/jobs/" + done.id + "/urdf"));
  ASSERT_EQ(urdf_answer.status, 200);
  EXPECT_EQ(test_support::urdfdom_error(urdf_answer.body), "");
  const std::vector<test_support::RestJoint> truths = test_support::rest_joints(description, sample);
  ASSERT_FALSE(truths.empty());
  // One joint more when the robot stands welded to the world.
  const bool welded = urdf_answer.body.find("<link name=\"world\"") != std::string::npos;
  EXPECT_EQ((*done.result)["num_joints"], truths.size() + (welded ? 1 : 0));
  const auto written = joints_by_child(urdf_answer.body);
  const std::map<std::string, int> kinds = {{"revolute", urdf::Joint::REVOLUTE},
                                            {"continuous", urdf::Joint::CONTINUOUS},
                                            {"prismatic", urdf::Joint::PRISMATIC},
                                            {"fixed", urdf::Joint::FIXED}};
  std::optional<std::string> edited;  // a limited joint's child, edited below
  for (const test_support::RestJoint& truth : truths) {
    SCOPED_TRACE(truth.child);
    ASSERT_TRUE(written.count(truth.child));
    const urdf::JointConstSharedPtr& joint = written.at(truth.child);
    EXPECT_EQ(joint->parent_link_name, truth.parent);
    EXPECT_EQ(joint->type, kinds.at(truth.kind));
    if (truth.limits && truth.kind != "fixed") {
      ASSERT_TRUE(joint->limits);
      EXPECT_EQ(joint->limits->lower, truth.limits->first);
      EXPECT_EQ(joint->limits->upper, truth.limits->second);
      if (!edited && truth.kind == "revolute") edited = truth.child;
    }
  }
  ASSERT_TRUE(edited);

  // An edited review document re-exports from the document itself, fetched
  // again (only the live workspace's answers; the rest is cached).
  Json review = util::json_loads(send("GET", live.url("/jobs/" + done.id + "/review")).body);
  for (Json& row : review["joints"]) {
    if (row["child"] == *edited) row["limits"] = Json::array({-0.5, 0.25});
  }
  const std::size_t before = fake.server().requests().size();
  const util::HttpResponse applied =
      post_form(live.url("/jobs/" + done.id + "/apply"), {{"file", "arm.review.json", review.dump()}});
  answers += applied.body;
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_GT(fake.server().requests().size(), before);
  EXPECT_EQ(json_of(applied)["result"]["corrections_applied"], 1);
  const auto reexported = joints_by_child(send("GET", live.url("/jobs/" + done.id + "/urdf")).body);
  ASSERT_TRUE(reexported.count(*edited) && reexported.at(*edited)->limits);
  EXPECT_EQ(reexported.at(*edited)->limits->lower, -0.5);
  EXPECT_EQ(reexported.at(*edited)->limits->upper, 0.25);
  EXPECT_EQ(reexported.size(), written.size());

  // Without keys the same document fails with the door's own error, kind
  // and text, before any request.
  const std::size_t requests = fake.server().requests().size();
  {
    const test_support::ScopedEnv no_access("ONSHAPE_ACCESS_KEY", std::nullopt);
    const test_support::ScopedEnv no_secret("ONSHAPE_SECRET_KEY", std::nullopt);
    const util::HttpResponse refused = send("POST", post);
    answers += refused.body;
    ASSERT_EQ(refused.status, 202);
    const JobState failed = finished(live, json_of(refused));
    service::testing::expect_onshape_keys_missing(failed);
    EXPECT_FALSE(fs::exists(failed.workdir / "out"));
    const Json failed_view = json_of(send("GET", live.url("/jobs/" + failed.id)));
    EXPECT_EQ(failed_view["error"], failed.error);
    EXPECT_EQ(failed_view["error_code"], "credentials_missing");
  }
  EXPECT_EQ(fake.server().requests().size(), requests);

  const std::string stored = all_file_text(dir.path() / "jobs");
  std::string logged;
  for (const auto& entry : log.entries()) logged += entry.message + entry.detail;
  EXPECT_NE(logged.find("CredentialsMissingError"), std::string::npos);  // the failed job's trace
  for (const std::string& key : {fake.credentials().access_key, fake.credentials().secret_key}) {
    EXPECT_EQ(stored.find(key), std::string::npos) << key;
    EXPECT_EQ(answers.find(key), std::string::npos) << key;
    EXPECT_EQ(logged.find(key), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace vantorel::service::http
