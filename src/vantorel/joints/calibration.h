#pragma once
// Confidence calibration: how reliable each inference source proved against
// corrected conversions, used to rescale joint confidences and to raise the
// review gate's auto-accept cutoff for sources people often correct.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

// Default places of the logs and the calibration file, relative to the
// working directory at the moment of use.
inline const std::filesystem::path DEFAULT_CONVERSIONS = std::filesystem::path("dataset") / "conversions.jsonl";
inline const std::filesystem::path DEFAULT_CORRECTIONS = std::filesystem::path("dataset") / "corrections.jsonl";
inline const std::filesystem::path DEFAULT_CALIBRATION = std::filesystem::path("dataset") / "calibration.json";

inline constexpr const char* CALIBRATION_SCHEMA = "vantorel.calibration/1";
// Fewest logged joints a prefix needs before a reliability is learned for it.
inline constexpr std::int64_t MIN_SAMPLES = 8;
// How far a wholly unreliable source raises the auto-accept cutoff.
inline constexpr double GATE_MARGIN = 0.4;
// Upper bound of every calibrated cutoff.
inline constexpr double GATE_CEILING = 0.99;
// Correction fields that count against a source.
inline constexpr std::array<std::string_view, 2> ERROR_FIELDS = {"kind", "axis"};

// The built-in reliability prior, keyed by full source, used before any
// correction has been logged. "geometric:circular-section" is emitted by no
// detector today; it only weighs in the median of the suggested cutoff.
inline constexpr std::array<std::pair<std::string_view, double>, 4> PRIOR_RELIABILITY = {{
    {"brep:coaxial-pair", 0.7},
    {"geometric:whole-symmetry", 0.45},
    {"ml:tier1", 0.6},
    {"geometric:circular-section", 0.45},
}};

// The engine prefix of a source: the text before the first ":" of the
// stripped source, the whole of it without ":". A missing or empty source is
// "default" (replaced before stripping, so blanks alone give "").
std::string source_prefix(std::optional<std::string_view> source);

// The most an answer may be worth when its source's answers were measured
// in other families only.
inline constexpr double UNMEASURED_CONFIDENCE = 0.5;

// The family an answer is judged in: "rotary" (revolute, continuous),
// "prismatic", or "fixed" (every other kind).
std::string_view answer_family(models::JointKind kind);

// The key of the curve of one source's answers of one family:
// "<source>|<family>". A source's turning and sliding answers may deserve
// very different trust.
std::string curve_key(std::string_view source, std::string_view family);

// A calibrated confidence as a step function of the raw one: knots (raw
// confidence from which it holds, calibrated confidence), the raw values
// ascending, the calibrated ones never decreasing.
using ConfidenceCurve = std::vector<std::pair<double, double>>;

// The calibrated confidence of `raw` on `curve`: the value of the last knot
// at or below it, the first knot's below them all; `raw` unchanged for an
// empty curve.
double curve_value(const ConfidenceCurve& curve, double raw);

// The stamp of a table fitted on confidences the shipped curves had already
// calibrated ("fitted_on": FITTED_ON_CALIBRATED); a table without it was
// fitted on raw readings, as every table `calibrate` writes from its counts.
inline constexpr std::string_view FITTED_ON_CALIBRATED = "calibrated";

struct Calibration {
  // Keyed by full source (the prior) or engine prefix (learned); the full
  // source wins when both are present.
  std::map<std::string, double> reliability;
  // Per engine prefix: logged joints, and type or axis corrections among them.
  std::map<std::string, std::int64_t> totals;
  std::map<std::string, std::int64_t> corrected;
  // Per full source, or per source and family (curve_key): how often its
  // answers proved right against the raw confidence it gave them, measured
  // out of sample; a curve makes the confidence a share of right answers.
  std::map<std::string, ConfidenceCurve> curves = {};
  // Whether the table was fitted on calibrated confidences (its stamp); a
  // merged record takes its override's.
  bool fitted_on_calibrated = false;

  // The curve of a source's answers of one family (curve_key), else of all
  // its answers (its stripped full text), or nullptr.
  const ConfidenceCurve* curve_for(std::string_view source, std::string_view family = {}) const;
  // Whether any curve is kept for the source, of any family.
  bool has_curve(std::string_view source) const;

  // The reliability for a source: its stripped full text ("default" when
  // missing or empty) first, else its engine prefix; nullopt when neither
  // has an entry.
  std::optional<double> rel_for(std::optional<std::string_view> source) const;

  // The confidence, taken through the source's curve for answers of
  // `family` (answer_family) when it has one (at most UNMEASURED_CONFIDENCE
  // when the source has curves for other families only), then unchanged
  // when the source's reliability is unknown, else times (0.5 + 0.5 *
  // reliability). Reliabilities are used unclamped. A source that reads its
  // evidence (reads_evidence) has its curve's share rescaled only by a
  // table fitted on calibrated confidences.
  double adjust(std::string_view source, double confidence, std::string_view family = {}) const;

  // `base` when the source has a curve (its confidence is a share of right
  // answers already) or its reliability is unknown, else
  // min(GATE_CEILING, base + (1 - reliability) * GATE_MARGIN).
  double gate_threshold_for(std::string_view source, double base) const;

  // The cutoff of the median reliability (the upper middle for an even
  // count); `base` when the calibration holds none.
  double suggested_gate_threshold(double base) const;

  // The calibration file's object: "schema", "min_samples", then the three
  // maps in key order, reliabilities rounded to four places, then "curves"
  // (each a list of [raw, calibrated] pairs, four places) when there are any,
  // then "fitted_on" when stamped.
  Json to_json() const;

  // Throws std::invalid_argument (or nlohmann's errors) for a document that
  // is not an object, a member that is neither empty nor an object, or a
  // value that is not a number, a numeric text or a boolean. Empty members
  // (absent, null, false, 0, "", [], {}) read as empty maps; counts that
  // are reals are truncated toward zero. Only "fitted_on":
  // FITTED_ON_CALIBRATED stamps the table.
  static Calibration from_json(const Json& document);

  bool operator==(const Calibration&) const = default;
};

// A new record holding the built-in prior.
Calibration prior_calibration();

// The calibration shipped with the package (SHIPPED_CALIBRATION in the
// package data folder, fitted on cross-fitted joint answers; where it came
// from is written beside it), or nullopt when it is missing or unreadable.
inline constexpr std::string_view SHIPPED_CALIBRATION = "joints/confidence_calibration.json";
std::optional<Calibration> shipped_calibration();

// Copies of `base`'s maps with every entry of `override` written over them,
// and the override's stamp.
Calibration merge_calibration(const Calibration& base, const std::optional<Calibration>& override);

// The file text: two-space indent, ASCII only, no trailing newline.
std::string calibration_text(const Calibration& calibration);

// Writes the calibration file, creating missing parent folders, and returns
// the path. The text goes to a temporary file beside it that is then renamed
// over the target, so a reader never meets a half-written file. Throws on
// any failure, leaving no temporary file behind.
std::filesystem::path save_calibration(const Calibration& calibration,
                                       const std::filesystem::path& path = DEFAULT_CALIBRATION);

// The calibration stored at `path`, or nullopt when it is no regular file or
// cannot be read, decoded as UTF-8, parsed or converted. Reads every call.
std::optional<Calibration> load_calibration(const std::filesystem::path& path = DEFAULT_CALIBRATION);

// Joints per engine prefix in the conversions log (each record's
// "inferred_joints", each joint's "source"), and type or axis corrections
// per engine prefix in the corrections log (each record's "corrections",
// counted when "changes" holds "kind" or "axis", under "inferred_source").
// A missing log or a folder gives no counts; blank lines and lines that are
// not JSON are skipped. Throws std::runtime_error for a log that cannot be
// read or is not UTF-8, and for a parsed record of the wrong shape.
std::map<std::string, std::int64_t> count_totals(const std::filesystem::path& conversions);
std::map<std::string, std::int64_t> count_corrected(const std::filesystem::path& corrections);

// Per-prefix counts in the order each prefix first turned up in its log.
using CountList = std::vector<std::pair<std::string, std::int64_t>>;

// count_totals with the prefixes in log order.
CountList count_totals_in_log_order(const std::filesystem::path& conversions);

// The learned calibration of counted logs (see compute_calibration).
Calibration calibration_from_counts(const CountList& totals, std::map<std::string, std::int64_t> corrected);

// The learned calibration: both count maps, and for every prefix with at
// least MIN_SAMPLES logged joints the reliability 1 - corrected / total,
// clamped to [0, 1]. Writes nothing.
Calibration compute_calibration(const std::filesystem::path& conversions = DEFAULT_CONVERSIONS,
                                const std::filesystem::path& corrections = DEFAULT_CORRECTIONS);

// Replaces each joint's confidence by the adjusted one (its kind's family
// choosing the curve) where they differ by more than 1e-9; returns how many
// changed.
int apply_calibration(Joints& joints, const Calibration& calibration);

}  // namespace vantorel::joints
