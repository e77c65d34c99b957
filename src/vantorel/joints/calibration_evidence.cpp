/*
 * Fits a confidence curve per source and family from judged answers, and decides which table's
 * curves win when several are combined. Tables are layered in order: the shipped calibration, the
 * evidence curves over it, then a stored table. For evidence sources the last step is reversed, so
 * a curve already in the base survives.
 */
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
    // The minimum applies to each key: with 30 rotary and 3 prismatic answers, only rotary gets a
    // curve, and prismatic confidences later pass through raw.
    if (list.size() >= EVIDENCE_MIN_ANSWERS) out.curves[key] = fit_confidence_curve(std::move(list));
  }
  return out;
}

double evidence_confidence(const Calibration& calibration, std::string_view source, std::string_view family,
                           double raw) {
  if (!reads_evidence(source)) return raw;
  // Only the exact source and family key is tried, with no fallback to a curve of the whole
  // source.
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

namespace {

// Whether a stored table would change the calibration of an evidence
// source that `base` has a curve for: a curve of its own, or (unstamped) a
// reliability of it or of its engine prefix.
bool would_change(const Calibration& stored, std::string_view source) {
  if (stored.has_curve(source)) return true;
  // An entry for the prefix "geometric" alone is enough to count for "geometric:screw".
  return !stored.fitted_on_calibrated && stored.rel_for(source).has_value();
}

}  // namespace

Calibration lay_stored_calibration(const Calibration& base, const std::optional<Calibration>& stored,
                                   std::vector<std::string>* held_back) {
  if (!stored) return merge_calibration(base, stored);
  Calibration laid = *stored;
  for (const std::string_view source : EVIDENCE_SOURCES) {
    if (!base.has_curve(source) || !would_change(*stored, source)) continue;
    // Curves of every family go, even families `base` has no curve for. The "|" spares sources
    // whose names merely begin alike. Reliabilities stay, since other sources may share the
    // prefix.
    std::erase_if(laid.curves, [&](const auto& entry) {
      return entry.first == source || entry.first.starts_with(std::string(source) + "|");
    });
    if (held_back) held_back->emplace_back(source);
  }
  return merge_calibration(base, laid);
}

std::string held_back_note(const std::filesystem::path& path, const Calibration& stored,
                           const std::vector<std::string>& sources) {
  std::string names;
  for (const std::string& source : sources) names += (names.empty() ? "" : ", ") + source;
  const std::string head = "calibration " + path.string() + ": ";
  // Stamped tables are held back only for their curves, because would_change ignores their
  // reliabilities.
  if (stored.fitted_on_calibrated) return head + "its curves of " + names + " not laid over their evidence curve";
  return head + "fitted on raw readings, not laid over the evidence curve of " + names +
         " (a table refitted on calibrated confidences carries \"fitted_on\": \"" +
         std::string(FITTED_ON_CALIBRATED) + "\")";
}

}  // namespace vantorel::joints
