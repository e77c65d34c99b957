#pragma once
// The vision-language second opinion: a hosted model looks at renders of the
// assembly and its opinions are reconciled into the joints. It never blocks
// a conversion.

#include <optional>
#include <string>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::vlm {

using joints::Joints;
using joints::Parts;

// Whether the service can be asked: VANTOREL_USE_VLM is not "0", a key is
// set and the client is present.
bool available();

// The joints with the opinions reconciled, and the report (nullopt when the
// service is unavailable).
std::pair<Joints, std::optional<Json>> run_vlm_assist(const Parts& parts, Joints joints,
                                                      const std::optional<std::string>& model = std::nullopt,
                                                      int max_images = 2, int budget_calls = 1,
                                                      const std::optional<std::string>& source_name = std::nullopt);

}  // namespace vantorel::vlm
