#pragma once
// Confidences calibrated from what a reading measured. The contact screw's
// confidence reads its residual (how badly the contact holds the twist it
// leaves free), so its answers are not all worth one constant: the share of
// them that proved right, as a function of that confidence, is fitted on
// what the converter writes for the corpus robots, cross-fitted with folds
// that leave whole source repositories out (`vantorel-crossfit fit-gate`),
// and shipped in EVIDENCE_CALIBRATION_FILE (a calibration record holding
// curves only) with where it came from beside it. Its curves are laid over
// the shipped calibration's: the conversions it is fitted on are made
// without it, so what it fits is the reading's own confidence.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/joints/calibration.h"

namespace vantorel::joints {

inline constexpr std::string_view EVIDENCE_CALIBRATION_FILE = "joints/evidence_calibration.json";
// Sources whose raw confidence reads the reading's own evidence.
inline constexpr std::string_view EVIDENCE_SOURCES[] = {"geometric:screw"};
// Fewest answers of a source and family before a curve is fitted for it.
inline constexpr std::size_t EVIDENCE_MIN_ANSWERS = 8;

// Whether `source` is one of EVIDENCE_SOURCES, exactly (a later step that
// renamed the answer made it another's).
bool reads_evidence(std::string_view source);

// One written answer as the fit sees it: its raw confidence and whether it
// proved right.
struct EvidenceSample {
  std::string source;
  std::string family;  // answer_family of its kind
  double confidence = 0.0;
  bool right = false;
};

// A curve (fit_confidence_curve) per source and family (curve_key) of the
// samples whose source reads evidence, where at least EVIDENCE_MIN_ANSWERS
// were counted, every scene mode pooled.
Calibration fit_evidence_calibration(const std::vector<EvidenceSample>& samples);

// The confidence `calibration` gives a sample: through its source and
// family's curve, else unchanged.
double evidence_confidence(const Calibration& calibration, std::string_view source, std::string_view family,
                           double raw);

// The shipped table (EVIDENCE_CALIBRATION_FILE in the package data folder);
// nullopt when missing or unreadable.
std::optional<Calibration> shipped_evidence_calibration();

// The shipped calibration with the evidence calibration's curves laid over
// it: what a conversion calibrates by. nullopt when neither is shipped.
std::optional<Calibration> shipped_calibration_with_evidence();

// `base` (what a conversion calibrates by) with a person's stored table
// laid over it (merge_calibration). A source that reads its evidence keeps
// the curve `base` holds for it: the stored table's curves for it, which
// would map its raw readings again, are left off, and a table not stamped
// fitted on calibrated confidences never rescales it (Calibration::adjust).
// Every such source whose calibration the table would have changed is
// named in `held_back`, once.
Calibration lay_stored_calibration(const Calibration& base, const std::optional<Calibration>& stored,
                                   std::vector<std::string>* held_back = nullptr);

// The note of a stored table held back from `sources`: "calibration
// <path>: fitted on raw readings, not laid over the evidence curve of
// <sources> (a table refitted on calibrated confidences carries
// \"fitted_on\": \"calibrated\")", or for a stamped table "...: its curves
// of <sources> not laid over their evidence curve".
std::string held_back_note(const std::filesystem::path& path, const Calibration& stored,
                           const std::vector<std::string>& sources);

}  // namespace vantorel::joints
