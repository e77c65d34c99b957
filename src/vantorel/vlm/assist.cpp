/*
 * Decides whether the second opinion is wanted and, when it is run, carries the joints through
 * analysis and reconciliation. An unavailable service yields no report, while a failed or empty
 * analysis yields a short failure report; in both cases the joints come back unchanged. With at
 * least one opinion, the joints are reconciled and the analysis's meta is merged into the report.
 */
#include "vantorel/vlm/assist.h"

#include "vantorel/util/env.h"
#include "vantorel/util/error_type.h"

namespace vantorel::vlm {
namespace {

Json failure(const std::string& error) {
  Json report = Json::object();
  report["available"] = false;
  report["error"] = error;
  return report;
}

}  // namespace

bool opinion_wanted(const std::optional<bool>& asked, const std::function<bool()>& probe) {
  if (asked) return *asked;
  try {
    // The variable is tested first, so the probe does not run unless the switch is on.
    return util::get_env("VANTOREL_USE_VLM") == "1" && probe();
  } catch (const std::exception&) {
    return false;
  }
}

const AssistOps& default_assist_ops() {
  static const AssistOps ops{
      [] { return available(); },
      [](const Parts& parts, const Joints& joints, const AnalyzeOptions& options) {
        // Wrapped in a lambda because a std::function of three arguments cannot use the default
        // value of the fourth parameter.
        return analyze_assembly(parts, joints, options);
      }};
  return ops;
}

std::pair<Joints, std::optional<Json>> run_vlm_assist(const Parts& parts, Joints joints,
                                                      const std::optional<std::string>& model, int max_images,
                                                      int budget_calls, const std::optional<std::string>& source_name,
                                                      const AssistOps& ops) {
  if (!ops.available()) return {std::move(joints), std::nullopt};
  std::pair<Opinions, Json> analysis;
  // Covers the analysis alone; reconcile runs outside it, so its errors reach the caller.
  try {
    analysis = ops.analyze(parts, joints,
                           {.model = model, .max_images = max_images, .budget_calls = budget_calls,
                            .source_name = source_name});
  } catch (const std::exception& e) {
    return {std::move(joints), failure(util::error_type_name(e) + ": " + e.what())};
  }
  auto& [opinions, meta] = analysis;
  if (opinions.empty()) {
    const auto error = meta.find("error");
    return {std::move(joints), failure(error != meta.end() && error->is_string() ? error->get<std::string>()
                                                                                 : "no opinions")};
  }
  // Takes the local joints, so it has to run before they are moved into the result.
  Json report = reconcile(parts, joints, opinions);
  report["available"] = true;
  // Meta goes in last and replaces a report entry of the same name.
  for (auto& [key, value] : meta.items()) report[key] = value;
  return {std::move(joints), std::move(report)};
}

}  // namespace vantorel::vlm
