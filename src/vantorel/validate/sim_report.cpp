#include "vantorel/validate/sim_report.h"

#include "vantorel/util/pytext.h"

namespace vantorel::validate {
namespace {

using Limits = std::pair<double, double>;

Json limits_json(const std::optional<Limits>& limits, bool rounded) {
  if (!limits) return nullptr;
  if (!rounded) return Json::array({limits->first, limits->second});
  return Json::array({util::py_round(limits->first, 6), util::py_round(limits->second, 6)});
}

std::optional<Limits> limits_from(const Json& j) {
  if (j.is_null()) return std::nullopt;
  return Limits{j.at(0).get<double>(), j.at(1).get<double>()};
}

Json entry_json(const SimJointResult& r, bool rounded) {
  Json d = Json::object();
  d["joint_name"] = r.joint_name;
  d["child"] = r.child;
  d["kind"] = r.kind;
  d["passed"] = r.passed;
  d["reason"] = r.reason;
  d["motion"] = rounded ? util::py_round(r.motion, 6) : r.motion;
  d["suggested_limits"] = limits_json(r.suggested_limits, rounded);
  d["limits_bounded"] = r.limits_bounded;
  return d;
}

Json report_json(const SimReport& report, bool rounded) {
  Json rs = Json::array();
  for (const auto& r : report.results) rs.push_back(entry_json(r, rounded));
  Json d = Json::object();
  d["available"] = report.available;
  d["engine"] = report.engine;
  d["error"] = report.error;
  d["results"] = std::move(rs);
  return d;
}

}  // namespace

bool is_missing_engine(std::string_view engine) {
  return engine == ENGINE_MISSING || engine == "pybullet-missing";
}

Json SimJointResult::to_dict() const { return entry_json(*this, true); }

std::vector<SimJointResult> SimReport::failed() const {
  std::vector<SimJointResult> out;
  for (const auto& r : results) {
    if (!r.passed) out.push_back(r);
  }
  return out;
}

std::optional<std::string> SimReport::reason_for_child(std::string_view child) const {
  for (const auto& r : results) {
    if (r.child == child && !r.passed) return r.reason;
  }
  return std::nullopt;
}

std::string SimReport::summary() const {
  if (!available) return "sim validation skipped (" + engine + ")";
  const std::size_t total = results.size();
  const std::size_t flagged = failed().size();
  return "sim validation (" + engine + "): " + std::to_string(total - flagged) + "/" + std::to_string(total) +
         " movable joint(s) physically valid, " + std::to_string(flagged) + " flagged";
}

Json SimReport::to_dict() const { return report_json(*this, true); }

Json to_json(const SimJointResult& value) { return entry_json(value, false); }
Json to_json(const SimReport& value) { return report_json(value, false); }

void from_json(const Json& j, SimJointResult& value) {
  value.joint_name = j.at("joint_name").get<std::string>();
  value.child = j.at("child").get<std::string>();
  value.kind = j.at("kind").get<std::string>();
  value.passed = j.at("passed").get<bool>();
  value.reason = j.at("reason").get<std::string>();
  value.motion = j.at("motion").get<double>();
  value.suggested_limits = limits_from(j.at("suggested_limits"));
  value.limits_bounded = j.at("limits_bounded").get<bool>();
}

void from_json(const Json& j, SimReport& value) {
  value.available = j.at("available").get<bool>();
  value.engine = j.at("engine").get<std::string>();
  value.error = j.at("error").get<std::string>();
  value.results.clear();
  for (const Json& r : j.at("results")) value.results.push_back(r.get<SimJointResult>());
}

Json RepairReport::to_dict() const {
  Json acts = Json::array();
  for (const auto& a : actions) {
    Json d = Json::object();
    d["child"] = a.child;
    d["joint_name"] = a.joint_name;
    d["fault"] = a.fault;
    d["action"] = a.action;
    d["detail"] = a.detail;
    acts.push_back(std::move(d));
  }
  Json d = Json::object();
  d["applied"] = applied;
  d["passes"] = passes;
  d["actions"] = std::move(acts);
  d["remaining_failures"] = remaining_failures;
  return d;
}

}  // namespace vantorel::validate
