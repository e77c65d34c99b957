#include "vantorel/joints/calibration_fit.h"

#include <algorithm>
#include <cmath>

namespace vantorel::joints {

double share_lower_bound(double right, double n) {
  if (!(n > 0.0)) return 0.0;
  const double z2 = kCurveBoundZ * kCurveBoundZ;
  const double p = right / n;
  const double centre = p + z2 / (2.0 * n);
  const double spread = kCurveBoundZ * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n));
  return std::clamp((centre - spread) / (1.0 + z2 / n), 0.0, 1.0);
}

ConfidenceCurve fit_confidence_curve(std::vector<ConfidenceSample> samples) {
  if (samples.empty()) return {};
  std::stable_sort(samples.begin(), samples.end(),
                   [](const ConfidenceSample& a, const ConfidenceSample& b) { return a.confidence < b.confidence; });
  // Pool adjacent violators over groups of equal confidence.
  struct Block {
    double from;
    double right;
    double n;
    double share() const { return right / n; }
  };
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < samples.size();) {
    Block b{samples[i].confidence, 0.0, 0.0};
    for (; i < samples.size() && samples[i].confidence == b.from; ++i) {
      b.right += samples[i].right ? 1.0 : 0.0;
      b.n += 1.0;
    }
    blocks.push_back(b);
    while (blocks.size() > 1 && blocks[blocks.size() - 2].share() >= blocks.back().share()) {
      const Block top = blocks.back();
      blocks.pop_back();
      blocks.back().right += top.right;
      blocks.back().n += top.n;
    }
  }
  ConfidenceCurve curve;
  for (const Block& b : blocks) curve.emplace_back(b.from, share_lower_bound(b.right, b.n));
  // A small block's bound may fall below the block before it: no step is
  // worth more than any step above it.
  for (std::size_t i = curve.size(); i-- > 1;) curve[i - 1].second = std::min(curve[i - 1].second, curve[i].second);
  return curve;
}

Calibration fit_calibration(const std::map<std::string, std::vector<ConfidenceSample>>& by_source) {
  Calibration c;
  for (const auto& [source, samples] : by_source) {
    if (!samples.empty()) c.curves[source] = fit_confidence_curve(samples);
  }
  return c;
}

}  // namespace vantorel::joints
