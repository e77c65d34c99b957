// The read-only routes a client follows a job with: the job list, one job's
// record, its physics-preview spec, each artefact as a download and the list
// of description formats it produced. Each request looks its job up afresh;
// files are read from disk at request time and streamed.

#include <unistd.h>

#include "vantorel/service/http/routes.h"
#include "vantorel/service/http/static_files.h"
#include "vantorel/service/job_files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::http {
namespace {

std::string not_ready(const std::string& status) { return "Job not ready (status: " + status + ")."; }

Answer list_jobs(const RouteCall& call, AppContext& app) {
  // Made an array up front, so an empty store answers [] and not the null of a default Json.
  Json jobs = Json::array();
  for (const JobPtr& job : app.store->list_jobs()) jobs.push_back(job->public_dict());
  return json_answer(Json{{"jobs", std::move(jobs)}}, call.route.status);
}

Answer get_simspec(const RouteCall& call, AppContext& app) {
  const JobPtr job = known_job(app, call);
  // The checks and the file name below all use this one copy of the state, even if the job moves
  // on meanwhile.
  const JobState state = job->snapshot();
  // A failed job gets this same text, without its error. The robot name must be present and not
  // empty because the spec's file name is built from it.
  if (state.status != DONE || !state.robot_name || state.robot_name->empty()) throw HttpError(409, "Job not ready.");
  std::uint64_t size = 0;
  // The path goes in as separate parts below the store's root, and the call fills in size.
  // Whatever makes the open fail, the client sees the 404.
  const int fd = open_beneath(app.store->root(), {job->id(), "out", *state.robot_name + ".simspec.json"}, size);
  if (fd < 0) throw HttpError(404, "No simspec for this job.");
  // The text is read whole and the descriptor closed before parsing, so a spec that does not parse
  // cannot leave it open.
  const std::string text = read_all(fd, size);
  ::close(fd);
  // A spec that is not JSON is the server's fault: it fails the request.
  return json_answer(util::json_loads(text), call.route.status);
}

// The one helper behind every download: the job's file of `kind`, streamed
// with `media_type` and offered for download under its own name.
Answer artifact(const RouteCall& call, AppContext& app, const std::string& kind, const std::string& media_type) {
  const JobPtr job = known_job(app, call);
  const JobState state = job->snapshot();
  // Tested before the general check, which would otherwise answer a failed job with "Job not ready
  // (status: error)." and hide the reason.
  if (state.status == ERROR) throw HttpError(409, "Conversion failed: " + state.error.value_or(""));
  if (state.status != DONE) throw HttpError(409, not_ready(state.status));
  std::optional<ArtifactFile> file = app.store->open_artifact(job->id(), kind);
  if (!file) throw HttpError(404, "No " + kind + " artifact for this job.");
  Answer answer;
  answer.status = call.route.status;
  answer.media_type = media_type;
  answer.set_header("Content-Disposition", attachment_header(file->path().filename().string()));
  // Taken in a statement of its own: the order in which call arguments are evaluated is
  // unspecified, and release() gives the descriptor up to FileBody, which closes it.
  const std::uint64_t size = file->size();
  answer.file = std::make_shared<FileBody>(file->release(), size);
  return answer;
}

Answer list_formats(const RouteCall& call, AppContext& app) {
  const JobPtr job = known_job(app, call);
  const std::string status = job->snapshot().status;
  // Failed jobs are not told apart here as they are in artifact: they answer 409 with "error" as
  // the status.
  if (status != DONE) throw HttpError(409, not_ready(status));
  Json formats = Json::array();
  Json urls = Json::object();
  for (const std::string& kind : app.store->available_formats(job->id())) {
    formats.push_back(kind);
    // Must match the path download_route registers for the kind: "urdf" of job 0123456789ab gives
    // /jobs/0123456789ab/urdf.
    urls[kind] = "/jobs/" + call.text("job_id") + "/" + kind;
  }
  return json_answer(Json{{"formats", std::move(formats)}, {"urls", std::move(urls)}}, call.route.status);
}

// Gives a job's GET routes their common shape: status 200, no body and one path parameter. The
// path must spell it {job_id}, the name job_id_param declares and known_job reads.
Route job_route(std::string path, std::string name, std::string description,
                std::function<Answer(const RouteCall&)> handler) {
  return Route{"GET",          std::move(path),          200, std::move(name), std::move(description), {job_id_param()},
               BodyKind::None, [handler = std::move(handler)](RouteCall& call) { return handler(call); }};
}

// The kind serves as the last path segment, the end of the route's name and the key the store
// opens the file by. It is captured by value because the handler runs long after this call has
// returned.
Route download_route(AppContext& app, const std::string& kind, const std::string& media_type) {
  return job_route("/jobs/{job_id}/" + kind, "download_" + kind, "",
                   [&app, kind, media_type](const RouteCall& call) { return artifact(call, app, kind, media_type); });
}

}  // namespace

Param job_id_param() { return Param{"job_id", ParamIn::Path, ParamType::Text, true}; }

// Callers may use the result without a null check, since an unknown id leaves here as a 404.
JobPtr known_job(AppContext& app, const RouteCall& call) {
  JobPtr job = app.store->get(call.text("job_id"));
  if (!job) throw HttpError(404, "Unknown job id.");
  return job;
}

Answer job_answer(const Job& job, const RouteCall& call) { return job_answer(job.snapshot(), call); }

Answer job_answer(const JobState& state, const RouteCall& call) {
  return json_answer(public_dict(state), call.route.status);
}

// Answers with the job's filed view, where job_answer takes a snapshot at the time of the call.
Answer new_job_answer(const Job& job, const RouteCall& call) {
  return json_answer(job.filed_public_dict(), call.route.status);
}

// The handlers hold app by reference, so it must outlive the table.
void add_job_routes(RouteTable& table, AppContext& app) {
  table.add(Route{"GET", "/jobs", 200, "list_jobs", "", {}, BodyKind::None,
                  [&app](RouteCall& call) { return list_jobs(call, app); }});
  // The temporary JobPtr lives until the whole expression ends, so the reference passed to
  // job_answer stays valid while the answer is built.
  table.add(job_route("/jobs/{job_id}", "get_job", "",
                      [&app](const RouteCall& call) { return job_answer(*known_job(app, call), call); }));
  table.add(job_route("/jobs/{job_id}/simspec", "get_simspec", "Physics-preview spec for an in-browser simulation.",
                      [&app](const RouteCall& call) { return get_simspec(call, app); }));
  table.add(download_route(app, "package", "application/zip"));
  table.add(download_route(app, "urdf", "application/xml"));
  table.add(download_route(app, "sdf", "application/xml"));
  table.add(download_route(app, "usd", "application/octet-stream"));
  table.add(download_route(app, "mjcf", "application/xml"));
  table.add(download_route(app, "drake", "application/x-yaml"));
  table.add(job_route("/jobs/{job_id}/formats", "list_formats",
                      "Which description formats this finished job produced (desktop export panel).",
                      [&app](const RouteCall& call) { return list_formats(call, app); }));
  table.add(download_route(app, "world", "application/xml"));
  table.add(download_route(app, "review", "application/json"));
}

}  // namespace vantorel::service::http
