#pragma once
// The guided fix wizard: instead of a row-by-row pass, only the uncertain
// joints that need a person become steps, one at a time, each naming the link
// to highlight, why it needs a look, suggested fixes (from the matched robot
// archetype and the physics screen) and the actions that apply them. The
// confident rows are handed back as one accept-all set. Pure composition over
// the review document and the reports a conversion stored: no inference, no
// files, same inputs give the same plan.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::review::tools {

struct WizardStep {
  int order = 0;  // 1-based
  std::string parent;
  std::string child;
  std::string kind;
  std::string link;  // the link to highlight: the child
  double priority = 0.0;
  std::vector<std::string> why = {};
  std::vector<std::string> needs_input = {};
  std::vector<Json> suggestions = {};  // at most two: archetype, then physics
  std::vector<Json> actions = {};      // the gate's, then accept and skip

  // "order", "parent", "child", "kind", "link", "priority" (4 decimals),
  // "why", "needs_input", "suggestions", "actions".
  Json to_dict() const;
};

struct WizardPlan {
  std::vector<WizardStep> steps = {};
  std::vector<std::string> auto_accept = {};
  std::optional<Json> dof_check = std::nullopt;  // {"counts", "issues", "ok"}
  std::optional<std::string> archetype = std::nullopt;

  bool empty() const { return steps.empty(); }
  // "steps", "auto_accept", "dof_check", "archetype", "n_steps".
  Json to_dict() const;
};

// The reports a conversion stored beside its result; each may be absent.
struct WizardReports {
  std::optional<Json> schema_report = std::nullopt;    // the archetype schema report
  std::optional<Json> sim_report = std::nullopt;       // the serialised physics screen
  std::optional<Json> template_report = std::nullopt;  // TemplateReport::to_dict()
};

// The plan: ranked joints whose gate decision says "review" or lists missing
// input become steps in ranking order; the DOF check comes from the applied
// schema when there is one, else from the template report. Throws
// nlohmann::json::exception for a failing physics result without "child".
WizardPlan build_wizard(const ReviewDocument& doc, const WizardReports& reports = {});

}  // namespace vantorel::review::tools
