/*
 * Assembles the HTTP service and decides what happens to a request between its arrival and a
 * route's handler. create_app builds the parts in dependency order inside one heap-allocated Impl,
 * and App then exposes bind, serve and stop over them. The server calls ServiceHandler twice per
 * request: before_body may refuse it on its headers alone, and answer then routes it and turns
 * exceptions into answers. The handler reads the route table by reference and the loopback flag
 * that App::bind sets, so the Impl must outlive the serving.
 */
#include "vantorel/service/http/app.h"

#include <atomic>

#include "vantorel/errors.h"
#include "vantorel/kinematics/viewer_ik.h"
#include "vantorel/retrieval/nearest.h"
#include "vantorel/service/http/cors.h"
#include "vantorel/service/http/json_body.h"
#include "vantorel/service/http/routes.h"
#include "vantorel/service/http/static_files.h"
#include "vantorel/service/http/uploads.h"
#include "vantorel/service/job_log.h"
#include "vantorel/util/http.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/vlm/assist.h"

namespace vantorel::service::http {
namespace fs = std::filesystem;
namespace {

// Spool files older than this were left by a service that stopped mid-upload.
constexpr double kStaleSpoolSeconds = 3600.0;

// An answer of the layers outside the routes: no cross-origin headers.
Answer outer_refusal(int status, const std::string& detail) {
  Answer answer = detail_answer(status, detail);
  answer.outer = true;
  return answer;
}

// Whether the request names the service by a loopback host: its one Host
// header is a loopback one. Several Host headers are refused (which one a
// proxy or the origin check would read is anyone's guess); a request with
// none comes from no browser, so no page can send it through a name it
// controls.
bool names_loopback_host(const RequestHead& head) {
  // Counts Host headers across the whole list. With two of them the second fails on the count
  // before its value is read, even if both say localhost; with none the loop finds nothing to
  // refuse.
  int hosts = 0;
  for (const auto& [name, value] : head.headers) {
    if (!iequals(name, "Host")) continue;
    if (++hosts > 1 || !loopback_host_header(value)) return false;
  }
  return true;
}

class ServiceHandler final : public HttpHandler {
 public:
  ServiceHandler(const RouteTable& table, CorsPolicy cors, std::unique_ptr<security::RateLimiter> limiter,
                 std::optional<fs::path> static_dir, Json openapi)
      : table_(table),
        cors_(std::move(cors)),
        limiter_(std::move(limiter)),
        static_dir_(std::move(static_dir)),
        openapi_(std::move(openapi)) {}

  // Atomic because App::bind writes it after the handler is built, while serving threads may read
  // it. False leaves the Host check off.
  std::atomic<bool> loopback_only{false};

  // Returning nullopt lets the request go on to its body; an answer ends it there. The Host check
  // comes first because the origin test below compares against that same Host.
  std::optional<Answer> before_body(const RequestHead& head) override {
    const std::optional<std::string> host = head.header("Host");
    if (loopback_only && !names_loopback_host(head)) {
      return outer_refusal(403, "This service answers only to a loopback host name such as localhost or 127.0.0.1.");
    }
    if (head.method == "POST") {
      const std::optional<std::string> origin = head.header("Origin");
      // A POST without an Origin passes, as clients other than browsers often send none. A missing
      // Host is compared as empty text.
      if (origin && !same_origin(*origin, host.value_or("")) && !cors_.admits(*origin)) {
        return outer_refusal(403, "Requests from the origin '" + *origin + "' are not allowed.");
      }
      // Asked after the origin test, so a POST refused for its origin uses up none of the client's
      // allowance. A null limiter means no rate is configured.
      if (limiter_ && !limiter_->allow_request(security::ClientRequest{head.headers, head.remote_addr})) {
        Answer refusal = outer_refusal(security::RATE_LIMIT_STATUS, security::RATE_LIMIT_DETAIL);
        refusal.set_header("Retry-After", security::RATE_LIMIT_RETRY_AFTER);
        return refusal;
      }
    }
    if (!head.has_body()) return std::nullopt;
    // A compressed body would be inflated past every size cap.
    if (const auto encoding = head.header("Content-Encoding");
        encoding && !iequals(util::py_strip(*encoding), "identity")) {
      return decorated(head, detail_answer(415, "Compressed request bodies are not accepted (Content-Encoding: " +
                                                    *encoding + "); send the body uncompressed."));
    }
    // The table is consulted here just to learn the body kind; route() matches again later. A path
    // that no route takes counts as no upload, so the JSON cap holds for it too. Only a declared
    // length can be judged at this point.
    const std::optional<RouteMatch> match = table_.match(head.method, head.path);
    const bool upload = match && match->route->body == BodyKind::Form;
    if (!upload && head.content_length && *head.content_length > MAX_JSON_BODY_BYTES) {
      return decorated(head, detail_answer(413, "The request body is larger than 8 MB."));
    }
    return std::nullopt;
  }

  // Refusals thrown below become answers here, and success and error alike leave through
  // decorated(), so a page on an admitted origin can read the error as well.
  Answer answer(const RequestHead& head, BodyReader& body) override {
    Answer result;
    try {
      result = route(head, body);
    } catch (const HttpError& error) {
      result = detail_answer(error.status, error.detail);
      for (const auto& [name, value] : error.headers) result.set_header(name, value);
    } catch (const std::exception& error) {
      // The exception's text goes to the log alone; the client gets a fixed sentence, so internal
      // paths or messages don't leak into the answer.
      failed(head, error.what());
      result = detail_answer(500, "Internal Server Error");
    }
    return decorated(head, std::move(result));
  }

  void failed(const RequestHead& head, const std::string& what) override {
    log_to(SERVICE_LOGGER, LogLevel::Error, head.method + " " + head.path + " failed", what);
  }

 private:
  Answer decorated(const RequestHead& head, Answer answer) const {
    cors_.decorate(head, answer);
    return answer;
  }

  // The order matters: a preflight is answered before the table could turn its method into a 405,
  // and a path known under another method gets that 405 before the static files are tried.
  Answer route(const RequestHead& head, BodyReader& body) {
    if (CorsPolicy::is_preflight(head)) return cors_.preflight(head);
    const bool get = head.method == "GET" || head.method == "HEAD";
    if (get && head.path == "/openapi.json") return json_answer(openapi_);
    if (const std::optional<RouteMatch> match = table_.match(head.method, head.path)) {
      // The parameters are checked while the call is being built, so a check that throws keeps the
      // handler from running.
      RouteCall call{*match->route, head, body, check_params(*match->route, head, match->path_args)};
      return match->route->handler(call);
    }
    if (const std::vector<std::string> methods = table_.methods_for(head.path); !methods.empty()) {
      Answer refusal = detail_answer(405, "Method Not Allowed");
      std::string allow;
      // Joins the methods with commas: GET and POST give "GET, POST".
      for (const std::string& method : methods) allow += (allow.empty() ? "" : ", ") + method;
      refusal.set_header("Allow", allow);
      return refusal;
    }
    // Registered last: the front end answers only what no route took.
    if (get && static_dir_) return static_answer(*static_dir_, head);
    return detail_answer(404, "Not Found");
  }

  // Not owned: this is Impl's table, filled before the handler is made.
  const RouteTable& table_;
  CorsPolicy cors_;
  std::unique_ptr<security::RateLimiter> limiter_;
  std::optional<fs::path> static_dir_;
  Json openapi_;
};

}  // namespace

const ApiInfo& service_info() {
  static const ApiInfo info{"Orvanel API (vantorel engine)",
                            "Automated CAD-to-URDF conversion API — STEP, IGES, mesh, SolidWorks and Onshape in; URDF, "
                            "SDF, MJCF and USD out.",
                            "1.0"};
  return info;
}

// Members are destroyed in reverse order, so the store outlives the context that points to it, and
// the table outlives the handler's reference. Living on the heap keeps their addresses fixed when
// ownership moves into App.
struct App::Impl {
  ServiceSettings settings;
  std::unique_ptr<JobStore> store;
  AppContext context;
  RouteTable table;
  Json openapi;
  std::shared_ptr<ServiceHandler> handler;
  std::unique_ptr<HttpServer> server;  // last: it goes first
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Stops serving before any member goes. After an explicit stop() this is a second call, so both
// parts must accept being stopped twice.
App::~App() { stop(); }

JobStore& App::store() { return *impl_->store; }
const ServiceSettings& App::settings() const { return impl_->settings; }
const std::optional<CloudState>& App::cloud() const { return impl_->context.cloud; }
const RouteTable& App::routes() const { return impl_->table; }
Json App::openapi() const { return impl_->openapi; }

int App::bind(const std::string& host, int port) {
  // Set before the port is bound, so no request can arrive while the Host check still has its old
  // value.
  impl_->handler->loopback_only = util::is_loopback_host(host);
  return impl_->server->bind(host, port);
}

bool App::serve() { return impl_->server->listen(); }

void App::stop() {
  // The server goes first, so new requests are cut off before the store stops starting runs.
  impl_->server->stop();
  impl_->store->shutdown();
}

std::unique_ptr<App> create_app(const AppConfig& config) {
  auto impl = std::make_unique<App::Impl>();
  impl->settings = read_settings(config.work_root, config.cloud);
  // Made before the store, as is the cloud check below, so a configuration that throws here leaves
  // no store behind.
  CorsPolicy cors(impl->settings.cors);
  std::shared_ptr<CloudLayer> layer;
  if (impl->settings.cloud) {
    layer = config.cloud_layer ? config.cloud_layer : hosted_cloud_layer();
    if (!layer) throw errors::NotAvailableError(CLOUD_NOT_AVAILABLE);
  }
  impl->store = std::make_unique<JobStore>(impl->settings.work_root, config.max_workers,
                                           config.executor ? *config.executor : isolated_executor());
  // An edit never waits on a connection thread for another edit of its job.
  impl->store->refuse_busy_edits(true);
  // Needs the store for its spool folder. The age limit spares recent files: one 10 minutes old
  // stays, one two hours old is swept.
  sweep_spool(impl->store->spool_dir(), kStaleSpoolSeconds);
  std::unique_ptr<security::RateLimiter> limiter;
  if (impl->settings.rate_per_minute) {
    // The window is 60 seconds, so a setting of 30 means 30 requests per minute.
    limiter = std::make_unique<security::RateLimiter>(*impl->settings.rate_per_minute, 60.0,
                                                      config.clock ? config.clock : security::monotonic_seconds);
  }

  AppContext& context = impl->context;
  context.store = impl->store.get();
  context.vlm_switched_on =
      config.vlm_switched_on ? config.vlm_switched_on : [] { return vlm::opinion_wanted(std::nullopt); };
  context.ml = config.ml_probes ? *config.ml_probes : default_ml_probes();
  context.ik_available = config.ik_available ? config.ik_available : [] { return kinematics::ik_available(); };
  context.nearest_robots = config.nearest_robots ? config.nearest_robots : [](const Json& signature, std::int64_t k) {
    return retrieval::nearest_robots(signature, k);
  };

  // The routes in their published order, which is also the order of the
  // API description: a group built later is called at the place of its
  // rows, the segmentation routes (/segment to /paint-apply) between the
  // convert and the two-pose routes, the job edits and review assistance
  // (/apply to /simulate) between the job routes and the viewer's files.
  RouteTable& table = impl->table;
  // Runs before the other groups are added, so they find the cloud state already in the context.
  // Without a layer it stays empty.
  if (layer) context.cloud = wire_cloud(layer, table);
  add_health_route(table, context);
  add_catalogue_routes(table, context);
  add_convert_routes(table, context);
  add_segmentation_routes(table, context);
  add_multipose_and_onshape_routes(table, context);
  add_job_routes(table, context);
  add_edit_routes(table, context);
  add_viewer_route(table, context);
  // Generated once the table is full; a route added after this would be served but missing from
  // the description.
  impl->openapi = openapi_document(table, service_info());

  std::optional<fs::path> static_dir = config.static_dir ? *config.static_dir : util::package_data_path("service/static");
  std::error_code error;
  // A missing folder is no error: the service then runs as an API alone, and unmatched GETs get
  // 404.
  if (!fs::is_directory(*static_dir, error)) static_dir.reset();
  impl->handler =
      std::make_shared<ServiceHandler>(table, std::move(cors), std::move(limiter), std::move(static_dir), impl->openapi);
  impl->server = std::make_unique<HttpServer>(impl->handler, config.limits);
  // App's constructor is private, so std::make_unique cannot call it; this friend function can.
  return std::unique_ptr<App>(new App(std::move(impl)));
}

}  // namespace vantorel::service::http
