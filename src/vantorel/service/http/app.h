#pragma once
// The local HTTP conversion service: a browser front end (or any client)
// uploads a CAD file, gets a job id at once, polls the job, downloads the
// artefacts. create_app reads the settings (settings.h), builds the job
// store and the rate limiter, wires cloud mode when it is on, fills the one
// route table in the published order and returns the application, ready to
// bind and serve. Nothing is built until it is called; two applications in
// one process have their own store, limiter and routes.
//
// Every request passes, before its body is read: the Host check (when bound
// to a loopback address, a Host that is no loopback name is refused with 403:
// a page on another site cannot reach the service through a name it
// controls), then for a POST the Origin check (an Origin that is neither the
// service's own nor admitted by the origin rules gets 403, so no other page
// can submit work) and the rate limit (429 "Rate limit exceeded. Slow down
// and retry shortly." with Retry-After 5), then the body rules (a request
// Content-Encoding is refused with 415: a compressed body would slip past
// every size cap; a body other than an upload is capped at 8 MB). Those
// answers carry no cross-origin headers. Then the route, the 422 checks of
// its parameters, the handler; errors in the form {"detail": ...}. GET
// "/openapi.json" is the API description; the front end's static files, when
// present, answer every GET no route took.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vantorel/security/ratelimit.h"
#include "vantorel/service/catalogue_routes.h"
#include "vantorel/service/http/cloud.h"
#include "vantorel/service/http/health.h"
#include "vantorel/service/http/openapi.h"
#include "vantorel/service/http/route_table.h"
#include "vantorel/service/http/server.h"
#include "vantorel/service/http/settings.h"
#include "vantorel/service/job_execution.h"
#include "vantorel/service/job_store.h"

namespace vantorel::service::http {

// The API's title, summary and version.
const ApiInfo& service_info();

struct AppConfig {
  // The job folders' root; empty or none: from the environment (settings.h).
  std::optional<std::filesystem::path> work_root;
  int max_workers = 2;
  // Cloud mode; none: VANTOREL_CLOUD.
  std::optional<bool> cloud;

  // Seams, each defaulting to this build's real part:
  std::optional<ConversionExecutor> executor;           // isolated_executor()
  std::shared_ptr<CloudLayer> cloud_layer;               // hosted_cloud_layer() (none)
  std::optional<std::filesystem::path> static_dir;       // <package data>/service/static
  security::MonotonicClock clock;                        // the monotonic clock (rate limit)
  std::function<bool()> vlm_switched_on;                 // vlm::opinion_wanted, unasked
  std::optional<MlProbes> ml_probes;                     // default_ml_probes()
  std::function<bool()> ik_available;                    // kinematics::ik_available()
  NearestRobots nearest_robots;                          // retrieval::nearest_robots on the shipped index
  ServerLimits limits;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  JobStore& store();
  const ServiceSettings& settings() const;
  // Set in cloud mode.
  const std::optional<CloudState>& cloud() const;
  const RouteTable& routes() const;
  Json openapi() const;

  // Binds `host` and `port` (0: a free one) and returns the port. Bound to a
  // loopback address, requests must name the service by a loopback Host.
  int bind(const std::string& host, int port);
  // Serves until stop(); false when it could not listen.
  bool serve();
  // Stops serving (returns at once) and lets the store start no new runs.
  void stop();

 private:
  friend std::unique_ptr<App> create_app(const AppConfig& config);
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The application. Throws std::invalid_argument for a VANTOREL_RATE_LIMIT
// that is no number and for an origin pattern that does not compile;
// errors::NotAvailableError "the hosted-cloud layer is not available in this
// build" in cloud mode without a provider; what the store or the cloud layer
// throw while they are made.
std::unique_ptr<App> create_app(const AppConfig& config = {});

}  // namespace vantorel::service::http

// The module at large (its place in the map, its rules and what it leans on):
//
// The local HTTP service (`vantorel::service::http`): `create_app` and `App` (`app`: settings,
// store, limiter, cloud wiring, the routes in their published order, the pre-body checks (loopback
// Host, POST Origin, rate limit, request Content-Encoding, body caps), 405/404 and the static
// front end last); cpp-httplib in `server_httplib.cpp` alone, a module opened on the first server
// (our connection loop: keep-alive, a whole-head time limit (408, then closed), a body left unread
// closes its connection after draining; the pre-body check also answers "Expect: 100-continue";
// a body held to a least pace after a grace (408), requests with a body kept off a few threads
// (503 with Retry-After)); heads arriving, idle connections and drains wait on one watching
// thread, a serving thread only serves a request whose head is in (`connection_pool`);
// the one route table with
// typed parameters, the 422 checks and path templates (`route_table`) and the API description
// generated from it (`openapi`); the request and answer types (`exchange`); settings from the
// environment (`settings`); cross-origin rules, same-origin and the strict loopback-Host test
// (`cors`); uploads spooled to `<root>/.incoming` while they stream in, cut at the ceiling, a
// form's text fields at the JSON body's cap (`uploads`), JSON bodies through the one bounded
// reader, 400 past its nesting cap, 422 "finite_number" for a number that is not finite
// (`json_body`); an edit of a busy job answered 409 with Retry-After; the route groups
// (`routes.h`: `upload_routes`, `job_routes`, `edit_routes` (segmentation review, job edits,
// /queue, /wizard, /simulate, /ik), `viewer_files`, `health` with `ml_status`,
// `catalogue_lookups`: the rows of `service/catalogue_routes`); the front end's files with entity
// tags and 304 (`static_files`); the hosted-cloud layer's interface, its wiring and the feedback
// route (`cloud`; no provider in this build)
//
// Its place in the module order: the HTTP service over the job store: routes, uploads, limits,
// cross-origin rules, the front end.
