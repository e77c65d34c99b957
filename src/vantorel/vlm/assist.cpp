#include "vantorel/vlm/assist.h"

// placeholder until vlm/assist lands: no client is present, so the service is unavailable.

namespace vantorel::vlm {

bool available() { return false; }

std::pair<Joints, std::optional<Json>> run_vlm_assist(const Parts& /*parts*/, Joints joints,
                                                      const std::optional<std::string>& /*model*/, int /*max_images*/,
                                                      int /*budget_calls*/,
                                                      const std::optional<std::string>& /*source_name*/) {
  return {std::move(joints), std::nullopt};
}

}  // namespace vantorel::vlm
