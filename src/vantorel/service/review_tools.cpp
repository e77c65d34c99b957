/*
 * Fills the ReviewTools seam with lambdas that translate between the service's JSON and the typed
 * calls of review::tools. A joint edit is checked field by field and turned into a
 * tools::JointEdit before the document is handed over, so a wrongly shaped request throws with the
 * document untouched. The queue and the wizard go the other way and turn typed results into JSON.
 * The lambdas capture nothing, so the returned struct depends on no outside state.
 */
#include "vantorel/service/review_tools.h"

#include <stdexcept>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/review/tools/authoring.h"
#include "vantorel/review/tools/bulk.h"
#include "vantorel/review/tools/instances.h"
#include "vantorel/review/tools/queue.h"
#include "vantorel/review/tools/sensors.h"
#include "vantorel/review/tools/wizard.h"

namespace vantorel::service {

namespace {

namespace tools = review::tools;

// A request field of the edit: absent and null leave the value alone; any
// other shape than the one asked for is the caller's invalid value.
std::optional<std::vector<Json>> list_field(const Json& edit, const char* key) {
  // The null default folds an absent key and an explicit null into one case. The lookup needs an
  // object, which joint_edit makes sure of first.
  const Json value = edit.value(key, Json());
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) throw std::invalid_argument(std::string("'") + key + "' must be a list");
  // Only the outer shape is checked: the elements pass on as raw JSON, and an empty list stays a
  // given value, distinct from no value.
  return std::vector<Json>(value.begin(), value.end());
}

std::optional<std::string> text_field(const Json& edit, const char* key) {
  const Json value = edit.value(key, Json());
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument(std::string("'") + key + "' must be text");
  return value.get<std::string>();
}

tools::JointEdit joint_edit(const Json& edit) {
  if (!edit.is_object()) throw std::invalid_argument("the edit must be an object");
  tools::JointEdit out;
  // The two names become empty text when not given, whereas kind and notes stay optional so that
  // "not given" can still be told from "given as empty".
  out.child = text_field(edit, "child").value_or("");
  out.parent = text_field(edit, "parent").value_or("");
  out.kind = text_field(edit, "kind");
  out.axis = list_field(edit, "axis");
  out.limits = list_field(edit, "limits");
  out.origin_xyz = list_field(edit, "origin_xyz");
  out.origin_rpy = list_field(edit, "origin_rpy");
  out.notes = text_field(edit, "notes");
  const Json actuated = edit.value("actuated", Json());
  if (actuated.is_boolean()) {
    out.actuated = actuated.get<bool>();
  } else if (actuated.is_number()) {
    // Any non-zero number counts as true, so 0 gives false while 1, 2 and -1 give true. Text such
    // as "true" is refused below.
    out.actuated = actuated.get<double>() != 0.0;
  } else if (!actuated.is_null()) {
    throw std::invalid_argument("'actuated' must be true or false");
  }
  return out;
}

// Only null means no report; an empty object is still passed on as one.
std::optional<Json> report_or_none(const Json& report) {
  if (report.is_null()) return std::nullopt;
  return report;
}

}  // namespace

void review_tool_missing(const char* entry) {
  throw errors::NotAvailableError(std::string(entry) + " is not available in this build");
}

ReviewTools default_review_tools() {
  ReviewTools out;
  out.set_joint = [](review::ReviewDocument& doc, const Json& edit) { tools::set_joint(doc, joint_edit(edit)); };
  out.bulk_edit = [](review::ReviewDocument& doc, const std::string& op, const std::optional<std::string>& source) {
    return tools::run_bulk_operator(doc, op, source);
  };
  out.review_queue = [](const review::ReviewDocument& doc) {
    // Starting from an array keeps "ranked" a list, [] rather than null, when nothing is queued.
    // The loop keeps the order rank_queue returns.
    Json ranked = Json::array();
    for (const tools::RankedJoint& joint : tools::rank_queue(doc)) ranked.push_back(joint.to_dict());
    return Json{{"ranked", std::move(ranked)},
                {"auto_accept", tools::auto_accept_children(doc)},
                {"instance_groups", tools::to_json(tools::instance_groups(doc))}};
  };
  out.review_wizard = [](const review::ReviewDocument& doc, const Json& schema_report, const Json& sim,
                         const Json& template_report) {
    tools::WizardReports reports;
    reports.schema_report = report_or_none(schema_report);
    reports.sim_report = report_or_none(sim);
    reports.template_report = report_or_none(template_report);
    return tools::build_wizard(doc, reports).to_dict();
  };
  out.make_sensor = [](const std::string& link, const std::string& type, const std::optional<std::string>& name,
                       const std::optional<Json>& spec) { return tools::make_sensor(link, type, name, spec); };
  out.inject_sensors = [](const std::string& urdf, const std::vector<library::SensorHit>& sensors) {
    return tools::inject_sensor_blocks_into_urdf(urdf, sensors);
  };
  return out;
}

}  // namespace vantorel::service
