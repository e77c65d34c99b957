#pragma once
// The job store behind the conversion service: a submission returns at once
// with a queued job, a small fixed pool of worker threads runs the
// conversions in submission order (each in the conversion worker process,
// entry_points.h), clients poll a job's public view and then download its
// artefacts. Jobs are found again after a restart from their manifests.
// Nothing here knows HTTP: the routes translate requests and answers.
//
// VANTOREL_JOB_TIMEOUT (read at the start of every run): seconds one
// conversion may take; unset, empty or not above 0 means no limit. Text
// that is not a number fails the run ("internal_error").

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/pipeline/options.h"
#include "vantorel/service/artifacts.h"
#include "vantorel/service/entry_points.h"
#include "vantorel/service/job.h"
#include "vantorel/service/job_execution.h"
#include "vantorel/service/stored_names.h"
#include "vantorel/service/worker_pool.h"

namespace vantorel::service {

// No job of that id (the routes answer 404 "Unknown job id."). what() is
// the id.
class UnknownJobError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};
// The job exists but is not finished: "job <id> is not in a completed state
// (<status>)" (the routes answer 409).
class JobNotReadyError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class JobStore {
 public:
  // Creates `root` (parents included). `executor` runs the conversions.
  explicit JobStore(std::filesystem::path root, int max_workers = 2, ConversionExecutor executor = isolated_executor());
  // Shuts down and waits for the runs under way.
  ~JobStore();
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // --- Lookup ------------------------------------------------------------
  // The job, or null. An id not in memory is rebuilt from its manifest (and
  // kept); an id not of the store's form touches no file.
  JobPtr get(std::string_view job_id);
  // The jobs in memory, in the order they were filed.
  std::vector<JobPtr> list_jobs() const;
  // The job of a finished run, for edits: throws UnknownJobError, or
  // JobNotReadyError unless it is "done" with a robot name.
  JobPtr ready_job(std::string_view job_id);
  // Told about each job whose run ended, after its manifest was written, on
  // that job's worker thread; its failure is logged, never the job's.
  void set_completion_hook(std::function<void(const Job&)> hook);

  // --- Submission (each returns the queued job at once) --------------------
  // An upload: stored as input/<stored_upload_name(filename)>.
  JobPtr submit(std::string_view filename, std::string_view data,
                const std::optional<PipelineOptions>& options = std::nullopt,
                const std::optional<Json>& meta = std::nullopt);
  // An upload already written to `spooled`, a file on the store root's file
  // system (under spool_dir()), which the store moves into the job's input/;
  // otherwise as submit. The name is checked before anything moves.
  JobPtr submit_file(std::string_view filename, const std::filesystem::path& spooled,
                     const std::optional<PipelineOptions>& options = std::nullopt,
                     const std::optional<Json>& meta = std::nullopt);
  // An Onshape document: no input/; `filename` is the URL as given.
  JobPtr submit_onshape(const std::string& url, const std::optional<PipelineOptions>& options = std::nullopt);
  // Two poses: input/poseA<suffix of a>, input/poseB<suffix of b>.
  JobPtr submit_multipose(std::string_view filename_a, std::string_view data_a, std::string_view filename_b,
                          std::string_view data_b, const std::optional<PipelineOptions>& options = std::nullopt);
  // Two poses already spooled (see submit_file).
  JobPtr submit_multipose_files(std::string_view filename_a, const std::filesystem::path& spooled_a,
                                std::string_view filename_b, const std::filesystem::path& spooled_b,
                                const std::optional<PipelineOptions>& options = std::nullopt);
  // A fused shell cut by planes or labels (kept only in the queued call).
  JobPtr submit_paint(std::string_view filename, std::string_view data, const std::optional<std::vector<Json>>& planes,
                      const std::optional<std::vector<std::int64_t>>& labels = std::nullopt,
                      const std::optional<PipelineOptions>& options = std::nullopt);

  // --- Artefacts -------------------------------------------------------------
  // The artefact of a finished job when it is a regular file, else none
  // (unknown job or kind, unfinished job, missing file, a link).
  std::optional<std::filesystem::path> artifact_path(std::string_view job_id, std::string_view kind);
  // The same, opened without following links (O_NOFOLLOW at every step).
  std::optional<ArtifactFile> open_artifact(std::string_view job_id, std::string_view kind);
  // The description formats whose files a finished job has, in listing order.
  std::vector<std::string> available_formats(std::string_view job_id);
  // The job's stored upload (the first regular file of input/ by name), any
  // status; none for an unknown job or one without input/.
  std::optional<std::filesystem::path> input_path(std::string_view job_id);
  // Every regular file of the job's input/, by name (a two-pose job gives
  // pose A, then pose B); empty for an unknown job or one without input/.
  std::vector<std::filesystem::path> input_files(std::string_view job_id);
  // Where uploads are written while they arrive, before a job holds them:
  // <root>/.incoming (created on first use). Never a job's folder: job ids
  // have no dot.
  std::filesystem::path spool_dir() const;
  // The options the job was submitted with (options.json), none when absent
  // or unreadable.
  std::optional<PipelineOptions> stored_options(std::string_view job_id);

  // --- Teardown ----------------------------------------------------------------
  // No new runs; waiting runs never start (their jobs stay "queued"); runs
  // under way end normally. Returns at once.
  void shutdown();
  // shutdown(), then the root and everything under it removed, errors
  // ignored. The table is kept.
  void cleanup();

 private:
  struct NewJob;
  NewJob make_job_dir(bool with_input);
  NewJob store_upload(std::string_view filename, const std::function<void(const std::filesystem::path&)>& place);
  JobPtr submit_file_with(std::string_view filename, const std::function<void(const std::filesystem::path&)>& place,
                          const std::optional<PipelineOptions>& options, const std::optional<Json>& meta);
  JobPtr queue_multipose(std::string_view filename_a, std::string_view filename_b,
                         const std::function<void(const std::filesystem::path&, const std::filesystem::path&)>& place,
                         const std::optional<PipelineOptions>& options);
  JobPtr file_and_queue(JobState state, const PipelineOptions& options, ConversionCall call);
  void run(const JobPtr& job, const ConversionCall& call);
  void notify(const Job& job);
  void persist(const Job& job) const;
  JobPtr rehydrate(const std::string& job_id);
  std::optional<std::pair<std::filesystem::path, std::string>> artifact_file(std::string_view job_id,
                                                                             std::string_view kind);

  std::filesystem::path root_;
  ConversionExecutor executor_;
  mutable std::mutex lock_;  // guards the table only
  std::vector<JobPtr> order_;
  std::unordered_map<std::string, JobPtr> jobs_;
  std::mutex hook_mutex_;
  std::function<void(const Job&)> completion_hook_;
  WorkerPool pool_;  // last: its threads go before the rest
};

}  // namespace vantorel::service
