/*
 * Builds the health answer from the number of jobs the store lists, the cloud state and
 * environment variables, read again on each request. The route's handler passes these parts to
 * health_answer, which asks ml_status for the "ml" member. The model checks arrive as callables,
 * so the same code runs over the real loaders or replacements.
 */
#include "vantorel/service/http/health.h"

#include "vantorel/ml/predict.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/service/http/routes.h"
#include "vantorel/util/env.h"
#include "vantorel/util/utf8.h"

namespace vantorel::service::http {
namespace {

// An empty variable counts as unset: an empty VANTOREL_WORK_ROOT gives "work_root_persistent"
// false, and an empty SOURCE_COMMIT lets GIT_COMMIT supply the revision.
std::optional<std::string> set_value(const char* name) {
  std::optional<std::string> value = util::get_env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

const char* const HEALTH_DESCRIPTION =
    "Liveness + a persistence self-check so you can verify a deploy from the browser.\n\n"
    "- `db_ephemeral`: true when the hosted-cloud database is SQLite, whose data does not survive a "
    "restart; set `DATABASE_URL` to a managed Postgres to make it persistent (null outside cloud mode).\n"
    "- `work_root_persistent`: true when `VANTOREL_WORK_ROOT` names the job folders' root, so jobs can "
    "outlive the process.\n"
    "- `ml`: which learned joint models are available (`gnn`, `pointnet`, `tier1`) and the first of them in "
    "that order (`active`; heuristic when none is); joint inference consults them only when `VANTOREL_USE_ML` "
    "is `1`, or `auto` with a model present, and with recorded serving figures it may choose another available "
    "model for each output, so `active` does not say what served a job.\n\n"
    "Never shows the database connection string, only its kind.";

MlProbes default_ml_probes() {
  return MlProbes{[] { return ml::torch_version(); }, [] { return ml::gnn_available(); },
                  [] { return ml::pointnet_available(); }, [] { return ml::models_available(); }};
}

Json ml_status(const MlProbes& probes) {
  // All five members exist from the start, so a throwing probe leaves a default in place instead
  // of a missing key.
  Json status = {{"torch", nullptr}, {"gnn", false}, {"pointnet", false}, {"tier1", false}, {"active", "heuristic"}};
  try {
    // Caught apart from the model probes, so a failed version lookup does not stop the flags from
    // being asked for.
    if (const std::optional<std::string> version = probes.torch_version()) status["torch"] = *version;
  } catch (...) {
  }
  try {
    status["gnn"] = probes.gnn();
    status["pointnet"] = probes.pointnet();
    status["tier1"] = probes.tier1();
    // Reached only when all three probes have returned. With gnn false and the other two true,
    // "active" becomes "pointnet"; if tier1 throws after gnn gave true, "gnn" stays true while
    // "active" stays "heuristic".
    for (const char* model : {"gnn", "pointnet", "tier1"}) {
      if (status[model].get<bool>()) {
        status["active"] = model;
        break;
      }
    }
  } catch (...) {
    // Flags already set stay; the rest stay false, "active" "heuristic".
  }
  return status;
}

Json health_answer(std::size_t jobs, const std::optional<CloudState>& cloud, const MlProbes& probes) {
  Json db = nullptr;
  Json db_ephemeral = nullptr;
  if (cloud && cloud->db) {
    const std::string url = cloud->db->url();
    // "sqlite" must open the text, but "postgres" may stand anywhere in it.
    db = url.starts_with("sqlite") ? "sqlite" : url.find("postgres") != std::string::npos ? "postgres" : "other";
    db_ephemeral = cloud->db_ephemeral;
  }
  const std::optional<std::string> commit = set_value(PLATFORM_COMMIT_VARIABLE) ? set_value(PLATFORM_COMMIT_VARIABLE)
                                                                                 : set_value("GIT_COMMIT");
  // Cloud state without a database reports "cloud" false, with both database members null. The
  // revision is cut to 12 code points, so a 40-digit hash shows its first 12 digits.
  return Json{{"status", "ok"},
              {"jobs", jobs},
              {"cloud", cloud.has_value() && cloud->db != nullptr},
              {"db", std::move(db)},
              {"db_ephemeral", std::move(db_ephemeral)},
              {"work_root_persistent", set_value("VANTOREL_WORK_ROOT").has_value()},
              {"ml", ml_status(probes)},
              {"commit", util::first_code_points(commit.value_or("unknown"), 12)}};
}

void add_health_route(RouteTable& table, AppContext& app) {
  table.add(Route{"GET", "/health", 200, "health", HEALTH_DESCRIPTION, {}, BodyKind::None, [&app](RouteCall& call) {
                    return json_answer(health_answer(app.store->list_jobs().size(), app.cloud, app.ml),
                                       call.route.status);
                  }});
}

}  // namespace vantorel::service::http
