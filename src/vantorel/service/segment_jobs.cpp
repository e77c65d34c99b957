// Segmentation jobs: a mesh upload's proposed split, parked for review, then
// converted in place with the confirmed plan, or any stored upload cut again
// by refined planes or labels.

#include "vantorel/dataset/logger.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/export_source.h"
#include "vantorel/service/job_log.h"
#include "vantorel/service/job_store.h"
#include "vantorel/service/summary.h"
#include "vantorel/service/turns.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"

namespace vantorel::service {
namespace {

// The options of a conversion in place; the rest keep their defaults.
PipelineOptions in_place_options() {
  PipelineOptions options;
  options.collision = true;
  options.write_zip = true;
  options.write_review = true;
  options.log_dataset = false;
  options.export_sdf = true;
  return options;
}

// The name given with the upload (?name= with /segment), else none: it names
// the proposed robot, its first cut and the confirmed split alike, so a redo,
// which repeats the recorded cut with its options, names it so too.
std::optional<std::string> requested_name(const std::filesystem::path& workdir) {
  std::optional<std::string> name = submitted_options(workdir).value_or(PipelineOptions{}).robot_name;
  if (name && name->empty()) name.reset();
  return name;
}

// The proposal run must not leave a job half-converted: a job whose run is
// still queued or running is refused, with the readiness check's text.
void refuse_unfinished(std::string_view job_id, const JobState& state) {
  if (state.status == QUEUED || state.status == RUNNING) {
    throw EditRefusedError("job " + std::string(job_id) + " is not in a completed state (" + state.status + ")");
  }
}

}  // namespace

// The runner frame, with the proposal inside: the proposal and the
// provisional name are set before the automatic cut starts, so a client
// polling during the cut already sees them.
void JobStore::run_segment(const JobPtr& job, const std::filesystem::path& input) {
  job->update([](JobState& s) {
    s.started_at = wall_clock_now();
    s.status = RUNNING;
  });
  persist(*job);
  const std::filesystem::path out = job->workdir() / "out";
  try {
    Json proposal = executor_(proposal_call(input, out), job_budget());
    const bool monolith = proposal.value("is_monolith", false);
    const Json planes = proposal.value("suggested_cut_planes", Json::array());
    const std::optional<std::string> name = requested_name(job->workdir());
    job->update([&](JobState& s) {
      s.segmentation = proposal;
      s.robot_name = name.value_or(util::path_stem(s.filename));
    });
    if (monolith && planes.is_array() && !planes.empty()) {
      try {
        const ConversionCall cut = paint_call(input, out, submitted_options(job->workdir()).value_or(PipelineOptions{}),
                                              std::nullopt, planes.get<std::vector<Json>>());
        const ConversionResult result = executor_(cut, job_budget()).get<ConversionResult>();
        const bool recorded = record_produced_scene(job->workdir(), produced_scene(cut, result));
        Json summary = summarize(result);
        job->update([&](JobState& s) {
          s.robot_name = result.robot_name;
          s.result = std::move(summary);
          s.scene_unrecorded = !recorded;
        });
      } catch (const security::IsolationStopped&) {
        // The service is stopping: the job is interrupted, not parked uncut.
        throw;
      } catch (const std::exception& error) {
        // The proposal stands without a first cut; the reason goes to the log.
        log_jobs(LogLevel::Warning, "automatic cut of job " + job->id() + " failed", error.what());
      }
    }
    job->update([](JobState& s) { s.status = DONE; });
  } catch (const std::exception& error) {
    log_jobs(LogLevel::Warning, "job " + job->id() + " failed", error.what());
    job->update([&](JobState& s) { record_error(s, error); });
  }
  end_run(job);
}

void JobStore::finish_in_place(const JobPtr& job, const ConversionCall& call, const StoredCut& cut,
                               const models::ConversionResult& result) {
  // A later cut that is recorded makes the job's edits know their scene
  // again, as its redo its cut.
  const bool scene_recorded = record_produced_scene(job->workdir(), produced_scene(call, result));
  bool unrecorded = false;
  try {
    record_cut(job->workdir(), cut);
  } catch (const std::exception& error) {
    // The earlier cut no longer made this robot: a redo must not repeat it,
    // nor, with no record left, convert the upload uncut. The manifest says
    // so, which a redo reads.
    unrecorded = true;
    std::error_code ignored;
    std::filesystem::remove(job->workdir() / CUT_RECORD_NAME, ignored);
    log_jobs(LogLevel::Warning, "could not record the cut of job " + job->id(), error.what());
  }
  // The conversion placed the parts afresh, without the job's earlier turn:
  // kept, the next edit would turn the new robot by it all of a sudden.
  try {
    clear_turn(job->workdir());
  } catch (const std::exception& error) {
    log_jobs(LogLevel::Warning, "could not clear the turn of job " + job->id(), error.what());
  }
  Json summary = summarize(result);
  job->update([&](JobState& s) {
    s.robot_name = result.robot_name;
    s.kind = "convert";
    s.segmentation.reset();
    s.result = std::move(summary);
    s.status = DONE;
    s.manual_rotation.reset();
    s.cut_unrecorded = unrecorded;
    s.scene_unrecorded = !scene_recorded;
  });
  persist(*job);
}

JobPtr JobStore::apply_segmentation(std::string_view job_id, const Json& plan) {
  const std::string id(job_id);
  // Looked up before its lock is made: an id of no job leaves no lock behind.
  const JobPtr job = get(job_id);
  if (!job) throw UnknownJobError(id);
  const EditLock held = lock_for_edit(id);
  const JobState state = job->snapshot();
  if (state.kind != "segment") throw EditRefusedError("job " + id + " is not a segmentation job");
  refuse_unfinished(job_id, state);
  const std::optional<std::filesystem::path> input = input_path(job_id);
  if (!input) throw EditRefusedError("segment job has no stored input file");
  PipelineOptions options = in_place_options();
  options.export_usd = true;
  options.export_world = true;
  options.robot_name = requested_name(state.workdir);
  const StoredCut cut{std::nullopt, std::nullopt, plan, options};
  const ConversionCall call = cut_call(*input, state.workdir / "out", cut);
  finish_in_place(job, call, cut, run_edit_call(call).get<ConversionResult>());
  return job;
}

JobPtr JobStore::repaint(std::string_view job_id, const std::optional<std::vector<Json>>& planes,
                         const std::optional<std::vector<std::int64_t>>& labels) {
  const std::string id(job_id);
  const JobPtr job = get(job_id);
  if (!job) throw UnknownJobError(id);
  const EditLock held = lock_for_edit(id);
  const std::optional<std::filesystem::path> input = input_path(job_id);
  if (!input) throw EditRefusedError("job has no stored input file to re-cut");
  if (planes.has_value() == labels.has_value()) throw EditRefusedError("provide exactly one of planes or labels");
  const JobState state = job->snapshot();
  refuse_unfinished(job_id, state);
  PipelineOptions options = in_place_options();
  options.robot_name = state.robot_name && !state.robot_name->empty() ? *state.robot_name : util::path_stem(state.filename);
  const StoredCut cut{planes, labels, std::nullopt, options};
  const ConversionCall call = cut_call(*input, state.workdir / "out", cut);
  const ConversionResult result = run_edit_call(call).get<ConversionResult>();
  if (planes) {
    try {
      // Beside the job's correction log, never in the service's working folder.
      dataset::log_monolith_cut(result.robot_name, input->string(), result.cut_planes, result.num_links,
                                state.workdir / "out" / dataset::MONOLITH_CUTS_LOG);
    } catch (const std::exception&) {
      // The dataset log is a by-product; the re-cut stands without it.
    }
  }
  finish_in_place(job, call, cut, result);
  return job;
}

}  // namespace vantorel::service
