/*
 * Turns joint predictions into the rows of a review document. build_review runs the gate once over
 * all joints, pairs each joint with its decision by index to derive the row's flags and, when
 * parts are supplied, attaches signatures and merged part names by looking up the row's parent and
 * child. The gate's own record is stored beside the rows.
 */
#include "vantorel/review/generate.h"

#include <algorithm>
#include <exception>

#include "vantorel/review/rows.h"
#include "vantorel/util/parallel.h"

namespace vantorel::review {
namespace {

using models::JointKind;

bool articulated(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

template <typename Map>
std::optional<typename Map::mapped_type> lookup(const Map& map, const std::string& name) {
  const auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::vector<std::string> flags_for(const models::JointPrediction& joint) {
  std::vector<std::string> flags;
  if (articulated(joint.kind)) {
    if (!has_authoritative_limits(joint)) flags.emplace_back(FLAG_PLACEHOLDER_LIMITS);
    // Asks whether actuated was set at all, not whether it is true: the field has an unset state
    // besides true and false.
    if (!joint.actuated) flags.emplace_back(FLAG_INTENT_UNKNOWN);
  }
  if (joint.confidence < LOW_CONFIDENCE_THRESHOLD) {
    flags.emplace_back(joint.kind == JointKind::FIXED ? FLAG_REVIEW_TYPE : FLAG_LOW_CONFIDENCE);
  }
  return flags;
}

// Adds flags for review decisions that confidence alone does not explain. A revolute joint from
// guess:no-motion at 0.99 goes to review, and its reason yields FLAG_LOW_CONFIDENCE here. The
// search before adding keeps two reasons from repeating a flag.
std::vector<std::string> flags_for(const models::JointPrediction& joint, const JointGate& decision) {
  std::vector<std::string> flags = flags_for(joint);
  if (decision.status != "review") return flags;
  for (const std::string& reason : decision.reasons) {
    const std::string_view flag = reason.starts_with(SIM_REASON_PREFIX) ? FLAG_SIM_FAILED
                                  : joint.kind == JointKind::FIXED      ? FLAG_REVIEW_TYPE
                                                                        : FLAG_LOW_CONFIDENCE;
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.emplace_back(flag);
  }
  return flags;
}

// A part named "arm" that was merged from "bolt" maps to {arm, bolt}. Sorting must come before
// unique, which drops only adjacent repeats. If two parts share a name, the later one replaces the
// earlier.
std::map<std::string, std::vector<std::string>> constituents(const std::vector<models::AssemblyPart>& parts) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& part : parts) {
    const std::string& name = part.mesh.name;
    if (name.empty()) continue;
    std::vector<std::string> names = part.mesh.merged_from;
    names.push_back(name);
    // std::string orders by byte, which for UTF-8 is code-point order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    out[name] = std::move(names);
  }
  return out;
}

std::map<std::string, std::string> signatures(const std::vector<models::AssemblyPart>& parts,
                                              const SignatureKey& signature) {
  std::map<std::string, std::string> out;
  if (!signature) return out;
  std::vector<std::optional<std::string>> keys(parts.size());
  // Each call writes only its own preallocated slot, so no lock is needed, but signature must
  // tolerate concurrent calls. The map is filled afterwards in part order, so duplicate names do
  // not depend on thread timing.
  util::parallel_for(parts.size(), [&](std::size_t i) {
    if (parts[i].mesh.name.empty()) return;
    try {
      keys[i] = signature(parts[i]);
    } catch (const std::exception&) {
      // An identity hint only: the link goes without a key.
    }
  });
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (keys[i]) out[parts[i].mesh.name] = std::move(*keys[i]);
  }
  return out;
}

ReviewDocument build_review(const std::string& robot_name, const std::string& record_id,
                            const std::string& source_input, const std::vector<models::JointPrediction>& joints,
                            const std::optional<Json>& sim_report, const GateCalibration* calibration,
                            const std::vector<models::AssemblyPart>& parts, const SignatureKey& signature,
                            const GateContext* context) {
  ReviewDocument document{robot_name, record_id, source_input, {}};
  const GateSummary gate = gate_joints(joints, AUTO_ACCEPT_THRESHOLD, sim_report, calibration, context);
  document.joints.reserve(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    // Relies on the gate returning decisions in the order of joints; at() throws if one is missing
    // instead of reading past the end.
    document.joints.push_back(row_from_prediction(joints[i], flags_for(joints[i], gate.decisions.at(i))));
  }
  if (!parts.empty()) {
    const auto keys = signatures(parts, signature);
    const auto members = constituents(parts);
    for (auto& row : document.joints) {
      row.parent_sig = lookup(keys, row.parent);
      row.child_sig = lookup(keys, row.child);
      row.parent_parts = lookup(members, row.parent);
      row.child_parts = lookup(members, row.child);
    }
  }
  document.gate_summary = gate.to_dict();
  return document;
}

}  // namespace vantorel::review
