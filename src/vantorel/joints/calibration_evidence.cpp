#include "vantorel/joints/calibration_evidence.h"

#include <algorithm>
#include <map>

#include "vantorel/joints/calibration_fit.h"
#include "vantorel/util/package_data.h"

namespace vantorel::joints {

bool reads_evidence(std::string_view source) {
  return std::ranges::find(EVIDENCE_SOURCES, source) != std::end(EVIDENCE_SOURCES);
}

Calibration fit_evidence_calibration(const std::vector<EvidenceSample>& samples) {
  std::map<std::string, std::vector<ConfidenceSample>> by_key;
  for (const EvidenceSample& s : samples) {
    if (reads_evidence(s.source)) by_key[curve_key(s.source, s.family)].push_back({s.confidence, s.right});
  }
  Calibration out;
  for (auto& [key, list] : by_key) {
    if (list.size() >= EVIDENCE_MIN_ANSWERS) out.curves[key] = fit_confidence_curve(std::move(list));
  }
  return out;
}

double evidence_confidence(const Calibration& calibration, std::string_view source, std::string_view family,
                           double raw) {
  if (!reads_evidence(source)) return raw;
  const auto found = calibration.curves.find(curve_key(source, family));
  return found == calibration.curves.end() ? raw : curve_value(found->second, raw);
}

std::optional<Calibration> shipped_evidence_calibration() {
  return load_calibration(util::package_data_path(EVIDENCE_CALIBRATION_FILE));
}

std::optional<Calibration> shipped_calibration_with_evidence() {
  std::optional<Calibration> shipped = shipped_calibration();
  const std::optional<Calibration> evidence = shipped_evidence_calibration();
  if (!evidence) return shipped;
  return merge_calibration(shipped.value_or(Calibration{}), evidence);
}

}  // namespace vantorel::joints
