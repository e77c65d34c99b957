#pragma once
// Review generation: the review document of a finished conversion, built in
// memory from its final joints and links. Each row carries the flags of what
// geometry leaves open and the two links' identity hints (geometry signature
// and constituent CAD part names); the gate's verdict on every joint is
// embedded as the document's gate summary.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/review/document.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/json.h"

namespace vantorel::review {

// A joint strictly below this confidence gets one type-review flag.
inline constexpr double LOW_CONFIDENCE_THRESHOLD = 0.7;

// The placement-invariant key of a part's geometry (the caller's, so that
// this module needs no geometry code). May throw: the link then has no key.
using SignatureKey = std::function<std::string(const models::AssemblyPart&)>;

// The flags of one joint, in order: "placeholder-limits" and
// "intent-unknown" for revolute, continuous and prismatic joints without
// authoritative limits or known actuation; then "review-type" (fixed) or
// "low-confidence" (any other kind) below LOW_CONFIDENCE_THRESHOLD.
std::vector<std::string> flags_for(const models::JointPrediction& joint);

// flags_for(joint), and where the gate sent the joint to review, the flag of
// each reason that sent it there which they lack: "sim-failed" for the
// physics screen's, else "review-type" for a fixed joint and
// "low-confidence" for any other kind (a confidence under its cutoff, a
// guess, an accessory's part, the second opinion's answers measured short),
// so a row's flags never say less than the gate did of it.
std::vector<std::string> flags_for(const models::JointPrediction& joint, const JointGate& decision);

// The link name of each named part to its constituent CAD part names: the
// name itself and its `merged_from`, distinct, in byte order. A later part of
// the same name replaces an earlier one.
std::map<std::string, std::vector<std::string>> constituents(const std::vector<models::AssemblyPart>& parts);

// The link name of each named part to `signature(part)`, computed once per
// part (in parallel) and skipped for a part whose signature throws, so an
// earlier part of that name keeps its key.
std::map<std::string, std::string> signatures(const std::vector<models::AssemblyPart>& parts,
                                              const SignatureKey& signature);

// The review document of a conversion: one row per joint in order (made by
// row_from_prediction with flags_for of the joint and the gate's decision on
// it), each row's link hints from `parts`
// (none when `parts` is empty or `signature` unset), and the gate summary of
// gate_joints(joints, AUTO_ACCEPT_THRESHOLD, sim_report, calibration,
// context). Errors of the gate propagate; failing signatures never fail the
// call.
ReviewDocument build_review(const std::string& robot_name, const std::string& record_id,
                            const std::string& source_input, const std::vector<models::JointPrediction>& joints,
                            const std::optional<Json>& sim_report = std::nullopt,
                            const GateCalibration* calibration = nullptr,
                            const std::vector<models::AssemblyPart>& parts = {},
                            const SignatureKey& signature = nullptr, const GateContext* context = nullptr);

}  // namespace vantorel::review
