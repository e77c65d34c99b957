#pragma once
// The vision-language second opinion's one entry point for a conversion:
// render the assembly, ask the hosted model once, merge its opinions into
// the joints. Geometry stays the source of truth for axes and structure;
// every failure leaves the joints as they were and only the report says
// what happened. Nothing is logged or added to the warnings.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"
#include "vantorel/vlm/analyze.h"
#include "vantorel/vlm/client.h"
#include "vantorel/vlm/reconcile.h"

namespace vantorel::vlm {

using joints::Joints;
using joints::Parts;

// Whether a conversion asks for the opinion: as asked when `asked` is set;
// unset, only with VANTOREL_USE_VLM exactly "1" and `probe` answering true
// (a probe that throws counts as false). A key in the environment alone
// never sends renders, part names and the file name out. Every caller that
// decides for the user (the derivation stage, the service's route) uses it.
bool opinion_wanted(const std::optional<bool>& asked, const std::function<bool()>& probe = available);

struct AssistOps {
  std::function<bool()> available;
  std::function<std::pair<Opinions, Json>(const Parts&, const Joints&, const AnalyzeOptions&)> analyze;
};
const AssistOps& default_assist_ops();

// The joints with the opinions reconciled and the report: nullopt when the
// service is not available; {"available": false, "error": ...} when the
// analysis threw ("<Type>: <message>") or gave no opinion; else the
// reconciliation report, "available" true and the analysis's meta. An
// error of the reconciliation passes through.
std::pair<Joints, std::optional<Json>> run_vlm_assist(const Parts& parts, Joints joints,
                                                      const std::optional<std::string>& model = std::nullopt,
                                                      int max_images = 2, int budget_calls = 1,
                                                      const std::optional<std::string>& source_name = std::nullopt,
                                                      const AssistOps& ops = default_assist_ops());

}  // namespace vantorel::vlm

// The module at large (its place in the map, its rules and what it leans on):
//
// The vision-language second opinion (`vlm`): the "report_joints" tool and the opinion record
// (`schema`), their merge into the joints (`reconcile`), the candidate joints and the user message
// (`prompt`), the headless views and contact sheet (`render`, over the cairo surface of `canvas`,
// the one file that includes cairo and FreeType), the Messages API client and the availability
// switch (`client`, over `util/http`; the endpoint only from the real environment, https unless
// loopback), one consultation (`analyze`) and the driver with the one gate every caller uses
// (`assist`: `run_vlm_assist`, `opinion_wanted`); it may use `util`, `models`, `joints`.
