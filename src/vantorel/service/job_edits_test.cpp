// Edits of finished jobs and segmentation jobs over stand-ins of the
// conversion worker: what reaches the worker, what a refused or failed edit
// leaves behind, the order of the checks, and that edits of one job never
// overlap.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "test_support/test_support.h"
#include "vantorel/review/document.h"
#include "vantorel/errors.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/job_fixtures_test.h"
#include "vantorel/service/turns.h"
#include "vantorel/service/user_sensors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace {

using namespace testing;

// A review document as the conversion writes it, one joint.
std::string review_text(const std::string& robot, const std::string& source, const std::string& kind = "revolute") {
  review::ReviewDocument document;
  document.robot_name = robot;
  document.source_input = source;
  review::JointReview row;
  row.parent = "base";
  row.child = "arm";
  row.kind = kind;
  row.axis = std::vector<double>{0, 0, 1};
  row.origin_xyz = {0, 0, 0};
  row.origin_rpy = {0, 0, 0};
  document.joints = {row};
  return review::document_text(document);
}

// A worker failure as it reaches the service from the worker process.
security::IsolatedCallError worker_error(const std::string& kind, const std::string& message) {
  return security::IsolatedCallError("isolated call failed: " + kind + ": " + message, kind + ": " + message + "\n");
}

// The stand-in worker: plain conversions as fake_conversion; the other
// entries by what the test sets; every call remembered.
class Worker {
 public:
  // The re-export writes the package but never the review document.
  std::function<Json(const ConversionCall&)> apply_review = [](const ConversionCall& call) {
    const fs::path review = call.args[0].get<std::string>();
    const std::string document = util::read_text_file(review);
    const Json result = fake_conversion(ConversionCall{"convert", Json::array({call.kwargs["source_input"],
                                                                               call.args[1], call.args[2]})});
    util::write_text_file(review, document);
    return Json{{"result", result}, {"num_joints_changed", 1}, {"corrections", Json::array({{{"child", "arm"}}})}};
  };
  std::function<Json(const ConversionCall&)> propose = [](const ConversionCall&) {
    return Json{{"parts", Json::array()}, {"num_parts", 1}, {"suggested_unit_scale", 1.0}, {"suggested_up_axis", "z"},
                {"is_monolith", true}, {"suggested_cut_planes", Json::array({{{"point", {0, 0, 0}}, {"normal", {0, 0, 1}}}})}};
  };
  std::function<Json(const ConversionCall&)> cut = [](const ConversionCall& call) { return fake_conversion(call); };

  ConversionExecutor executor() {
    return [this](const ConversionCall& call, double) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
      }
      if (call.entry == "apply_review") return apply_review(call);
      if (call.entry == "propose_segmentation") return propose(call);
      if (call.entry == "simulate_urdf") return Json{{"available", false}, {"urdf", call.args[0]}};
      if (call.entry == "convert_boundary_painted" || call.entry == "convert_confirmed_segmentation") return cut(call);
      return fake_conversion(call);
    };
  }
  std::vector<ConversionCall> calls(const std::string& entry) {
    std::lock_guard lock(mutex_);
    std::vector<ConversionCall> found;
    for (const ConversionCall& call : calls_) {
      if (call.entry == entry) found.push_back(call);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<ConversionCall> calls_;
};

class JobEdits : public ::testing::Test {
 protected:
  JobEdits() : store_(dir_.path() / "jobs", 2, worker_.executor()) {}

  JobPtr finished(const std::string& name = "arm.stl") {
    JobPtr job = store_.submit(name, "solid x\nendsolid x\n");
    EXPECT_EQ(wait_finished(*job).status, DONE);
    return job;
  }
  fs::path review_file(const JobPtr& job) { return job->workdir() / "out" / (*job->snapshot().robot_name + ".review.json"); }
  Json manifest(const JobPtr& job) { return util::json_loads(util::read_text_file(job->workdir() / MANIFEST_NAME)); }

  test_support::TempDir dir_;
  Worker worker_;
  JobStore store_;
};

TEST_F(JobEdits, ApplyReexportsFromTheJobsOwnInputAndName) {
  const JobPtr job = finished();
  // The document names another file and another robot: neither is used.
  store_.apply(job->id(), review_text("intruder", "/etc/passwd"));
  const auto calls = worker_.calls("apply_review");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kwargs["source_input"], (job->workdir() / "input" / "arm.stl").string());
  EXPECT_EQ(calls[0].kwargs["robot_name"], "arm");
  EXPECT_EQ(calls[0].args[0], review_file(job).string());
  EXPECT_EQ(util::read_text_file(review_file(job)), review_text("intruder", "/etc/passwd"));
  const JobState state = job->snapshot();
  EXPECT_EQ(state.status, DONE);
  EXPECT_EQ(state.result->at("corrections_applied"), 1);
  // The manifest follows the edit, so a restarted store shows the new summary.
  EXPECT_EQ(manifest(job)["result"]["corrections_applied"], 1);
}

TEST_F(JobEdits, ABrokenDocumentLeavesTheStoredOneByteForByte) {
  const JobPtr job = finished();
  const std::string before = util::read_text_file(review_file(job));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "{\"robot_name\": "},
      {"no robot name", R"({"source_input": "a.stl", "joints": []})"},
      {"not UTF-8", std::string("{\"robot_name\": \"\xff\"}")},
      {"row that does not convert", [] {
         Json doc = util::json_loads(review_text("arm", ""));
         doc["joints"][0]["axis"] = Json::array({0, 1});
         return doc.dump();
       }()},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    EXPECT_THROW(store_.apply(job->id(), text), EditRefusedError);
    EXPECT_EQ(util::read_text_file(review_file(job)), before);
  }
  EXPECT_TRUE(worker_.calls("apply_review").empty());
}

TEST_F(JobEdits, RefusalsAndFailuresOfTheReexport) {
  const JobPtr job = finished();
  const Json result_before = *job->snapshot().result;
  EXPECT_THROW(store_.apply("0123456789ab", review_text("arm", "")), UnknownJobError);
  struct Case {
    std::string kind, message;
    bool refusal;
  };
  const std::vector<Case> cases = {
      {"invalid_argument", "joint base->arm: axis must be [x, y, z]", true},
      {"SourceNotFoundError", "source CAD file 'a.stl' (from review document) not found", false},
      {"IngestFailedError", "it: did not load", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    worker_.apply_review = [&](const ConversionCall&) -> Json { throw worker_error(c.kind, c.message); };
    try {
      store_.apply(job->id(), review_text("arm", ""));
      ADD_FAILURE() << "no error";
    } catch (const EditRefusedError& refused) {
      EXPECT_TRUE(c.refusal);
      EXPECT_EQ(std::string(refused.what()), c.message);
    } catch (const EditFailedError& failed) {
      EXPECT_FALSE(c.refusal);
      EXPECT_EQ(std::string(failed.what()), c.message);
    }
    EXPECT_EQ(*job->snapshot().result, result_before);
  }
}

TEST_F(JobEdits, AnUnfinishedJobIsRefusedAtOnce) {
  Gate gate;
  JobStore store(dir_.path() / "held", 1, gate.executor());
  const JobPtr running = store.submit("a.stl", "x");
  ASSERT_TRUE(gate.wait_started(1));
  const JobPtr queued = store.submit("b.stl", "x");
  for (const JobPtr& job : {running, queued}) {
    const std::string status = job->snapshot().status;
    SCOPED_TRACE(status);
    try {
      store.apply(job->id(), review_text("a", ""));
      ADD_FAILURE() << "accepted";
    } catch (const JobNotReadyError& refused) {
      EXPECT_EQ(std::string(refused.what()), "job " + job->id() + " is not in a completed state (" + status + ")");
    }
  }
  gate.open(2);
  wait_finished(*queued);
}

TEST_F(JobEdits, EditsOfOneJobRunOneAfterAnother) {
  const JobPtr job = finished();
  const JobPtr other = finished("leg.stl");
  std::atomic<int> inside{0}, most{0};
  worker_.apply_review = [&, base = worker_.apply_review](const ConversionCall& call) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inside;
    return base(call);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { store_.apply(job->id(), review_text("arm", "", i % 2 ? "prismatic" : "fixed")); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(worker_.calls("apply_review").size(), 4u);
  // The document left is one of the uploads, whole.
  EXPECT_NO_THROW(review::parse_document(util::read_text_file(review_file(job)), "left"));
  // Different jobs do not wait for each other.
  most = 0;
  std::thread a([&] { store_.apply(job->id(), review_text("arm", "")); });
  std::thread b([&] { store_.apply(other->id(), review_text("leg", "")); });
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 2);
}

// --- Turns ------------------------------------------------------------------------

// The rotation the last re-export was given.
Json last_rotation(Worker& worker) {
  pipeline::PipelineOptions options;
  from_json(worker.calls("apply_review").back().args[2], options);
  return options.extra_rotation ? Json(*options.extra_rotation) : Json();
}

TEST_F(JobEdits, ATurnIsRefusedBeforeAnythingChanges) {
  const JobPtr job = finished();
  store_.reorient(job->id(), " Z ", 90);
  const auto rotation = job->snapshot().manual_rotation;
  ASSERT_TRUE(rotation.has_value());
  EXPECT_NEAR((*rotation)[0][1], -1.0, 1e-12);
  EXPECT_NEAR((*rotation)[1][0], 1.0, 1e-12);
  const std::vector<std::pair<std::string, double>> refused = {
      {"xy", 90}, {"", 90}, {"w", 90}, {"x", std::nan("")}, {"x", INFINITY}};
  for (const auto& [axis, degrees] : refused) {
    SCOPED_TRACE(axis);
    EXPECT_THROW(store_.reorient(job->id(), axis, degrees), EditRefusedError);
    EXPECT_EQ(job->snapshot().manual_rotation, rotation);
  }
  EXPECT_EQ(worker_.calls("apply_review").size(), 1u);
}

TEST_F(JobEdits, TurnsComposeLaterOnTheLeftAndStayOnlyWhenExported) {
  const JobPtr job = finished();
  store_.reorient(job->id(), "x", 90);
  store_.reorient(job->id(), "z", 90);
  const Eigen::Matrix3d expected = turn_matrix("z", 90) * turn_matrix("x", 90);
  const auto rows = *job->snapshot().manual_rotation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(rows[i][j], expected(i, j));
  }
  EXPECT_EQ(last_rotation(worker_), Json(rows));
  // z·x is not x·z: the order is what the test is about.
  EXPECT_GT((expected - turn_matrix("x", 90) * turn_matrix("z", 90)).norm(), 1.0);

  // A failed re-export keeps the earlier rotation and the earlier result.
  const Json result = *job->snapshot().result;
  worker_.apply_review = [](const ConversionCall&) -> Json { throw worker_error("IngestFailedError", "gone"); };
  EXPECT_THROW(store_.reorient(job->id(), "y", 90), EditFailedError);
  EXPECT_EQ(*job->snapshot().manual_rotation, rows);
  EXPECT_EQ(*job->snapshot().result, result);

  // Two half turns about one axis come back to the identity.
  const JobPtr other = finished("leg.stl");
  worker_.apply_review = Worker().apply_review;
  store_.reorient(other->id(), "y", 180);
  store_.reorient(other->id(), "y", 180);
  const auto back = *other->snapshot().manual_rotation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[i][j], i == j ? 1.0 : 0.0, 1e-12);
  }
  // No review document: refused, nothing kept.
  fs::remove(review_file(other));
  try {
    store_.reorient(other->id(), "x", 90);
    ADD_FAILURE();
  } catch (const EditRefusedError& refused) {
    EXPECT_EQ(std::string(refused.what()), "job " + other->id() + " has no review document");
  }
  EXPECT_EQ(*other->snapshot().manual_rotation, back);
}

TEST_F(JobEdits, ReSimulationReadsTheCurrentUrdf) {
  Gate gate;
  JobStore held(dir_.path() / "held", 1, gate.executor());
  const JobPtr running = held.submit("a.stl", "x");
  ASSERT_TRUE(gate.wait_started(1));
  try {
    held.simulate_current(running->id());
    ADD_FAILURE();
  } catch (const EditRefusedError& refused) {
    EXPECT_EQ(std::string(refused.what()), "job " + running->id() + " has no exported URDF");
  }
  gate.open(1);
  wait_finished(*running);
  EXPECT_THROW(store_.simulate_current("0123456789ab"), UnknownJobError);
  const JobPtr job = finished();
  const Json report = store_.simulate_current(job->id());
  EXPECT_EQ(report["urdf"], (job->workdir() / "out" / "arm.urdf").string());
}

// --- Through the review tools ---------------------------------------------------------

TEST_F(JobEdits, BulkOperatorsAreNamedExactlyAndAlwaysSave) {
  const JobPtr job = finished();
  std::vector<std::string> ran;
  ReviewTools tools;
  tools.bulk_edit = [&](review::ReviewDocument& document, const std::string& op, const std::optional<std::string>&) {
    ran.push_back(op);
    document.record_id = "saved by " + op;
    return 0;
  };
  store_.set_review_tools(tools);
  // The stand-in conversion's review file does not load: the document's
  // refusal comes before the operator's.
  EXPECT_THROW(store_.bulk_edit(job->id(), "rotate", std::nullopt), EditRefusedError);
  util::write_text_file(review_file(job), review_text("arm", ""));
  struct Case {
    std::string op;
    std::optional<std::string> source_child;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Merge_Fasteners", std::nullopt, "unknown bulk operator 'Merge_Fasteners'"},
      {" merge_fasteners", std::nullopt, "unknown bulk operator ' merge_fasteners'"},
      {"rotate", "arm", "unknown bulk operator 'rotate'"},
      {"propagate_instances", std::nullopt, "propagate_instances requires 'source_child'"},
      {"propagate_instances", "", "propagate_instances requires 'source_child'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    try {
      store_.bulk_edit(job->id(), c.op, c.source_child);
      ADD_FAILURE();
    } catch (const EditRefusedError& refused) {
      EXPECT_EQ(std::string(refused.what()), c.message);
    }
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(store_.bulk_edit(job->id(), "merge_fasteners", std::nullopt),
            (Json{{"operator", "merge_fasteners"}, {"changed", 0}}));
  EXPECT_EQ(review::load(review_file(job)).record_id, "saved by merge_fasteners");
  EXPECT_TRUE(worker_.calls("apply_review").empty());
}

// The store's own tools are the review tools: an edit, an operator, the
// queue and the wizard work on the job's document; sensors are not mounted.
TEST_F(JobEdits, TheStoresToolsAreTheReviewTools) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), review_text("arm", ""));
  store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "prismatic"}, {"axis", {1, 0, 0}}});
  const review::ReviewDocument edited = review::load(review_file(job));
  EXPECT_EQ(edited.joints.front().kind, "prismatic");
  EXPECT_EQ(edited.joints.front().source, "human:authored");
  EXPECT_THROW(store_.set_joint(job->id(), Json{{"child", "arm"}, {"axis", "up"}}), std::invalid_argument);
  EXPECT_EQ(store_.bulk_edit(job->id(), "merge_fasteners", std::nullopt)["changed"], 0);
  const Json queue = store_.review_queue(job->id());
  ASSERT_EQ(queue["ranked"].size(), 1u);
  EXPECT_EQ(queue["ranked"][0]["child"], "arm");
  // The authored row needs no step.
  EXPECT_EQ(store_.review_wizard(job->id())["n_steps"], 0);
}

TEST_F(JobEdits, AJointEditLooksTheJobUpThenTheChildThenTheTool) {
  const JobPtr job = finished();
  EXPECT_THROW(store_.set_joint("0123456789ab", Json::object()), UnknownJobError);
  for (const Json& edit : {Json::object(), Json{{"child", ""}}, Json{{"child", nullptr}}}) {
    SCOPED_TRACE(edit.dump());
    try {
      store_.set_joint(job->id(), edit);
      ADD_FAILURE();
    } catch (const EditRefusedError& refused) {
      EXPECT_EQ(std::string(refused.what()), "edit requires a 'child' link");
    }
  }
  store_.set_review_tools(ReviewTools{});
  try {
    store_.set_joint(job->id(), Json{{"child", "arm"}});
    ADD_FAILURE();
  } catch (const errors::NotAvailableError& missing) {
    EXPECT_EQ(missing.message(), "set_joint is not available in this build");
  }
  util::write_text_file(review_file(job), review_text("arm", ""));
  ReviewTools tools;
  tools.set_joint = [](review::ReviewDocument& document, const Json& edit) {
    document.joints.front().kind = edit.at("kind").get<std::string>();
  };
  store_.set_review_tools(tools);
  store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "prismatic"}});
  EXPECT_EQ(review::load(review_file(job)).joints.front().kind, "prismatic");
  EXPECT_EQ(worker_.calls("apply_review").size(), 1u);
  // A document without its robot name is a refusal, not an unknown job.
  util::write_text_file(review_file(job), R"({"joints": []})");
  EXPECT_THROW(store_.review_doc(job->id()), EditRefusedError);
}

TEST_F(JobEdits, JointEditsAndATurnOfOneJobDoNotInterleave) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), review_text("arm", ""));
  ReviewTools tools;
  tools.set_joint = [](review::ReviewDocument& document, const Json& edit) {
    document.joints.front().notes += edit.at("notes").get<std::string>();
  };
  store_.set_review_tools(tools);
  std::atomic<int> inside{0}, most{0};
  worker_.apply_review = [&, base = worker_.apply_review](const ConversionCall& call) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inside;
    return base(call);
  };
  std::thread a([&] { store_.set_joint(job->id(), Json{{"child", "arm"}, {"notes", "a"}}); });
  std::thread b([&] { store_.set_joint(job->id(), Json{{"child", "arm"}, {"notes", "b"}}); });
  std::thread turn([&] { store_.reorient(job->id(), "z", 90); });
  a.join();
  b.join();
  turn.join();
  EXPECT_EQ(most.load(), 1);
  // Both joint edits survive: neither saved over the other's document.
  const std::string notes = review::load(review_file(job)).joints.front().notes;
  EXPECT_TRUE(notes == "ab" || notes == "ba") << notes;
  EXPECT_TRUE(job->snapshot().manual_rotation.has_value());
}

// The robot's URDF as a conversion writes it; `tag` marks which run wrote it.
std::string arm_urdf(const std::string& tag = "") {
  return "<robot name=\"arm\"><link name=\"base\"/><link name=\"arm\"/>" + tag + "</robot>";
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST_F(JobEdits, ASensorRequestIsCheckedBeforeAnythingIsStored) {
  const JobPtr job = finished();
  const fs::path out = job->workdir() / "out";
  util::write_text_file(out / "arm.urdf", arm_urdf());
  EXPECT_THROW(store_.add_sensor("0123456789ab", Json{{"link", "arm"}, {"type", "imu"}}), UnknownJobError);
  struct Case {
    Json sensor;
    bool refusal;  // a refusal (409) rather than a failed request (400)
    std::string message;
  };
  const std::vector<Case> cases = {
      {Json{{"type", "radar"}}, true, "unsupported sensor type 'radar'; valid: ['lidar', 'camera', 'imu']"},
      {Json{{"type", "Lidar"}, {"link", "arm"}}, true,
       "unsupported sensor type 'Lidar'; valid: ['lidar', 'camera', 'imu']"},
      {Json{{"type", "lidar"}}, true, "a sensor must be attached to a link"},
      {Json{{"type", "lidar"}, {"link", ""}}, true, "a sensor must be attached to a link"},
      {Json{{"type", "lidar"}, {"link", "wing"}}, true, "link 'wing' is not a link of the job's URDF"},
      {Json{{"type", "lidar"}, {"link", "arm"}, {"spec", {{"samples", -1}}}}, true,
       "sensor parameter 'samples' must be a finite positive whole number, not -1"},
      {Json{{"type", "lidar"}, {"link", 5}}, false, "'link' must be text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensor.dump());
    try {
      store_.add_sensor(job->id(), c.sensor);
      ADD_FAILURE();
    } catch (const EditRefusedError& refusal) {
      EXPECT_TRUE(c.refusal);
      EXPECT_EQ(std::string(refusal.what()), c.message);
    } catch (const std::runtime_error& failure) {
      EXPECT_FALSE(c.refusal);
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
  }
  EXPECT_FALSE(fs::exists(user_sensors_path(out)));
  EXPECT_EQ(util::read_text_file(out / "arm.urdf"), arm_urdf());
  store_.set_review_tools(ReviewTools{});
  try {
    store_.add_sensor(job->id(), Json{{"link", "arm"}, {"type", "imu"}});
    ADD_FAILURE();
  } catch (const errors::NotAvailableError& missing) {
    EXPECT_EQ(missing.message(), "make_sensor is not available in this build");
  }
}

TEST_F(JobEdits, MountedSensorsSurviveAJointEditButNotOtherReexports) {
  const JobPtr job = finished();
  const fs::path out = job->workdir() / "out";
  util::write_text_file(review_file(job), review_text("arm", ""));
  util::write_text_file(out / "arm.urdf", arm_urdf());
  // A stale description of an earlier name gets the sensors too; one in a
  // sub-folder is not the job's.
  util::write_text_file(out / "old.urdf", arm_urdf());
  fs::create_directories(out / "meshes");
  util::write_text_file(out / "meshes" / "inner.urdf", arm_urdf());
  int exports = 0;
  worker_.apply_review = [&, base = worker_.apply_review](const ConversionCall& call) {
    Json reply = base(call);
    util::write_text_file(out / "arm.urdf", arm_urdf("<!-- export " + std::to_string(++exports) + " -->"));
    return reply;
  };
  store_.add_sensor(job->id(), Json{{"link", "arm"}, {"type", "lidar"}});
  const std::string mounted = util::read_text_file(out / "arm.urdf");
  EXPECT_EQ(occurrences(mounted, "sensor name=\"lidar_arm\""), 1u);
  EXPECT_EQ(util::read_text_file(out / "old.urdf"), mounted);
  EXPECT_EQ(util::read_text_file(out / "meshes" / "inner.urdf"), arm_urdf());
  EXPECT_EQ(job->snapshot().status, DONE);

  // The same name again (normalised the same): replaced in the sidecar and
  // moved to the end, while the URDF keeps the block it already has.
  store_.add_sensor(job->id(), Json{{"link", "base"}, {"type", "imu"}});
  store_.add_sensor(job->id(), Json{{"link", "arm"}, {"type", "lidar"}, {"name", "lidar arm"},
                                    {"spec", {{"samples", 720}}}});
  const Json stored = load_user_sensors(out);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["name"], "imu_base");
  EXPECT_EQ(stored[1]["name"], "lidar_arm");
  EXPECT_EQ(stored[1]["spec"]["samples"], 720);
  const std::string replaced = util::read_text_file(out / "arm.urdf");
  EXPECT_EQ(occurrences(replaced, "sensor name=\"lidar_arm\""), 1u);
  EXPECT_EQ(occurrences(replaced, "<samples>720</samples>"), 0u);

  // A joint edit rewrites the URDF and mounts every stored sensor again,
  // with the settings stored last.
  store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "prismatic"}, {"axis", {1, 0, 0}}});
  const std::string edited = util::read_text_file(out / "arm.urdf");
  EXPECT_NE(edited.find("<!-- export 1 -->"), std::string::npos);
  EXPECT_EQ(occurrences(edited, "sensor name=\"lidar_arm\""), 1u);
  EXPECT_EQ(occurrences(edited, "sensor name=\"imu_base\""), 1u);
  EXPECT_EQ(occurrences(edited, "<samples>720</samples>"), 1u);

  // An applied document re-exports without them; the sidecar keeps them.
  store_.apply(job->id(), review_text("arm", ""));
  EXPECT_EQ(util::read_text_file(out / "arm.urdf"), arm_urdf("<!-- export 2 -->"));
  EXPECT_EQ(load_user_sensors(out).size(), 2u);
}

// --- Segmentation jobs ---------------------------------------------------------

TEST_F(JobEdits, AProposalRunParksTheJobWithItsFirstCut) {
  const JobPtr job = store_.submit_segment("dir/shell.stl", "solid x\nendsolid x\n");
  EXPECT_EQ(job->filed_public_dict()["kind"], "segment");
  JobState state = wait_finished(*job);
  EXPECT_EQ(state.status, DONE);
  EXPECT_EQ(state.filename, "shell.stl");
  EXPECT_EQ(state.segmentation->at("num_parts"), 1);
  ASSERT_TRUE(state.result.has_value());
  const auto cuts = worker_.calls("convert_boundary_painted");
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].kwargs["planes"].size(), 1u);
  EXPECT_TRUE(cuts[0].kwargs["labels"].is_null());

  // A failed first cut leaves the proposal without a summary; a failed
  // proposal is the job's error.
  worker_.cut = [](const ConversionCall&) -> Json { throw worker_error("invalid_argument", "boundary painting"); };
  state = wait_finished(*store_.submit_segment("shell.stl", "x"));
  EXPECT_EQ(state.status, DONE);
  EXPECT_TRUE(state.segmentation.has_value());
  EXPECT_FALSE(state.result.has_value());
  EXPECT_EQ(state.robot_name, "shell");
  worker_.propose = [](const ConversionCall&) -> Json { throw errors::IngestFailedError("'shell' did not load"); };
  state = wait_finished(*store_.submit_segment("shell.stl", "x"));
  EXPECT_EQ(state.status, ERROR);
  EXPECT_FALSE(state.segmentation.has_value());
}

// The text of the refusal an edit meets; "" when it is not refused.
std::string refusal_of(const std::function<void()>& edit) {
  try {
    edit();
  } catch (const EditRefusedError& refused) {
    return refused.what();
  }
  return "";
}

TEST_F(JobEdits, TheProposalIsThereWhileTheFirstCutRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  worker_.cut = [&](const ConversionCall& call) {
    entered.set_value();
    released.wait();
    return fake_conversion(call);
  };
  const JobPtr job = store_.submit_segment("shell.v2.stl", "x");
  entered.get_future().wait();
  const JobState during = job->snapshot();
  EXPECT_EQ(during.status, RUNNING);
  EXPECT_TRUE(during.segmentation.has_value());
  EXPECT_EQ(during.robot_name, "shell.v2");
  EXPECT_FALSE(during.result.has_value());
  release.set_value();
  EXPECT_TRUE(wait_finished(*job).result.has_value());
}

TEST_F(JobEdits, ApplySegmentationChecksInOrderThenConvertsInPlace) {
  const JobPtr plain = finished();
  const JobPtr onshape = store_.submit_onshape("https://cad.onshape.com/documents/x");
  const JobPtr bare = store_.submit_segment("bare.stl", "x");
  const JobPtr segment = store_.submit_segment("shell.stl", "x");
  for (const JobPtr& job : {onshape, bare, segment}) wait_finished(*job);
  fs::remove_all(bare->workdir() / "input");
  const Json plan = {{"groups", Json::array({{{"members", {0}}}})}};
  EXPECT_THROW(store_.apply_segmentation("0123456789ab", plan), UnknownJobError);
  struct Case {
    std::string label;
    JobPtr job;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not a segmentation job", plain, "job " + plain->id() + " is not a segmentation job"},
      {"the kind before the input", onshape, "job " + onshape->id() + " is not a segmentation job"},
      {"no stored input", bare, "segment job has no stored input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(refusal_of([&] { store_.apply_segmentation(c.job->id(), plan); }), c.message);
  }
  EXPECT_TRUE(worker_.calls("convert_confirmed_segmentation").empty());
  EXPECT_EQ(bare->snapshot().kind, "segment");

  // A failed conversion changes nothing.
  worker_.cut = [](const ConversionCall&) -> Json {
    throw worker_error("invalid_argument", "Segmentation plan produced no parts (every group empty).");
  };
  const JobState before = segment->snapshot();
  EXPECT_EQ(refusal_of([&] { store_.apply_segmentation(segment->id(), plan); }),
            "Segmentation plan produced no parts (every group empty).");
  const JobState unchanged = segment->snapshot();
  EXPECT_EQ(unchanged.kind, "segment");
  EXPECT_EQ(unchanged.segmentation, before.segmentation);
  EXPECT_EQ(unchanged.robot_name, before.robot_name);
  EXPECT_EQ(unchanged.result, before.result);

  worker_.cut = [](const ConversionCall& call) { return fake_conversion(call); };
  store_.apply_segmentation(segment->id(), plan);
  const JobState after = segment->snapshot();
  EXPECT_EQ(after.kind, "convert");
  EXPECT_FALSE(after.segmentation.has_value());
  EXPECT_EQ(after.status, DONE);
  const auto calls = worker_.calls("convert_confirmed_segmentation");
  EXPECT_EQ(calls.back().kwargs["plan"], plan);
  pipeline::PipelineOptions options;
  from_json(calls.back().args[2], options);
  EXPECT_FALSE(options.robot_name.has_value());
  EXPECT_TRUE(options.export_usd && options.export_world && options.export_sdf && options.write_review);
  EXPECT_FALSE(options.log_dataset);
  EXPECT_EQ(manifest(segment)["kind"], "convert");
  EXPECT_THROW(store_.apply_segmentation(segment->id(), plan), EditRefusedError);
}

TEST_F(JobEdits, AParkedJobFoundAfterARestartCanStillBeConfirmed) {
  const JobPtr parked = store_.submit_segment("shell.stl", "x");
  wait_finished(*parked);
  ASSERT_EQ(wait_manifest_status(*parked, DONE), DONE);
  JobStore restarted(store_.root(), 1, worker_.executor());
  const JobPtr found = restarted.get(parked->id());
  ASSERT_TRUE(found);
  // The manifest never carries the proposal.
  EXPECT_EQ(found->snapshot().kind, "segment");
  EXPECT_FALSE(found->snapshot().segmentation.has_value());
  restarted.apply_segmentation(parked->id(), Json{{"groups", Json::array()}});
  EXPECT_EQ(found->snapshot().kind, "convert");
  EXPECT_EQ(found->snapshot().status, DONE);
}

TEST_F(JobEdits, ASegmentationStillQueuedOrRunningIsRefused) {
  Gate gate;
  JobStore store(dir_.path() / "held", 1, gate.executor());
  const JobPtr running = store.submit_segment("shell.stl", "x");
  const JobPtr queued = store.submit_segment("other.stl", "x");
  ASSERT_TRUE(gate.wait_started(1));
  for (const auto& [job, status] : {std::pair{running, "running"}, std::pair{queued, "queued"}}) {
    SCOPED_TRACE(status);
    const std::string message = "job " + job->id() + " is not in a completed state (" + status + ")";
    EXPECT_EQ(refusal_of([&] { store.apply_segmentation(job->id(), Json::object()); }), message);
    EXPECT_EQ(refusal_of([&] { store.repaint(job->id(), std::vector<Json>{}, std::nullopt); }), message);
  }
  gate.open(2);
  for (const JobPtr& job : {running, queued}) EXPECT_EQ(wait_finished(*job).kind, "segment");
  // Only the two proposals ever ran.
  EXPECT_EQ(gate.started().size(), 2u);
}

TEST_F(JobEdits, RepaintChecksInOrderAndLogsOnlyCutsByPlanes) {
  const JobPtr job = finished("shell.stl");
  const JobPtr onshape = store_.submit_onshape("https://cad.onshape.com/documents/x");
  wait_finished(*onshape);
  const std::vector<Json> planes = {Json{{"axis", "z"}, {"t", 0.5}}};
  const std::vector<std::int64_t> labels = {0, 1};
  struct Case {
    std::string label;
    JobPtr job;
    std::optional<std::vector<Json>> planes;
    std::optional<std::vector<std::int64_t>> labels;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no input comes first", onshape, planes, labels, "job has no stored input file to re-cut"},
      {"both", job, planes, labels, "provide exactly one of planes or labels"},
      {"neither", job, std::nullopt, std::nullopt, "provide exactly one of planes or labels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      store_.repaint(c.job->id(), c.planes, c.labels);
      ADD_FAILURE();
    } catch (const EditRefusedError& refused) {
      EXPECT_EQ(std::string(refused.what()), c.message);
    }
  }
  EXPECT_THROW(store_.repaint("0123456789ab", planes, labels), UnknownJobError);
  // The conversion reports each plane it was given twice (as resolved).
  worker_.cut = [](const ConversionCall& call) {
    Json result = fake_conversion(call);
    result["cut_planes"] = Json::array();
    for (const Json& plane : call.kwargs["planes"].is_null() ? Json::array() : call.kwargs["planes"]) {
      result["cut_planes"].push_back(plane);
      result["cut_planes"].push_back(plane);
    }
    return result;
  };
  const fs::path log = job->workdir() / "out" / "dataset" / "monolith_cuts.jsonl";
  store_.repaint(job->id(), std::nullopt, labels);
  EXPECT_FALSE(fs::exists(log));
  store_.repaint(job->id(), planes, std::nullopt);
  const std::string lines = util::read_text_file(log);
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  const Json record = util::json_loads(lines.substr(0, lines.find('\n')));
  EXPECT_EQ(record["robot_name"], "shell");
  EXPECT_EQ(record["source_input"], (job->workdir() / "input" / "shell.stl").string());
  EXPECT_EQ(record["num_cuts"], 2);
  EXPECT_EQ(record["cut_planes"].size(), 2u);
  EXPECT_EQ(record["num_links"], job->snapshot().result->at("num_links"));
}

TEST_F(JobEdits, ADatasetLogThatCannotBeWrittenLeavesTheRecutStanding) {
  const JobPtr job = finished("shell.stl");
  // A file where the log's folder goes.
  util::write_text_file(job->workdir() / "out" / "dataset", "in the way");
  store_.repaint(job->id(), std::vector<Json>{Json{{"axis", "z"}, {"t", 0.5}}}, std::nullopt);
  EXPECT_EQ(job->snapshot().kind, "convert");
  EXPECT_EQ(worker_.calls("convert_boundary_painted").size(), 1u);
}

TEST_F(JobEdits, ARecutKeepsTheJobsRobotNameElseTheFilesStem) {
  const JobPtr named = store_.submit("shell.stl", "x", [] {
    pipeline::PipelineOptions options;
    options.robot_name = "gripper";
    return options;
  }());
  worker_.cut = [](const ConversionCall&) -> Json { throw worker_error("invalid_argument", "< 2 parts"); };
  const JobPtr unnamed = store_.submit_paint("dir/tool.v2.stl", "x", std::vector<Json>{});
  ASSERT_EQ(wait_finished(*unnamed).status, ERROR);
  ASSERT_EQ(wait_finished(*named).robot_name, "gripper");
  ASSERT_FALSE(unnamed->snapshot().robot_name.has_value());
  worker_.cut = [](const ConversionCall& call) { return fake_conversion(call); };
  for (const auto& [job, robot] : {std::pair{named, "gripper"}, std::pair{unnamed, "tool.v2"}}) {
    SCOPED_TRACE(robot);
    store_.repaint(job->id(), std::nullopt, std::vector<std::int64_t>{0, 1});
    pipeline::PipelineOptions options;
    from_json(worker_.calls("convert_boundary_painted").back().args[2], options);
    EXPECT_EQ(options.robot_name, robot);
    EXPECT_FALSE(options.export_usd || options.export_world || options.log_dataset);
    EXPECT_TRUE(options.export_sdf && options.write_zip && options.collision_primitive);
    const JobState state = job->snapshot();
    EXPECT_EQ(state.robot_name, robot);
    EXPECT_EQ(state.kind, "convert");
    EXPECT_EQ(state.status, DONE);
  }
}

}  // namespace
}  // namespace vantorel::service
