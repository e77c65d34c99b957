#pragma once
// GET /health: liveness plus a deployment self-check a person can read in a
// browser (jobs held, cloud mode and its database kind, whether the
// database and the work folder survive a restart, which learned joint model
// serves mesh-only inference, the deployed revision), and the model status
// behind its "ml" member.

#include <functional>
#include <optional>
#include <string>

#include "vantorel/service/http/cloud.h"
#include "vantorel/util/json.h"

namespace vantorel::service::http {

// The hosting platform's revision variable, read before GIT_COMMIT.
inline constexpr const char* PLATFORM_COMMIT_VARIABLE = "SOURCE_COMMIT";

// How the model status asks about each learned model (tests replace them).
struct MlProbes {
  std::function<std::optional<std::string>()> torch_version;
  std::function<bool()> gnn;
  std::function<bool()> pointnet;
  std::function<bool()> tier1;
};
// The real probes: the tensor library plugin and the three models' loaders
// in their default model folder.
MlProbes default_ml_probes();

// {"torch", "gnn", "pointnet", "tier1", "active"}: the tensor library's
// version (null when it cannot be loaded), each model's availability, and the
// model mesh-only inference uses (gnn before pointnet before tier1, else
// "heuristic"). Never throws: a probe that fails leaves the flags after it
// false and "active" "heuristic".
Json ml_status(const MlProbes& probes);

// The health answer: "status", "jobs", "cloud", "db", "db_ephemeral",
// "work_root_persistent", "ml", "commit", in that order. `cloud` is the
// application's cloud state (none outside cloud mode). Never shows the
// database's connection text, only its kind.
Json health_answer(std::size_t jobs, const std::optional<CloudState>& cloud, const MlProbes& probes);

// The health route's published description.
extern const char* const HEALTH_DESCRIPTION;

}  // namespace vantorel::service::http
