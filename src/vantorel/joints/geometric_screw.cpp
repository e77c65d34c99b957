// The screw evidence of a contact and the joints it makes.

#include "vantorel/joints/geometric_screw.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "vantorel/joints/limits.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// Three decades of eigen ratio below the free limit take the confidence of a
// turn or slide on curved or grooved surfaces from 0.65 to 0.95. A flat face
// turning about its normal is weaker evidence (a bolted flange reads the
// same): 0.55 to 0.65 by its roundness, so that calibration can tell the two
// readings of the one source apart.
constexpr double kCurvedFloor = 0.65;
constexpr double kCurvedCeiling = 0.95;
constexpr double kConfidenceDecades = 3.0;
constexpr double kFlangeFloor = 0.55;
constexpr double kFlangeCeiling = 0.65;

double screw_confidence(const ContactScrew& screw) {
  if (screw.freedom >= 3 && screw.kind == JointKind::REVOLUTE) {
    const double t = std::clamp((screw.roundness - kFlangeMinRoundness) / (1.0 - kFlangeMinRoundness), 0.0, 1.0);
    return kFlangeFloor + (kFlangeCeiling - kFlangeFloor) * t;
  }
  const double decades = std::log10(kScrewFreeRatio) - std::log10(std::max(screw.eigen_ratios[0], 1e-300));
  const double t = std::clamp(decades / kConfidenceDecades, 0.0, 1.0);
  return kCurvedFloor + (kCurvedCeiling - kCurvedFloor) * t;
}

Vec3 foot_on_line(const ScrewLine& line, const Vec3& point) {
  return line.point + (point - line.point).dot(line.axis) * line.axis;
}

bool is_rotary(JointKind kind) { return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS; }

}  // namespace

std::optional<ScrewEvidence> screw_evidence(const ContactSurface& parent, const ContactSurface& child,
                                            double gap_m) {
  const double gap = std::isfinite(gap_m) ? std::max(gap_m, 0.0) : 0.0;
  const std::optional<ContactPair> pair = ContactPair::make(parent, child, default_band_m(child.diagonal()) + gap);
  if (!pair) return std::nullopt;
  const ContactBand band = pair->band();
  std::optional<ContactScrew> screw = contact_screw(band);
  if (!screw) return std::nullopt;
  ScrewEvidence evidence{*screw, screw->line, screw_confidence(*screw), band.points.rows()};
  // Nothing free: of the least constrained twists, the one the contact
  // tolerates best under a trial motion.
  if (screw->freedom == 0) {
    if (const auto best = least_gap_change(*pair, band, screw->candidates)) evidence.line = *best;
  }
  return evidence;
}

std::optional<JointPrediction> screw_prediction(std::string_view parent_name, std::string_view child_name,
                                                const ScrewEvidence& evidence, const Vec3& interface_xyz) {
  const ContactScrew& screw = evidence.screw;
  if (screw.freedom == 0 || screw.kind == JointKind::SCREW || screw.kind == JointKind::FIXED) return std::nullopt;
  if (screw.roundness < kFlangeMinRoundness) return std::nullopt;
  JointPrediction pred;
  pred.parent = std::string(parent_name);
  pred.child = std::string(child_name);
  pred.kind = screw.kind;
  pred.confidence = evidence.confidence;
  pred.source = std::string(SCREW_SOURCE);
  if (screw.kind == JointKind::SPHERICAL) {
    pred.origin_xyz = screw.line.point;
    return pred;
  }
  pred.axis = screw.line.axis;
  pred.origin_xyz = screw.line.slide ? interface_xyz : foot_on_line(screw.line, interface_xyz);
  if (screw.kind == JointKind::REVOLUTE) pred.limits = kRevoluteDefaultLimits;
  return pred;
}

bool lend_screw_line(JointPrediction& learned, const ScrewEvidence& evidence, const Vec3& interface_xyz) {
  const ScrewLine& line = evidence.line;
  const bool agrees = (is_rotary(learned.kind) && !line.slide) || (learned.kind == JointKind::PRISMATIC && line.slide);
  if (!agrees) return false;
  Vec3 axis = line.axis;
  if (learned.axis && learned.axis->dot(axis) < 0.0) axis = -axis;
  learned.axis = axis;
  learned.origin_xyz = line.slide ? interface_xyz : foot_on_line(line, interface_xyz);
  learned.source += "+screw";
  return true;
}

}  // namespace vantorel::joints
