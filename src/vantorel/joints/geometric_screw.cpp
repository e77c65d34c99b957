// The screw evidence of a contact and the joints it makes.

#include "vantorel/joints/geometric_screw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/limits.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// The residual's decades above its floor, over this many, take the raw
// confidence from its ceiling down to its floor.
constexpr double kResidualDecades = 6.0;
constexpr double kResidualCeiling = 0.95;
constexpr double kResidualFloorConfidence = 0.65;

Vec3 foot_on_line(const ScrewLine& line, const Vec3& point) {
  return line.point + (point - line.point).dot(line.axis) * line.axis;
}

bool is_rotary(JointKind kind) { return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS; }

}  // namespace

double residual_confidence(double residual) {
  // No measure is no evidence: a residual that is not a number reads as the
  // weakest, never as the surest.
  if (std::isnan(residual)) return kResidualFloorConfidence;
  if (!(residual > kResidualFloor)) return kResidualCeiling;
  const double t = std::min((std::log10(residual) - std::log10(kResidualFloor)) / kResidualDecades, 1.0);
  return kResidualCeiling - (kResidualCeiling - kResidualFloorConfidence) * t;
}

bool line_beside_contact(const ContactBand& band, const ScrewLine& line) {
  if (line.slide || band.points.rows() == 0 || band.normals.rows() != band.points.rows() || !(band.radius_m > 0.0)) {
    return false;
  }
  const Vec3 axis = line.axis.normalized();
  double along = 0.0;
  for (mesh::Index i = 0; i < band.normals.rows(); ++i) along += std::abs(band.normals.row(i).dot(axis.transpose()));
  if (along < kFaceContactAlong * static_cast<double>(band.normals.rows())) return false;
  const Vec3 d = band.centroid - line.point;
  return (d - d.dot(axis) * axis).norm() > kLineBesideContact * band.radius_m;
}

double relative_gap(const ContactBand& band) {
  if (band.gaps.empty() || !(band.band_m > 0.0)) return 0.0;
  double sum = 0.0;
  for (const double g : band.gaps) sum += g;
  return sum / static_cast<double>(band.gaps.size()) / band.band_m;
}

std::optional<ScrewEvidence> screw_evidence(const ContactSurface& parent, const ContactSurface& child,
                                            double gap_m) {
  const double gap = std::isfinite(gap_m) ? std::max(gap_m, 0.0) : 0.0;
  const std::optional<ContactPair> pair = ContactPair::make(parent, child, default_band_m(child.diagonal()) + gap);
  if (!pair) return std::nullopt;
  const ContactBand band = pair->band();
  std::optional<ContactScrew> screw = contact_screw(band);
  if (!screw) return std::nullopt;
  ScrewEvidence evidence{*screw, screw->line, 0.5, band.points.rows()};
  // Nothing free: of the least constrained twists, the one the contact
  // tolerates best under a trial motion.
  if (screw->freedom == 0) {
    if (const auto best = least_gap_change(*pair, band, screw->candidates)) evidence.line = *best;
  } else if (line_beside_contact(band, screw->line)) {
    evidence.residual = std::numeric_limits<double>::quiet_NaN();
    evidence.confidence = residual_confidence(*evidence.residual);
  } else {
    evidence.residual = pair->gap_change(band, screw->line) * relative_gap(band);
    evidence.confidence = residual_confidence(*evidence.residual);
  }
  return evidence;
}

std::optional<ScrewLine> freed_turn(const ContactScrew& screw) {
  if (screw.kind != JointKind::PRISMATIC) return std::nullopt;
  // Candidates come least constrained first.
  const auto free = std::ranges::find_if(
      screw.candidates, [](const ScrewLine& c) { return !c.slide && c.eigen_ratio < kScrewFreeRatio; });
  if (free == screw.candidates.end()) return std::nullopt;
  return *free;
}

std::optional<JointPrediction> screw_prediction(std::string_view parent_name, std::string_view child_name,
                                                const ScrewEvidence& evidence, const Vec3& interface_xyz) {
  const ContactScrew& screw = evidence.screw;
  if (screw.freedom == 0 || screw.kind == JointKind::SCREW || screw.kind == JointKind::FIXED) return std::nullopt;
  if (screw.roundness < kFlangeMinRoundness) return std::nullopt;
  // A name that says linear motion (a slider, a guide rail) keeps the
  // slide its contact reads: an open bushing on a round rod frees the turn
  // about the rod as well, and is a slide.
  if (freed_turn(screw) && !name_is_linear(parent_name, child_name)) return std::nullopt;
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
