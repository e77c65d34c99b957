#pragma once
// Fixtures of the job store's tests: a stand-in conversion that writes what
// a finished job holds, a gate that holds conversions until the test lets
// them go, a wait for a job's end, a collector of the jobs log and the
// record of an Onshape job without keys.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/finish/staging.h"
#include "vantorel/review/document.h"
#include "vantorel/service/job_log.h"
#include "vantorel/service/job_store.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"

namespace vantorel::service::testing {

namespace fs = std::filesystem;

// The output folder a call names: the argument before the options.
inline fs::path call_out_dir(const ConversionCall& call) {
  return fs::path(call.args.at(call.args.size() - 2).get<std::string>());
}

// A staging folder beside `out` as a conversion killed mid-run leaves it:
// named as this host names its own, after a process that has ended, with a
// half-written file inside. Returns its path.
inline fs::path stale_staging_of_a_killed_run(const fs::path& out) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  pipeline::OutputStaging staging(out);
  util::write_text_file(staging.dir() / "arm.urdf", "half written");
  std::string name = staging.dir().filename().string();
  const std::string self = "-" + std::to_string(::getpid()) + "-";
  name.replace(name.find(self), self.size(), "-" + std::to_string(gone) + "-");
  const fs::path stale = out.parent_path() / name;
  fs::create_directories(stale);
  fs::copy(staging.dir(), stale, fs::copy_options::recursive);
  return stale;
}

// Writes <robot>.urdf, .zip, .review.json and .original.glb into the call's
// output folder and returns the result a conversion would: the robot is the
// options' name, else the first argument's stem.
inline Json fake_conversion(const ConversionCall& call) {
  pipeline::PipelineOptions options;
  from_json(call.args.back(), options);
  const std::string robot = options.robot_name.value_or(util::path_stem(call.args.at(0).get<std::string>()));
  const fs::path out = call_out_dir(call);
  fs::create_directories(out);
  for (const char* suffix : {".urdf", ".zip", ".review.json", ".original.glb"}) {
    std::ofstream(out / (robot + suffix)) << "x";
  }
  models::ConversionResult result{robot, out / (robot + ".urdf"), out / "meshes", 2, 1};
  result.joints = {models::JointPrediction{"base", "arm"}};
  Json j;
  to_json(j, result);
  return j;
}

// A review document as the conversion writes it: one joint base -> arm of
// `kind`, naming `source` as its input.
inline std::string one_joint_review(const std::string& robot, const std::string& source = "",
                                    const std::string& kind = "revolute") {
  review::ReviewDocument document;
  document.robot_name = robot;
  document.source_input = source;
  review::JointReview row;
  row.parent = "base";
  row.child = "arm";
  row.kind = kind;
  row.axis = std::vector<double>{0, 0, 1};
  row.origin_xyz = row.origin_rpy = {0, 0, 0};
  document.joints = {row};
  return review::document_text(document);
}

// Holds every conversion until it is let go; remembers the order in which
// they started (by the call's first argument).
class Gate {
 public:
  ConversionExecutor executor() {
    return [this](const ConversionCall& call, double) {
      std::unique_lock lock(mutex_);
      const std::size_t index = started_.size();
      started_.push_back(call.args.at(0).get<std::string>());
      changed_.notify_all();
      changed_.wait(lock, [&] { return index < open_; });
      lock.unlock();
      return fake_conversion(call);
    };
  }
  // Lets the next `n` conversions (in start order) run on.
  void open(std::size_t n = 1) {
    std::lock_guard lock(mutex_);
    open_ += n;
    changed_.notify_all();
  }
  // Waits until `n` conversions have started; false after five seconds.
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return started_.size() >= n; });
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::size_t open_ = 0;
};

// Polls until the job reads "done" or "error" and has its end time.
inline JobState wait_finished(const Job& job, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    JobState state = job.snapshot();
    if ((state.status == DONE || state.status == ERROR) && state.finished_at) return state;
    if (std::chrono::steady_clock::now() > deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The status in the job's manifest once it reads `status` (the manifest is
// written just after the end time is set); what it reads after five seconds
// otherwise.
inline std::string wait_manifest_status(const Job& job, const std::string& status) {
  std::string seen;
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(job.workdir() / MANIFEST_NAME);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const Json manifest = Json::parse(text, nullptr, false);
    seen = manifest.is_object() ? manifest.value("status", std::string()) : std::string();
    if (seen == status) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return seen;
}

// The jobs log while it lives.
class LogCapture {
 public:
  struct Entry {
    LogLevel level;
    std::string message, detail;
  };
  LogCapture() {
    previous_ =
        set_log_sink([this](LogLevel level, std::string_view, std::string_view message, std::string_view detail) {
          {
            std::lock_guard lock(mutex_);
            entries_.push_back({level, std::string(message), std::string(detail)});
          }
          grown_.notify_all();
        });
  }
  ~LogCapture() { set_log_sink(previous_); }
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The entries once there are `count` or more (as they stand after
  // `patience` otherwise): what a job does after it reads as finished, such
  // as writing its manifest, runs on on a worker thread the store does not
  // join, however busy the machine.
  std::vector<Entry> entries_once(std::size_t count, std::chrono::seconds patience = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    grown_.wait_for(lock, patience, [&] { return entries_.size() >= count; });
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable grown_;
  std::vector<Entry> entries_;
  LogSink previous_;
};

// An Onshape job run without usable keys ends with the family's credentials
// error, its own code and a 4xx status (it ended as an internal error).
inline void expect_onshape_keys_missing(const JobState& state) {
  EXPECT_EQ(state.status, ERROR);
  EXPECT_EQ(state.error,
            "No Onshape API credentials found. Set ONSHAPE_API plus either ONSHAPE_ACCESS_KEY + "
            "ONSHAPE_SECRET_KEY (from https://dev-portal.onshape.com/keys) or ONSHAPE_SECRET_BEARER.");
  EXPECT_EQ(state.error_code, "credentials_missing");
  EXPECT_EQ(state.error_status, 401);
  EXPECT_FALSE(state.robot_name);
}

}  // namespace vantorel::service::testing
