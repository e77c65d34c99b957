#pragma once
// Confidence calibration: how reliable each inference source proved against
// corrected conversions, used to rescale joint confidences.

#include <filesystem>
#include <optional>
#include <string>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// The calibration file's place relative to the directory it is looked up in.
inline const std::filesystem::path DEFAULT_CALIBRATION = std::filesystem::path("dataset") / "calibration.json";

struct Calibration {
  // The confidence unchanged when the source's reliability is unknown, else
  // confidence * (0.5 + 0.5 * reliability).
  double adjust(const std::string& source, double confidence) const;
};

// The calibration stored at `path`, or nullopt when it is no file or cannot
// be read or converted.
std::optional<Calibration> load_calibration(const std::filesystem::path& path);

// Replaces each joint's confidence by the adjusted one where they differ by
// more than 1e-9; returns how many changed.
int apply_calibration(Joints& joints, const Calibration& calibration);

}  // namespace vantorel::joints
