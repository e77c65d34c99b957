#include "vantorel/service/job_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/finish/staging.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/job_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace {

namespace fs = std::filesystem;
using testing::Gate;
using testing::LogCapture;
using testing::wait_finished;
using testing::stale_staging_of_a_killed_run;

std::string manifest_status(const JobPtr& job) {
  return util::json_loads(util::read_text_file(job->workdir() / MANIFEST_NAME)).at("status").get<std::string>();
}

TEST(JobStore, TwoWorkersThreeJobsInSubmissionOrder) {
  test_support::TempDir dir;
  Gate gate;
  JobStore store(dir.path() / "jobs", 2, gate.executor());
  const JobPtr a = store.submit("a.stl", "solid a");
  const JobPtr b = store.submit("b.stl", "solid b");
  const JobPtr c = store.submit("c.stl", "solid c");
  ASSERT_TRUE(gate.wait_started(2));
  EXPECT_EQ(c->snapshot().status, QUEUED);  // both workers are busy
  EXPECT_EQ(manifest_status(c), QUEUED);
  EXPECT_EQ(manifest_status(a), RUNNING);
  gate.open(1);
  ASSERT_TRUE(gate.wait_started(3));
  gate.open(2);
  for (const JobPtr& job : {a, b, c}) {
    EXPECT_EQ(wait_finished(*job).status, DONE);
    EXPECT_EQ(testing::wait_manifest_status(*job, DONE), DONE);
  }
  const std::vector<std::string> started = gate.started();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(fs::path(started[2]).filename(), "c.stl");
  EXPECT_EQ(manifest_status(a), DONE);
  // The list keeps the order of submission and is a copy.
  std::vector<JobPtr> listed = store.list_jobs();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], a);
  EXPECT_EQ(listed[2], c);
}

TEST(JobStore, ShutdownLeavesWaitingJobsQueuedAndRunsTheOneUnderWay) {
  test_support::TempDir dir;
  Gate gate;
  JobStore store(dir.path() / "jobs", 1, gate.executor());
  std::atomic<int> hooked{0};
  store.set_completion_hook([&](const Job&) { ++hooked; });
  const JobPtr first = store.submit("first.stl", "solid");
  const JobPtr second = store.submit("second.stl", "solid");
  ASSERT_TRUE(gate.wait_started(1));
  store.shutdown();
  EXPECT_THROW(store.submit("third.stl", "solid"), PoolShutDown);
  gate.open(3);
  EXPECT_EQ(wait_finished(*first).status, DONE);
  EXPECT_EQ(testing::wait_manifest_status(*first, DONE), DONE);
  // The hook follows the end time; give it a moment.
  for (int i = 0; i < 200 && hooked.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(manifest_status(first), DONE);
  EXPECT_EQ(second->snapshot().status, QUEUED);
  EXPECT_EQ(hooked.load(), 1);
  // The refused third job is filed, queued and kept with its upload.
  EXPECT_EQ(store.list_jobs().size(), 3u);
  EXPECT_EQ(store.list_jobs().back()->snapshot().status, QUEUED);
  EXPECT_TRUE(store.input_path(store.list_jobs().back()->id()));
}

TEST(JobStore, RestartFindsFinishedJobsAndMarksUnfinishedOnesInterrupted) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "jobs";
  std::string done_id, queued_id;
  {
    Gate gate;
    JobStore store(root, 1, gate.executor());
    done_id = store.submit("arm.stl", "solid")->id();
    queued_id = store.submit("later.stl", "solid")->id();
    ASSERT_TRUE(gate.wait_started(1));
    store.shutdown();
    gate.open(2);
  }
  JobStore restarted(root, 1, Gate().executor());
  // Both listed before either is looked up, in the order they were filed.
  const std::vector<JobPtr> listed = restarted.list_jobs();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->id(), done_id);
  EXPECT_EQ(listed[1]->id(), queued_id);
  const JobPtr done = restarted.get(done_id);
  EXPECT_EQ(done, listed[0]);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->snapshot().status, DONE);
  EXPECT_EQ(done->snapshot().robot_name, "arm");
  EXPECT_EQ(restarted.get(done_id), done);  // the same record, from memory
  const JobState interrupted = restarted.get(queued_id)->snapshot();
  EXPECT_EQ(interrupted.status, ERROR);
  EXPECT_EQ(interrupted.error_code, "interrupted");
  EXPECT_EQ(interrupted.error,
            "The service stopped before this job finished; run it again with POST /jobs/" + queued_id + "/redo.");
  EXPECT_EQ(restarted.list_jobs().size(), 2u);
  EXPECT_TRUE(restarted.artifact_path(done_id, "urdf"));
}

// A run the stopping service ends reads as interrupted, in memory, in its
// manifest and after a restart, with its upload kept for a redo.
TEST(JobStore, ARunTheServiceStopsIsInterruptedNotFailed) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "jobs";
  std::string id;
  {
    JobStore store(root, 1, [](const ConversionCall&, double) -> Json { throw security::IsolationStopped(); });
    const JobPtr job = store.submit("arm.stl", "solid");
    id = job->id();
    const JobState state = wait_finished(*job);
    EXPECT_EQ(state.status, ERROR);
    EXPECT_EQ(state.error_code, INTERRUPTED_CODE);
    EXPECT_EQ(testing::wait_manifest_status(*job, ERROR), ERROR);
    EXPECT_EQ(util::json_loads(util::read_text_file(job->workdir() / MANIFEST_NAME))["error_code"], INTERRUPTED_CODE);
  }
  JobStore restarted(root, 1, Gate().executor());
  ASSERT_EQ(restarted.list_jobs().size(), 1u);
  const JobState found = restarted.list_jobs()[0]->snapshot();
  EXPECT_EQ(found.error_code, INTERRUPTED_CODE);
  EXPECT_EQ(found.error, "The service stopped before this job finished; run it again with POST /jobs/" + id + "/redo.");
  EXPECT_TRUE(restarted.input_path(id));
}

// A conversion killed with the service left its staging folder beside its
// job's output for good; the store clears it as it starts, and leaves a live
// run's staging folder and the output alone.
TEST(JobStore, StagingFoldersOfKilledConversionsGoWhenTheStoreStarts) {
  test_support::TempDir dir;
  const fs::path job = dir.path() / "jobs" / "0123456789ab";
  fs::create_directories(job / "out");
  util::write_text_file(job / "out" / "arm.urdf", "<robot/>");
  const pipeline::OutputStaging live(job / "out");  // this process's, still running
  const fs::path stale = stale_staging_of_a_killed_run(job / "out");
  ASSERT_TRUE(fs::exists(stale));
  JobStore store(dir.path() / "jobs", 1, [](const ConversionCall&, double) { return Json(); });
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live.dir()));
  EXPECT_EQ(util::read_text_file(job / "out" / "arm.urdf"), "<robot/>");
}

TEST(JobStore, IdsNotOfTheStoresFormTouchNoFile) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "jobs";
  JobStore store(root, 1, Gate().executor());
  const std::string manifest = R"({"id": "x", "status": "done", "robot_name": "arm"})";
  // Manifests a lookup must never open: up, in capitals, and ids one short
  // or one long.
  util::write_text_file(dir.path() / MANIFEST_NAME, manifest);
  for (const char* id : {"ABCDEF012345", "abcdef01234", "abcdef0123456"}) {
    fs::create_directories(root / id);
    util::write_text_file(root / id / MANIFEST_NAME, manifest);
  }
  for (const char* id : {"..", "ABCDEF012345", "abcdef01234", "abcdef0123456", "", "../jobs/abcdef012345"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(store.get(id));
    EXPECT_FALSE(store.input_path(id));
    EXPECT_TRUE(store.available_formats(id).empty());
  }
  // A truncated manifest, or one that is a link, finds no job either.
  fs::create_directories(root / "abcdef012345");
  util::write_text_file(root / "abcdef012345" / MANIFEST_NAME, manifest.substr(0, 20));
  EXPECT_FALSE(store.get("abcdef012345"));
  fs::create_directories(root / "abcdef012346");
  fs::create_symlink(dir.path() / MANIFEST_NAME, root / "abcdef012346" / MANIFEST_NAME);
  EXPECT_FALSE(store.get("abcdef012346"));
  EXPECT_TRUE(store.list_jobs().empty());
}

TEST(JobStore, ReadinessCheck) {
  test_support::TempDir dir;
  Gate gate;
  JobStore store(dir.path() / "jobs", 1, gate.executor());
  const JobPtr job = store.submit("arm.stl", "solid");
  ASSERT_TRUE(gate.wait_started(1));
  try {
    store.ready_job(job->id());
    FAIL() << "a running job is not ready";
  } catch (const JobNotReadyError& error) {
    EXPECT_EQ(std::string(error.what()), "job " + job->id() + " is not in a completed state (running)");
  }
  EXPECT_THROW(store.ready_job("000000000000"), UnknownJobError);
  gate.open();
  wait_finished(*job);
  EXPECT_EQ(store.ready_job(job->id()), job);
}

TEST(JobStore, HookRunsOnceAfterTheManifestAndItsFailureIsLogged) {
  test_support::TempDir dir;
  LogCapture log;
  JobStore store(dir.path() / "jobs", 1,
                 [](const ConversionCall& call, double) { return testing::fake_conversion(call); });
  std::atomic<int> calls{0};
  std::string status_on_disk;
  store.set_completion_hook([&](const Job& job) {
    ++calls;
    status_on_disk = util::json_loads(util::read_text_file(job.workdir() / MANIFEST_NAME))["status"];
    throw std::runtime_error("hook broke");
  });
  const JobPtr job = store.submit("arm.stl", "solid");
  EXPECT_EQ(wait_finished(*job).status, DONE);
  store.shutdown();
  const auto entries = log.entries_once(1);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(status_on_disk, DONE);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::Error);
  EXPECT_EQ(entries[0].message, "completion hook failed");
  EXPECT_NE(entries[0].detail.find("hook broke"), std::string::npos);
}

TEST(JobStore, ManifestThatCannotBeWrittenIsLoggedNotFailed) {
  test_support::TempDir dir;
  LogCapture log;
  // The run removes its own folder, so the final manifest has nowhere to go.
  JobStore store(dir.path() / "jobs", 1, [](const ConversionCall& call, double) {
    Json result = testing::fake_conversion(call);
    fs::remove_all(testing::call_out_dir(call).parent_path());
    return result;
  });
  const JobPtr job = store.submit("arm.stl", "solid");
  EXPECT_EQ(wait_finished(*job).status, DONE);
  store.shutdown();
  const auto entries = log.entries_once(1);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, LogLevel::Warning);
  EXPECT_EQ(entries.back().message, "could not persist job " + job->id());
}

TEST(JobStore, SummaryThatFailsAfterTheConversionKeepsTheRobotName) {
  test_support::TempDir dir;
  // A screening report whose failed row names no child: the gate refuses it.
  JobStore store(dir.path() / "jobs", 1, [](const ConversionCall& call, double) {
    Json result = testing::fake_conversion(call);
    result["sim_report"] = {{"available", true}, {"results", {{{"passed", false}}}}};
    return result;
  });
  const JobState state = wait_finished(*store.submit("arm.stl", "solid"));
  EXPECT_EQ(state.status, ERROR);
  EXPECT_EQ(state.robot_name, "arm");
  EXPECT_FALSE(state.result);
  EXPECT_EQ(state.error_code, "internal_error");
  EXPECT_TRUE(state.finished_at);
}

// "done" says the run finished; whether the robot it wrote is a success is
// the summary's verdict, the command line's for the same robot, in memory,
// in the manifest and after a restart.
TEST(JobStore, AFinishedJobCarriesTheVerdictOfTheRobotItWrote) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "jobs";
  const struct {
    const char* robot;
    Json warnings;
    Json roundtrip;
    std::optional<std::string> failure;
  } cases[] = {
      {"clean", Json::array({"[WARNING] masses"}), Json{{"ok", true}}, std::nullopt},
      {"faulty", Json::array({"[ERROR] link 'arm' has two parents"}), nullptr, "invalid description"},
      {"unchecked", Json::array(), Json{{"ok", false}}, "verification failed"},
      {"unexported", Json::array({"[WARNING] MJCF export failed: physics worker ended at start-up"}), nullptr,
       "mjcf not written"},
  };
  std::map<std::string, std::string> ids;
  {
    JobStore store(root, 2, [&](const ConversionCall& call, double) {
      Json result = testing::fake_conversion(call);
      for (const auto& c : cases) {
        if (result["robot_name"] != c.robot) continue;
        result["validation_warnings"] = c.warnings;
        result["roundtrip"] = c.roundtrip;
      }
      return result;
    });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.robot);
      const JobPtr job = store.submit(std::string(c.robot) + ".stl", "solid");
      ids[c.robot] = job->id();
      const JobState state = wait_finished(*job);
      EXPECT_EQ(state.status, DONE);
      ASSERT_TRUE(state.result);
      EXPECT_EQ(state.result->at("result_status"), c.failure ? "failed" : "ok");
      EXPECT_EQ(state.result->value("result_failure", Json()), c.failure ? Json(*c.failure) : Json());
      ASSERT_EQ(testing::wait_manifest_status(*job, DONE), DONE);
      EXPECT_EQ(util::json_loads(util::read_text_file(job->workdir() / MANIFEST_NAME))["result"], *state.result);
    }
  }
  JobStore restarted(root, 1, Gate().executor());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.robot);
    const Json view = restarted.get(ids[c.robot])->public_dict();
    EXPECT_EQ(view["status"], DONE);
    EXPECT_EQ(view["result"]["result_status"], c.failure ? "failed" : "ok");
  }
}

TEST(JobStore, CleanupRemovesTheRootAndKeepsTheTable) {
  test_support::TempDir dir;
  JobStore store(dir.path() / "jobs", 1,
                 [](const ConversionCall& call, double) { return testing::fake_conversion(call); });
  const JobPtr job = store.submit("arm.stl", "solid");
  wait_finished(*job);
  // The worker writes the manifest just after the end time; stopping waits for
  // no task, so the root is removed only once that last write has landed.
  ASSERT_EQ(testing::wait_manifest_status(*job, "done"), "done");
  store.cleanup();
  EXPECT_FALSE(fs::exists(dir.path() / "jobs"));
  EXPECT_EQ(store.get(job->id()), job);
  EXPECT_FALSE(store.artifact_path(job->id(), "urdf"));
  store.cleanup();  // a root already gone is no error
  EXPECT_THROW(store.submit("b.stl", "solid"), std::exception);
}

TEST(JobStore, UnbuiltEntryPointsFailTheirJobsClearly) {
  test_support::TempDir dir;
  // The three stand for any door a build leaves out.
  EntryPoints points = default_entry_points();
  points.convert_onshape = {};
  points.convert_multipose = {};
  points.convert_boundary_painted = {};
  JobStore store(dir.path() / "jobs", 2, in_thread_executor(points));
  const JobPtr onshape = store.submit_onshape("https://cad.onshape.com/documents/abc/w/def/e/ghi");
  const JobPtr poses = store.submit_multipose("base.STL", "solid", "moved.obj", "v 0 0 0");
  const JobPtr paint = store.submit_paint("parts/shell.ply", "ply", std::vector<Json>{{{"axis", "z"}, {"t", 0.5}}});
  struct Case {
    JobPtr job;
    std::string message;
  };
  for (const Case& c : {Case{onshape, "convert_onshape is not available in this build"},
                        Case{poses, "convert_multipose is not available in this build"},
                        Case{paint, "convert_boundary_painted is not available in this build"}}) {
    SCOPED_TRACE(c.message);
    const JobState state = wait_finished(*c.job);
    EXPECT_EQ(state.status, ERROR);
    EXPECT_EQ(state.error, c.message);
    EXPECT_EQ(state.error_code, "not_available");
    EXPECT_EQ(state.error_status, 501);
    EXPECT_FALSE(state.result);
  }
  EXPECT_EQ(onshape->snapshot().filename, "https://cad.onshape.com/documents/abc/w/def/e/ghi");
  EXPECT_FALSE(fs::exists(onshape->workdir() / "input"));
  EXPECT_TRUE(fs::is_regular_file(poses->workdir() / "input" / "poseA.STL"));
  EXPECT_TRUE(fs::is_regular_file(poses->workdir() / "input" / "poseB.obj"));
  EXPECT_EQ(poses->snapshot().filename, "base.STL");
  EXPECT_EQ(paint->snapshot().kind, "paint");
  EXPECT_EQ(paint->snapshot().filename, "shell.ply");
  // Planes and labels live only in the queued call.
  EXPECT_EQ(util::read_text_file(paint->workdir() / MANIFEST_NAME).find("axis"), std::string::npos);
}

TEST(JobStore, SubmitStoresTheUploadItsOptionsAndMeta) {
  test_support::TempDir dir;
  Gate gate;
  JobStore store(dir.path() / "jobs", 1, gate.executor());
  pipeline::PipelineOptions options;
  options.robot_name = "rover";
  options.log_dataset = false;
  const JobPtr job = store.submit("dir/sub/part.stl", "solid", options, Json{{"client", "web"}});
  EXPECT_EQ(job->snapshot().filename, "part.stl");
  EXPECT_EQ(util::read_text_file(job->workdir() / "input" / "part.stl"), "solid");
  EXPECT_EQ(store.stored_options(job->id()), options);
  EXPECT_EQ(job->snapshot().meta, (Json{{"client", "web"}}));
  const JobPtr plain = store.submit("x.stl", "solid", std::nullopt, Json::object());
  EXPECT_EQ(store.stored_options(plain->id()), pipeline::PipelineOptions());
  EXPECT_EQ(plain->snapshot().meta, Json::object());
  gate.open(2);
  EXPECT_EQ(wait_finished(*job).robot_name, "rover");
}

TEST(StoredNames, RefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string filename, stored;
  };
  const std::vector<Case> cases = {
      {"a/b/part.stl", "part.stl"},
      {"part.stl/", "part.stl"},
      {"a/./b.obj/.", "b.obj"},
      {"back\\slash.stl", "back\\slash.stl"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"dir/", "dir"},
      {std::string("a\0b.stl", 7), ""},
      {std::string(251, 'a') + ".stl", std::string(251, 'a') + ".stl"},
      // Longer than a file name may be: refused, not a half-made job.
      {std::string(252, 'a') + ".stl", ""},
  };
  test_support::TempDir dir;
  JobStore store(dir.path() / "jobs", 1, Gate().executor());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    if (c.stored.empty()) {
      EXPECT_THROW(stored_upload_name(c.filename), UploadNameRefused);
      EXPECT_THROW(store.submit(c.filename, "solid"), UploadNameRefused);
      EXPECT_THROW(store.submit_paint(c.filename, "solid", std::nullopt), UploadNameRefused);
    } else {
      EXPECT_EQ(stored_upload_name(c.filename), c.stored);
    }
  }
  // Nothing was created for the refused ones.
  EXPECT_TRUE(fs::is_empty(dir.path() / "jobs"));
  EXPECT_EQ(UploadNameRefused("x").http_status(), 422);
}

TEST(StoredNames, PoseFilesKeepTheirSuffix) {
  struct Case {
    std::string filename, stored;
  };
  const std::vector<Case> cases = {
      {"base.STL", "poseA.STL"},
      {"gripper.final.stl", "poseA.stl"},
      {"scan", "poseA"},
      {"archive.tar.gz", "poseA.gz"},
      {".hidden", "poseA"},
      {"name.", "poseA"},
      {"dir/p.obj", "poseA.obj"},
      {"..", "poseA"},
      {"", "poseA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    EXPECT_EQ(pose_file_name("poseA", c.filename), c.stored);
  }
  EXPECT_THROW(pose_file_name("poseA", std::string("a.s\0l", 5)), UploadNameRefused);
  EXPECT_THROW(pose_file_name("poseA", "a." + std::string(300, 'x')), UploadNameRefused);
}

TEST(RecordError, TableOfFailures) {
  struct Case {
    std::string name;
    std::function<void()> raise;
    std::string error, code;
    int status;
    RunMode mode = RunMode::Isolated;
  };
  const auto worker_failed = [] {
    throw security::IsolatedCallError("isolated call failed: out_of_range: row", "out_of_range: row\n");
  };
  const auto worker_refused = [] {
    throw security::IsolatedVantorelError("ingest_failed", 422, "Could not read 'a.stl': bad", "x", "trace");
  };
  const auto credentials_missing = [] {
    throw security::IsolatedCallError("isolated call failed: OnshapeIngestError: No credentials: set a key",
                                      "OnshapeIngestError: No credentials: set a key\n  caused by OnshapeError: x\n");
  };
  const std::string stopped =
      "The service stopped before this job finished; run it again with POST /jobs/0123456789ab/redo.";
  const std::vector<Case> cases = {
      {"error family", [] { throw errors::UnsupportedInputError("Unsupported file type '.xyz'."); },
       "Unsupported file type '.xyz'.", "unsupported_input", 415},
      {"family member raised in the worker", worker_refused, "Could not read 'a.stl': bad", "ingest_failed", 422},
      {"time limit", [] { throw security::SandboxTimeout("call exceeded 30s wall-clock budget and was killed"); },
       "Conversion exceeded the time limit and was stopped. Try a smaller/simpler file.", "timeout", 504},
      {"worker died", [] { throw security::SandboxCrash(-9, "isolated process died (exit code -9)"); },
       "SandboxCrash: isolated process died (exit code -9)", "internal_error", 500},
      {"worker's unexpected error", worker_failed, "IsolatedCallError: isolated call failed: out_of_range: row",
       "internal_error", 500},
      {"empty text", [] { throw std::invalid_argument(""); }, "invalid_argument: ", "internal_error", 500},
      // A run as if on the job's own thread: the worker's error as raised.
      {"direct: worker's unexpected error", worker_failed, "out_of_range: row", "internal_error", 500,
       RunMode::Direct},
      {"direct: the message's own colons kept", credentials_missing,
       "OnshapeIngestError: No credentials: set a key", "internal_error", 500, RunMode::Direct},
      {"direct: family member raised in the worker", worker_refused, "Could not read 'a.stl': bad", "ingest_failed",
       422, RunMode::Direct},
      {"direct: worker died", [] { throw security::SandboxCrash(-9, "isolated process died (exit code -9)"); },
       "SandboxCrash: isolated process died (exit code -9)", "internal_error", 500, RunMode::Direct},
      // The service stopped under the run: nothing the job did, whichever way it ran.
      {"service stopping", [] { throw security::IsolationStopped(); }, stopped, INTERRUPTED_CODE, 503},
      {"direct: service stopping", [] { throw security::IsolationStopped(); }, stopped, INTERRUPTED_CODE, 503,
       RunMode::Direct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobState state;
    state.id = "0123456789ab";
    state.filename = "a.stl";
    state.status = RUNNING;
    try {
      c.raise();
    } catch (const std::exception& error) {
      record_error(state, error, c.mode);
    }
    EXPECT_EQ(state.status, ERROR);
    EXPECT_EQ(state.error, c.error);
    EXPECT_EQ(state.error_code, c.code);
    EXPECT_EQ(state.error_status, c.status);
  }
}

TEST(JobBudget, TableOfSettings) {
  struct Case {
    std::optional<std::string> value;
    double budget;
  };
  const std::vector<Case> cases = {
      {std::nullopt, security::NO_BUDGET},
      {"", security::NO_BUDGET},
      {"0", security::NO_BUDGET},
      {"-1", security::NO_BUDGET},
      {" 3e1 ", 30.0},
      {"30", 30.0},
      {"2.5", 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const test_support::ScopedEnv env("VANTOREL_JOB_TIMEOUT", c.value);
    EXPECT_EQ(job_budget(), c.budget);
  }
  const test_support::ScopedEnv env("VANTOREL_JOB_TIMEOUT", "abc");
  try {
    job_budget();
    FAIL() << "letters were read as a number";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "could not convert string to float: 'abc'");
  }
  // In a run, such a value fails the job as an unexpected error.
  test_support::TempDir dir;
  std::mutex mutex;
  std::map<std::string, double> budgets;
  JobStore store(dir.path() / "jobs", 1, [&](const ConversionCall& call, double budget) {
    const std::lock_guard lock(mutex);
    budgets[call.entry] = budget;
    return testing::fake_conversion(call);
  });
  const JobState state = wait_finished(*store.submit("a.stl", "solid"));
  EXPECT_EQ(state.error_code, "internal_error");
  EXPECT_EQ(state.error, "invalid_argument: could not convert string to float: 'abc'");
  EXPECT_EQ(state.error_status, 500);
  // The operator's limit bounds every kind of job: a hung Onshape fetch or
  // cut must not hold a worker for ever.
  const test_support::ScopedEnv limit("VANTOREL_JOB_TIMEOUT", "2.5");
  for (const JobPtr& job : {store.submit_onshape("https://cad.onshape.com/documents/abc"),
                            store.submit_multipose("a.stl", "solid", "b.stl", "solid"),
                            store.submit_paint("c.stl", "solid", std::vector<Json>{{{"axis", "z"}, {"t", 0.5}}})}) {
    EXPECT_EQ(wait_finished(*job).status, DONE) << job->snapshot().error.value_or("");
  }
  const std::lock_guard lock(mutex);
  // (The upload above failed before its conversion was called.)
  EXPECT_EQ(budgets, (std::map<std::string, double>{{"convert_onshape", 2.5},
                                                    {"convert_multipose", 2.5},
                                                    {"convert_boundary_painted", 2.5}}));
}

}  // namespace
}  // namespace vantorel::service
