#include "vantorel/review/gate.h"

#include <map>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::review {
namespace {

using models::JointKind;

Json limits_action() {
  return Json{{"need", "limits"},
              {"action", "capture_limits"},
              {"label", "Capture real limits from a second pose or motion record"},
              {"methods", Json::array({"two_pose", "motion_capture"})},
              {"rationale", "Measured travel is exact and offline \u2014 preferred over a guess."}};
}

Json intent_action() {
  return Json{{"need", "intent"},
              {"action", "set_intent"},
              {"label", "Mark this joint actuated (motorized) or passive (free)"},
              {"methods", Json::array({"toggle"})}};
}

// Child link to the reason its physics screen failed.
std::map<std::string, std::string> sim_reasons(const std::optional<Json>& report) {
  std::map<std::string, std::string> reasons;
  if (!report || !report->is_object() || report->empty()) return reasons;
  const auto available = report->find("available");
  if (available == report->end() || !available->is_boolean() || !available->get<bool>()) return reasons;
  const auto results = report->find("results");
  if (results == report->end()) return reasons;
  if (!results->is_array()) throw nlohmann::json::type_error::create(302, "'results' is not an array", &*results);
  for (const Json& result : *results) {
    const auto passed = result.find("passed");
    const bool failed = passed != result.end() && (passed->is_null() || (passed->is_boolean() && !passed->get<bool>()));
    if (!failed) continue;
    const std::string child = result.at("child").get<std::string>();
    const auto reason = result.find("reason");
    if (reason == result.end()) {
      reasons[child] = "physics check failed";
    } else {
      // A null reason, like an empty one, routes nothing.
      reasons[child] = reason->is_string() ? reason->get<std::string>() : std::string();
    }
  }
  return reasons;
}

// A calibration that fails in any way counts as none.
template <typename Fn>
double calibrated(const GateCalibration* calibration, double base, Fn&& ask) {
  if (!calibration) return base;
  try {
    return ask(*calibration);
  } catch (...) {
    return base;
  }
}

JointGate gate_one(const models::JointPrediction& joint, double threshold, const std::string* sim_reason,
                   const GateCalibration* calibration) {
  JointGate gate{joint.parent, joint.child, std::string(models::to_string(joint.kind)), joint.confidence, "auto"};
  if (const auto guessed = guess_reason(joint.source)) {
    gate.reasons.emplace_back(*guessed);
  } else {
    const double cutoff = calibrated(calibration, threshold, [&](const GateCalibration& c) {
      return c.gate_threshold_for_answer(joint.source, joint.kind, threshold);
    });
    if (joint.confidence < cutoff) {
      gate.reasons.emplace_back(joint.kind == JointKind::FIXED ? LOW_CONFIDENCE_FIXED_REASON : LOW_CONFIDENCE_REASON);
    }
  }
  if (sim_reason && !sim_reason->empty()) gate.reasons.push_back("sim: " + *sim_reason);
  const bool articulated =
      joint.kind == JointKind::REVOLUTE || joint.kind == JointKind::CONTINUOUS || joint.kind == JointKind::PRISMATIC;
  if (articulated && !joint.mimic) {
    const bool limit_bearing = joint.kind == JointKind::REVOLUTE || joint.kind == JointKind::PRISMATIC;
    if (limit_bearing && !has_authoritative_limits(joint)) gate.needs_input.push_back("limits");
    if (!joint.actuated) gate.needs_input.push_back("intent");
  }
  for (const auto& need : gate.needs_input) {
    gate.suggested_actions.push_back(need == "limits" ? limits_action() : intent_action());
  }
  if (!gate.reasons.empty()) gate.status = "review";
  return gate;
}

}  // namespace

Json JointGate::to_dict() const {
  return Json{{"parent", parent},
              {"child", child},
              {"kind", kind},
              {"confidence", util::py_round(confidence, 4)},
              {"status", status},
              {"reasons", reasons},
              {"needs_input", needs_input},
              {"suggested_actions", suggested_actions}};
}

int GateSummary::num_auto() const {
  int n = 0;
  for (const auto& d : decisions) n += d.status == "auto" ? 1 : 0;
  return n;
}

int GateSummary::num_review() const {
  int n = 0;
  for (const auto& d : decisions) n += d.status == "review" ? 1 : 0;
  return n;
}

int GateSummary::num_need_input() const {
  int n = 0;
  for (const auto& d : decisions) n += d.needs_input.empty() ? 0 : 1;
  return n;
}

std::vector<JointGate> GateSummary::review_decisions() const {
  std::vector<JointGate> out;
  for (const auto& d : decisions) {
    if (d.status == "review" || !d.needs_input.empty()) out.push_back(d);
  }
  return out;
}

std::string GateSummary::summary() const {
  return std::to_string(num_auto()) + "/" + std::to_string(decisions.size()) + " joint(s) auto-accepted (>= " +
         util::format_general(threshold) + " conf); " + std::to_string(num_review()) + " need geometry review; " +
         std::to_string(num_need_input()) + " need limits/intent";
}

Json GateSummary::to_dict() const {
  Json rows = Json::array();
  for (const auto& d : decisions) rows.push_back(d.to_dict());
  return Json{{"threshold", threshold},
              {"num_auto", num_auto()},
              {"num_review", num_review()},
              {"num_need_input", num_need_input()},
              {"decisions", std::move(rows)}};
}

bool is_guess(std::string_view source) { return guess_reason(source).has_value(); }

std::optional<std::string_view> guess_reason(std::string_view source) {
  for (const auto& [prefix, reason] : GUESS_REASONS) {
    if (!source.starts_with(prefix)) continue;
    if (source.size() == prefix.size() || source[prefix.size()] == '(' || source[prefix.size()] == '+') return reason;
  }
  return std::nullopt;
}

bool has_authoritative_limits(const models::JointPrediction& joint) {
  if (!joint.limits) return false;
  const std::string& provenance =
      joint.limits_source && !joint.limits_source->empty() ? *joint.limits_source : joint.source;
  for (const auto prefix : AUTHORITATIVE_LIMIT_PREFIXES) {
    if (provenance.starts_with(prefix)) return true;
  }
  return false;
}

GateSummary gate_joints(const std::vector<models::JointPrediction>& joints, double threshold,
                        const std::optional<Json>& sim_report, const GateCalibration* calibration) {
  const auto reasons = sim_reasons(sim_report);
  GateSummary summary;
  summary.threshold = calibrated(calibration, threshold, [&](const GateCalibration& c) {
    return c.suggested_gate_threshold(threshold);
  });
  summary.decisions.reserve(joints.size());
  for (const auto& joint : joints) {
    const auto it = reasons.find(joint.child);
    summary.decisions.push_back(
        gate_one(joint, threshold, it == reasons.end() ? nullptr : &it->second, calibration));
  }
  return summary;
}

}  // namespace vantorel::review
