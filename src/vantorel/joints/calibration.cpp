#include "vantorel/joints/calibration.h"

#include <cmath>

// placeholder until joints/calibration lands: no stored calibration can be read.

namespace vantorel::joints {

double Calibration::adjust(const std::string& /*source*/, double confidence) const { return confidence; }

std::optional<Calibration> load_calibration(const std::filesystem::path& /*path*/) { return std::nullopt; }

int apply_calibration(Joints& joints, const Calibration& calibration) {
  int changed = 0;
  for (auto& j : joints) {
    const double adjusted = calibration.adjust(j.source, j.confidence);
    if (std::abs(adjusted - j.confidence) > 1e-9) {
      j.confidence = adjusted;
      ++changed;
    }
  }
  return changed;
}

}  // namespace vantorel::joints
