#pragma once
// The joints worth asking the model about, and the one user message that
// describes them beside the rendered images.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::vlm {

using joints::Joints;
using joints::Parts;

// A fixed joint at or above this confidence is not asked about.
inline constexpr double kFixedCandidateBelow = 0.85;

// Every revolute, continuous or prismatic joint and every fixed joint below
// 0.85 confidence, in list order, as pointers to the records of `joints`.
std::vector<const models::JointPrediction*> candidate_joints(const Joints& joints);

// The message text and the candidates; ("", {}) when there is no candidate.
// `source_name` (the uploaded file's name) adds a first line when not empty.
std::pair<std::string, std::vector<const models::JointPrediction*>> build_user_text(
    const Parts& parts, const Joints& joints, const std::optional<std::string>& source_name = std::nullopt);

}  // namespace vantorel::vlm
