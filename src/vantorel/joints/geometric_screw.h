#pragma once
// The mesh-only classifier's screw evidence: the joint a contact's screw
// reads (source "geometric:screw"), and the line it lends a learned joint
// whose kind it agrees with ("ml:<model>+screw": the model decides the kind,
// the geometry supplies the line).
//
// World frame, metres.

#include <optional>
#include <string_view>

#include "vantorel/joints/contact_screw.h"
#include "vantorel/models.h"

namespace vantorel::joints {

inline constexpr std::string_view SCREW_SOURCE = "geometric:screw";
// Below this roundness a face contact is a seat, not a turning flange (a
// square foot reads about 0.7; a sampled disc or ring reads above 0.85).
inline constexpr double kFlangeMinRoundness = 0.8;

// What the screw of one contact says, with the line the gap test chose.
struct ScrewEvidence {
  ContactScrew screw;
  ScrewLine line;          // the free twist, or the least constrained one when none is free
  // With a free twist, residual_confidence of the residual; 0.5 without.
  double confidence = 0.5;
  mesh::Index band_points = 0;
  // How badly the contact holds the free twist (nullopt with none free):
  // the gap change of a trial motion about the line (gap_change) times the
  // band's mean gap over its half-width. Two surfaces that lie on each
  // other and keep doing so as the twist moves them read near 0; surfaces
  // that stand apart, or open and dig in as the twist moves them, read
  // larger. The confidence of the joint is calibrated from it. NaN where the
  // line lies beside a face contact (line_beside_contact).
  std::optional<double> residual = std::nullopt;
};

// A face holds a turn about any of its normals alike, so a face contact
// says nothing of where its turn's line is: where the line the screw reads
// passes beside the contact rather than through it, the trial motion about
// it measures no joint, and its residual is none (NaN, the weakest
// reading). A face contact is a band whose normals' mean |cosine| with the
// axis reaches kFaceContactAlong; beside it is farther than
// kLineBesideContact band radii from the band's centroid. On the corpus
// (both scene modes) nine turns read so: a base body read turning against
// the plate it stands on, beside both (accepted alone before), four wrong
// and four right ones already in review at lower confidences (two arms'
// first or second joint, whose bearing the band saw over part of its arc);
// every one of them lay on a face (mean cosine 0.84 and more).
inline constexpr double kFaceContactAlong = 0.8;
inline constexpr double kLineBesideContact = 1.0;
bool line_beside_contact(const ContactBand& band, const ScrewLine& line);

// The band's mean gap over its half-width (0 for an empty band).
double relative_gap(const ContactBand& band);

// The raw confidence of a residual: 0.65 for NaN (no measure), 0.95 at or below kResidualFloor, 0.05
// less for each decade above it, 0.65 from kResidualFloor * 10^6 up. The
// order of the readings is what it keeps; what each is worth is the
// evidence calibration's to say.
inline constexpr double kResidualFloor = 1e-6;
double residual_confidence(double residual);

// The screw of the contact of `child` with `parent`, whose surfaces lie
// `gap_m` apart (the band grows by it, so parts that do not quite touch
// still show their contact; a gap that is not finite counts as none);
// nullopt when no band exists or it holds too few points. With a free twist
// the line is the spectrum's; without one, the least constrained twists are
// ranked by the gap test.
std::optional<ScrewEvidence> screw_evidence(const ContactSurface& parent, const ContactSurface& child,
                                            double gap_m = 0.0);

// The turn a slide reading's contact frees as well: the least constrained
// of the screw's candidate twists that turns (its line not a slide) with an
// eigen ratio under kScrewFreeRatio. Such a twist turns about a line a few
// band radii from the contact, where its turning part falls under the share
// the kind reading counts as a turn: a saddle on a drum, a bearing seen over
// part of its arc. Of the slides the converter wrote on the corpus (both
// scene modes), 12 freed a turn so, all 12 on true hinges; the true slide
// held its turns at eigen ratios of 0.1 and more. nullopt for a screw that
// reads no slide, or a slide that frees no turn.
std::optional<ScrewLine> freed_turn(const ContactScrew& screw);

// The joint the evidence reads: REVOLUTE (limits +-3.14159), PRISMATIC or
// SPHERICAL with the evidence's confidence and source "geometric:screw";
// nullopt when no twist is free, a helical twist (left to the screw
// mechanism detector), a face contact that is not round or a slide whose
// contact frees a turn as well (freed_turn: a guess decides it) unless a
// name says linear motion (name_is_linear: a slider on a round rail). The hinge point
// is the foot of the perpendicular from `interface_xyz` to the line.
std::optional<models::JointPrediction> screw_prediction(std::string_view parent_name, std::string_view child_name,
                                                        const ScrewEvidence& evidence,
                                                        const models::Vec3& interface_xyz);

// Gives `learned` the evidence's line when the learned kind is revolute or
// continuous and the line turns, or prismatic and it slides: the axis (its
// sign turned to agree with the learned one), the hinge point nearest
// `interface_xyz` and the source "<source>+screw". Returns whether it did.
bool lend_screw_line(models::JointPrediction& learned, const ScrewEvidence& evidence,
                     const models::Vec3& interface_xyz);

}  // namespace vantorel::joints
