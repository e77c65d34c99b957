// The job store with its real conversion worker: failures reach the job with
// their own texts, a time limit stops the worker, a worker killed under a
// running job fails that job alone, and real inputs convert.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/processes.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/job_fixtures_test.h"
#include "vantorel/service/job_store.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::wait_finished;

pipeline::PipelineOptions quiet_options() {
  pipeline::PipelineOptions options;
  options.log_dataset = false;
  options.collect_uploads = false;
  return options;
}

std::string read_file(const fs::path& path) { return util::read_text_file(path); }

// The conversion workers this process started that are running now (the
// kernel keeps the first 15 bytes of a program's name).
std::vector<pid_t> running_workers() {
  std::vector<pid_t> found;
  for (const auto& child : test_support::children_of(::getpid())) {
    if (child.state != 'Z' && child.name == "vantorel-conver") found.push_back(child.pid);
  }
  return found;
}

fs::path sample(const char* name) { return test_support::source_dir() / "examples" / "arm" / name; }

TEST(JobIsolation, ErrorFamilyKeepsItsCodeAcrossTheWorker) {
  test_support::TempDir dir;
  // Secrets of the environment the workers see never reach the log. An
  // Onshape secret key without its access key is no usable credential.
  const test_support::ScopedEnv secret("ONSHAPE_SECRET_KEY", "s3cret-onshape-key");
  const test_support::ScopedEnv token("ANTHROPIC_API_KEY", "s3cret-model-token");
  const test_support::ScopedEnv access("ONSHAPE_ACCESS_KEY", std::nullopt);
  const test_support::ScopedEnv bearer("ONSHAPE_SECRET_BEARER", std::nullopt);
  const test_support::ScopedEnv api("ONSHAPE_API", std::nullopt);
  LogCapture log;
  JobStore store(dir.path() / "jobs");
  const JobState state = wait_finished(*store.submit("notes.xyz", "hello", quiet_options()));
  EXPECT_EQ(state.status, ERROR);
  EXPECT_EQ(state.error_code, "unsupported_input");
  EXPECT_EQ(state.error_status, 415);
  ASSERT_TRUE(state.error);
  EXPECT_EQ(state.error->find("isolated call failed"), std::string::npos) << *state.error;
  EXPECT_EQ(state.error->find("\n"), std::string::npos) << "a trace reached the job: " << *state.error;
  // The trace went to the log instead.
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "job " + state.id + " failed");
  EXPECT_NE(entries[0].detail.find("UnsupportedInputError"), std::string::npos) << entries[0].detail;
  // The Onshape door's missing keys: the family's credentials error, its
  // code kept across the worker, its cause in the log.
  const JobState onshape = wait_finished(*store.submit_onshape("https://cad.onshape.com/documents/a/w/b/e/c"));
  testing::expect_onshape_keys_missing(onshape);
  EXPECT_EQ(testing::wait_manifest_status(*store.get(onshape.id), ERROR), ERROR);
  EXPECT_EQ(read_file(onshape.workdir / MANIFEST_NAME).find("s3cret"), std::string::npos);
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_NE(log.entries()[1].detail.find("caused by OnshapeCredentialsError"), std::string::npos)
      << log.entries()[1].detail;
  for (const auto& entry : log.entries()) {
    EXPECT_EQ((entry.message + entry.detail).find("s3cret"), std::string::npos) << entry.detail;
  }
  // A painted cut is recorded as if run on the job's own thread: its
  // unexpected error keeps the worker's kind and text.
  const JobState painted = wait_finished(*store.submit_paint(
      "shell.stl", "solid", std::vector<Json>{{{"axis", "z"}, {"t", 0.5}}}, std::vector<std::int64_t>{0}));
  EXPECT_EQ(painted.error, "invalid_argument: provide exactly one of labels= or planes=");
  EXPECT_EQ(painted.error_code, "internal_error");
  EXPECT_EQ(painted.error_status, 500);
}

TEST(JobIsolation, TimeLimitStopsTheWorker) {
  test_support::TempDir dir;
  const test_support::ScopedEnv limit("VANTOREL_JOB_TIMEOUT", " 0.01 ");
  JobStore store(dir.path() / "jobs");
  const std::string bytes = read_file(sample("arm.glb"));
  const JobState state = wait_finished(*store.submit("arm.glb", bytes, quiet_options()));
  EXPECT_EQ(state.error_code, "timeout");
  EXPECT_EQ(state.error_status, 504);
  EXPECT_EQ(state.error, "Conversion exceeded the time limit and was stopped. Try a smaller/simpler file.");
  EXPECT_EQ(testing::wait_manifest_status(*store.get(state.id), ERROR), ERROR);
  EXPECT_EQ(util::json_loads(read_file(state.workdir / MANIFEST_NAME))["error_code"], "timeout");
}

TEST(JobIsolation, KilledWorkerFailsItsJobAndTheNextJobConverts) {
  test_support::TempDir dir;
  const std::string bytes = read_file(sample("arm.glb"));
  // Workers started for each job only, so that the one killed is the job's.
  JobStore store(dir.path() / "jobs", 1, [](const ConversionCall& call, double budget) {
    security::IsolationSettings settings = security::isolation_settings();
    settings.spares = 0;
    return security::run_isolated(call.entry, call.args, call.kwargs, budget, settings);
  });
  JobPtr victim;
  {
    // A reader that never answers holds the first conversion in its worker.
    const fs::path hang = dir.path() / "hanging-reader";
    std::ofstream(hang) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(hang, fs::perms::owner_all);
    const test_support::ScopedEnv reader("VANTOREL_READER_WORKER", hang.string());
    victim = store.submit("arm.glb", bytes, quiet_options());
    // The victim's worker is the one waiting on the hanging reader (spares
    // of earlier tests may be about too).
    std::vector<pid_t> workers;
    for (int i = 0; i < 1000 && workers.empty(); ++i) {
      for (pid_t worker : running_workers()) {
        for (const auto& child : test_support::children_of(worker)) {
          if (child.name == "sleep") workers.push_back(worker);
        }
      }
      if (workers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(victim->snapshot().status, RUNNING);
    ::kill(workers[0], SIGKILL);
  }
  const JobState failed = wait_finished(*victim);
  EXPECT_EQ(failed.status, ERROR);
  EXPECT_EQ(testing::wait_manifest_status(*victim, ERROR), ERROR);
  EXPECT_EQ(failed.error, "SandboxCrash: isolated process died (exit code -9)");
  EXPECT_EQ(failed.error_code, "internal_error");
  EXPECT_EQ(failed.error_status, 500);
  const Json manifest = util::json_loads(read_file(failed.workdir / MANIFEST_NAME));
  EXPECT_EQ(manifest["status"], "error");
  EXPECT_EQ(manifest["error"], "SandboxCrash: isolated process died (exit code -9)");

  const JobState next = wait_finished(*store.submit("arm.glb", bytes, quiet_options()));
  EXPECT_EQ(next.status, DONE) << next.error.value_or("");
}

TEST(JobIsolation, RealInputsConvertThroughTheStore) {
  test_support::TempDir dir;
  std::vector<fs::path> inputs = {sample("arm.glb"), sample("arm.step")};
  const fs::path kernel_samples = "/usr/share/opencascade/data/step";
  for (const char* name : {"screw.step", "linkrods.step"}) {
    if (fs::exists(kernel_samples / name)) inputs.push_back(kernel_samples / name);
  }
  if (const auto shared = test_support::shared_data_dir()) {
    fs::create_directories(dir.path() / "robots");
    std::set<std::string> seen;
    for (const auto& robot : test_support::robot_glbs(*shared / "robots", dir.path() / "robots")) {
      // One description per robot.
      if (seen.insert(fs::relative(robot.urdf, *shared / "robots").begin()->string()).second) {
        inputs.push_back(robot.glb);
      }
    }
  }
  // The same inputs in the worker and on the store's own threads give the
  // same summaries: nothing is lost or changed across the process boundary.
  const test_support::ScopedEnv fixed_time("SOURCE_DATE_EPOCH", "1700000000");
  JobStore isolated(dir.path() / "isolated", 4);
  JobStore in_thread(dir.path() / "in_thread", 4, in_thread_executor());
  std::vector<std::tuple<fs::path, JobPtr, JobPtr>> jobs;
  for (const fs::path& input : inputs) {
    const std::string bytes = read_file(input);
    jobs.emplace_back(input, isolated.submit(input.filename().string(), bytes, quiet_options()),
                      in_thread.submit(input.filename().string(), bytes, quiet_options()));
  }
  for (const auto& [input, job, reference] : jobs) {
    SCOPED_TRACE(input.string());
    const JobState state = wait_finished(*job, std::chrono::seconds(300));
    ASSERT_EQ(state.status, DONE) << state.error.value_or("");
    ASSERT_TRUE(state.result);
    EXPECT_EQ((*state.result)["robot_name"], state.robot_name);
    EXPECT_EQ(state.result, wait_finished(*reference, std::chrono::seconds(300)).result);
    for (const char* kind : {"urdf", "package", "review"}) EXPECT_TRUE(isolated.artifact_path(state.id, kind)) << kind;
    EXPECT_EQ(testing::wait_manifest_status(*job, DONE), DONE);
  }
}

}  // namespace
}  // namespace vantorel::service
