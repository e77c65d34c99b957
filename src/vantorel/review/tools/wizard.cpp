/*
 * Builds an ordered list of steps that leads a person through the joints still needing attention.
 * build_wizard takes the ranked queue, keeps joints whose gate decision is "review" or asks for
 * input, and lets make_step attach suggestions from the schema and physics reports. The reports
 * are loosely shaped JSON, so most reads go through entry, truthy and json_list, which turn a
 * missing or mistyped part into null, false or an empty list.
 */
#include "vantorel/review/tools/wizard.h"

#include <map>

#include "vantorel/review/tools/queue.h"
#include "vantorel/schema/archetypes.h"
#include "vantorel/util/pytext.h"

namespace vantorel::review::tools {
namespace {

// Python's truth value of a JSON value.
bool truthy(const Json& value) { return !schema::is_empty_json(value); }

// False for an absent report, a non-object and an empty object alike.
bool truthy_report(const std::optional<Json>& report) { return report && report->is_object() && truthy(*report); }

// The entry under `key`, or null.
const Json& entry(const Json& map, const char* key) {
  // A static null lets the function return a reference in every case, so lookups can be nested
  // without tests in between. A found entry still belongs to `map`, which must outlive the
  // reference.
  static const Json null_value = nullptr;
  if (!map.is_object()) return null_value;
  const auto it = map.find(key);
  return it == map.end() ? null_value : *it;
}

// Child link -> the reason its physics result failed, when the screen ran.
std::map<std::string, std::string> sim_reasons(const std::optional<Json>& sim_report) {
  std::map<std::string, std::string> reasons;
  if (!truthy_report(sim_report) || !truthy(entry(*sim_report, "available"))) return reasons;
  const Json& results = entry(*sim_report, "results");
  if (!results.is_array()) return reasons;
  for (const Json& result : results) {
    // A result without "passed" is skipped rather than taken as a failure.
    if (!result.is_object() || !result.contains("passed") || truthy(result["passed"])) continue;
    const Json& reason = entry(result, "reason");
    // A failed result must carry a text "child", or at() or get() throws. A later failure for the
    // same child replaces the earlier one, and a reason that is not text becomes "", which leads
    // to no suggestion.
    reasons[result.at("child").get<std::string>()] = reason.is_string() ? reason.get<std::string>() : "";
  }
  return reasons;
}

// Follows the matched archetype and the role assigned to this child to the joint type that role
// usually has. A gap anywhere along that path gives no suggestion instead of an error.
std::optional<Json> schema_suggestion(const std::string& child, const std::optional<Json>& schema_report) {
  if (!truthy_report(schema_report)) return std::nullopt;
  const Json& matched = entry(*schema_report, "matched");
  if (!truthy(matched) || !matched.is_string()) return std::nullopt;
  const Json& role_name = entry(entry(entry(*schema_report, "applied"), "role_assignments"), child.c_str());
  if (!truthy(role_name) || !role_name.is_string()) return std::nullopt;
  const auto archetype = schema::get_archetype(matched.get<std::string>());
  if (!archetype) return std::nullopt;
  const std::string role = role_name.get<std::string>();
  for (const schema::RoleSpec& spec : archetype->roles) {
    if (spec.role != role) continue;
    Json s{{"field", "type"},
           {"value", spec.type},
           {"source", "schema:" + archetype->id + "(" + role + ")"},
           {"label", "Role '" + role + "' is usually " + spec.type}};
    // The limits key is left out, not set to null, when the role has none.
    if (spec.limits) s["limits"] = Json::array({spec.limits->first, spec.limits->second});
    return s;
  }
  return std::nullopt;
}

std::optional<Json> sim_suggestion(const std::string& reason) {
  const auto make = [](const char* field, const char* value, const char* label) {
    return Json{{"field", field}, {"value", value}, {"source", "sim"}, {"label", label}};
  };
  // Only the prefix up to the colon is matched, so the text after it may vary; an unknown prefix
  // gives no suggestion.
  if (reason.starts_with("no-motion:") || reason.starts_with("instability:")) {
    return make("type", "fixed", "Physics shows no usable motion \u2014 make this a fixed link");
  }
  if (reason.starts_with("self-collision:")) {
    return make("axis", "flip", "Axis routes through material \u2014 try flipping it, else fix the link");
  }
  return std::nullopt;
}

std::vector<Json> json_list(const Json& value) {
  return value.is_array() ? std::vector<Json>(value.begin(), value.end()) : std::vector<Json>{};
}

// Suggestions come in a fixed order, schema before physics, and either may be absent. The
// decision's own actions come first, followed by accept and skip, so a step has at least those
// two.
WizardStep make_step(int order, const RankedJoint& joint, const Json& decision, const WizardReports& reports,
                     const std::map<std::string, std::string>& reasons) {
  // Filled by position, so it depends on the field order of WizardStep. The child name appears
  // twice because it also serves as the step's link.
  WizardStep step{order, joint.parent, joint.child, joint.kind, joint.child, joint.priority, joint.reasons};
  for (const Json& need : json_list(entry(decision, "needs_input"))) {
    // A need that is not text is kept as its JSON text rather than dropped.
    step.needs_input.push_back(need.is_string() ? need.get<std::string>() : need.dump());
  }
  if (auto s = schema_suggestion(joint.child, reports.schema_report)) step.suggestions.push_back(std::move(*s));
  if (const auto it = reasons.find(joint.child); it != reasons.end()) {
    if (auto s = sim_suggestion(it->second)) step.suggestions.push_back(std::move(*s));
  }
  step.actions = json_list(entry(decision, "suggested_actions"));
  step.actions.push_back(Json{{"action", "accept"}, {"label", "Looks right \u2014 accept"}});
  step.actions.push_back(Json{{"action", "skip"}, {"label", "Skip for now"}});
  return step;
}

}  // namespace

Json WizardStep::to_dict() const {
  // Rounding to four places happens just in this output; the step keeps the full priority.
  return Json{{"order", order},       {"parent", parent},
              {"child", child},       {"kind", kind},
              {"link", link},         {"priority", util::py_round(priority, 4)},
              {"why", why},           {"needs_input", needs_input},
              {"suggestions", suggestions}, {"actions", actions}};
}

Json WizardPlan::to_dict() const {
  Json step_list = Json::array();
  for (const auto& s : steps) step_list.push_back(s.to_dict());
  return Json{{"steps", step_list},
              {"auto_accept", auto_accept},
              {"dof_check", dof_check ? *dof_check : Json(nullptr)},
              {"archetype", archetype ? Json(*archetype) : Json(nullptr)},
              {"n_steps", steps.size()}};
}

WizardPlan build_wizard(const ReviewDocument& doc, const WizardReports& reports) {
  const std::vector<RankedJoint> ranked = rank_queue(doc);
  const std::map<std::string, std::string> reasons = sim_reasons(reports.sim_report);
  const GateIndex index = gate_index(doc);
  WizardPlan plan;
  for (const RankedJoint& joint : ranked) {
    const Json* found = find_decision(index, joint.parent, joint.child);
    // A joint without a decision gets an empty object, so it has neither a status nor needs and is
    // passed over below.
    const Json decision = found != nullptr ? *found : Json::object();
    const bool under_review = entry(decision, "status") == "review";
    // Either reason is enough: a joint with another status still gets a step if its decision asks
    // for input.
    if (!under_review && json_list(entry(decision, "needs_input")).empty()) continue;
    // Numbered by the steps kept, not by queue position: if the first ranked joint is passed over,
    // the second becomes step 1.
    plan.steps.push_back(make_step(static_cast<int>(plan.steps.size()) + 1, joint, decision, reports, reasons));
  }
  // An applied schema takes precedence. If it has no dof_check the field stays empty, and the
  // template report is not consulted.
  if (truthy_report(reports.schema_report) && truthy(entry(*reports.schema_report, "applied"))) {
    const Json& applied = entry(*reports.schema_report, "applied");
    // The null test also ensures that the key exists, which operator[] on a const Json requires.
    if (!entry(applied, "dof_check").is_null()) plan.dof_check = applied["dof_check"];
    const Json& matched = entry(*reports.schema_report, "matched");
    if (matched.is_string()) plan.archetype = matched.get<std::string>();
  } else if (truthy_report(reports.template_report)) {
    const Json& t = *reports.template_report;
    // A template report without "issues" or "ok" is read as having no issues and as passing.
    plan.dof_check = Json{{"counts", entry(t, "counts")},
                          {"issues", t.contains("issues") ? t["issues"] : Json::array()},
                          {"ok", t.contains("ok") ? t["ok"] : Json(true)}};
  }
  plan.auto_accept = auto_accept_children(doc);
  return plan;
}

}  // namespace vantorel::review::tools
