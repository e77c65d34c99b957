#pragma once
// Confidence curves fitted on joint answers whose rightness is known (the
// cross-fitted folds of the benchmark robots): for each source, the share of
// right answers as a non-decreasing function of the raw confidence
// (pool-adjacent-violators), each step taken at a lower confidence bound of
// its share, so that a calibrated confidence of 0.85 means at least 85 %
// right out of sample, not in the fit.

#include <map>
#include <string>
#include <vector>

#include "vantorel/joints/calibration.h"

namespace vantorel::joints {

// One logged answer: the raw confidence inference gave it, and whether it
// proved right.
struct ConfidenceSample {
  double confidence = 0.0;
  bool right = false;
};

// The one-sided normal quantile of the lower bound each step is taken at
// (about 90 %).
inline constexpr double kCurveBoundZ = 1.2816;

// The Wilson score lower bound of `right` successes in `n` trials at
// kCurveBoundZ; 0 for n = 0.
double share_lower_bound(double right, double n);

// The curve of one source: the samples sorted by confidence, pooled into
// blocks whose shares of right answers rise with it, each block's share
// replaced by its lower bound and the bounds made non-decreasing from the
// top down (a block is never valued above any block of higher confidence).
// One knot per block, at its lowest confidence. Empty for no samples.
ConfidenceCurve fit_confidence_curve(std::vector<ConfidenceSample> samples);

// A calibration holding a curve for every source with samples.
Calibration fit_calibration(const std::map<std::string, std::vector<ConfidenceSample>>& by_source);

}  // namespace vantorel::joints
