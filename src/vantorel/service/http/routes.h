#pragma once
// The service's own route groups, each adding its rows to the one table in
// the published order (app.cpp calls them in that order; groups built later
// slot in between). Handlers reach the application only through the
// context, which outlives the table.

#include <functional>
#include <optional>

#include "vantorel/service/catalogue_routes.h"
#include "vantorel/service/http/cloud.h"
#include "vantorel/service/http/health.h"
#include "vantorel/service/http/route_table.h"
#include "vantorel/service/job_store.h"

namespace vantorel::service::http {

struct AppContext {
  JobStore* store = nullptr;
  // Set in cloud mode.
  std::optional<CloudState> cloud;
  // Whether the vision-language opinion runs when a request does not say.
  std::function<bool()> vlm_switched_on;
  MlProbes ml;
  // Whether /ik can solve on this server.
  std::function<bool()> ik_available;
  // The robot index behind /retrieve.
  NearestRobots nearest_robots;
};

// GET /health.
void add_health_route(RouteTable& table, AppContext& app);
// GET /templates, /archetypes, /archetypes/match, /classify, /retrieve.
void add_catalogue_routes(RouteTable& table, AppContext& app);
// POST /convert and POST /jobs/{job_id}/redo.
void add_convert_routes(RouteTable& table, AppContext& app);
// POST /convert/multipose and POST /convert/onshape.
void add_multipose_and_onshape_routes(RouteTable& table, AppContext& app);
// POST /segment, /paint, /jobs/{job_id}/segment-apply,
// /jobs/{job_id}/paint-apply.
void add_segmentation_routes(RouteTable& table, AppContext& app);
// The edits of a finished job and the review assistance beside them, one
// group because their rows interleave: POST /jobs/{job_id}/apply, /motion,
// /joints/set, /sensors/add, /motion/trajectory; GET /queue, /wizard; POST
// /bulk, /ik, /reorient; GET /simulate.
void add_edit_routes(RouteTable& table, AppContext& app);
// GET /jobs, /jobs/{job_id}, its simspec, downloads and formats.
void add_job_routes(RouteTable& table, AppContext& app);
// GET /jobs/{job_id}/files/{path:path}.
void add_viewer_route(RouteTable& table, AppContext& app);

// The parameter every job route takes.
Param job_id_param();
// The job of the request's id, or HttpError 404 "Unknown job id.".
JobPtr known_job(AppContext& app, const RouteCall& call);
// A job's public record as the answer, with the route's status.
Answer job_answer(const Job& job, const RouteCall& call);
// The same of a state an edit handed back (JobStore's re-exporting edits).
Answer job_answer(const JobState& state, const RouteCall& call);
// A job just submitted, as it was filed (its run may already be under way
// or over), with the route's status: the answer of every submitting route.
Answer new_job_answer(const Job& job, const RouteCall& call);

}  // namespace vantorel::service::http
