/*
 * Rescales joint confidences by how well each source has done, and builds, merges, reads and
 * writes the tables this needs. Two logs are counted into totals and corrections per source
 * prefix, calibration_from_counts turns these into reliabilities, and apply_calibration passes
 * every joint through adjust(), which also consults the confidence curves. Lookups strip the
 * source text and, for reliabilities, try the full text before the part ahead of the first colon.
 * Malformed documents and log records raise exceptions; load_calibration alone turns those of
 * from_json into an empty result.
 */
#include "vantorel/joints/calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/util/files.h"
#include "vantorel/util/jsonl.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::joints {

// "brep:telescoping" gives "brep". A text without a colon is returned whole, since substr accepts
// npos as a length, and a missing or empty source counts as "default".
std::string source_prefix(std::optional<std::string_view> source) {
  const std::string_view text = util::py_strip(source && !source->empty() ? *source : "default");
  return std::string(text.substr(0, text.find(':')));
}

// The full text goes first, so an entry for "brep:press-fit" overrides a general one for "brep".
// An empty result means that nothing is known about the source, and callers then leave their value
// alone, which is not the same as a reliability of 0.
std::optional<double> Calibration::rel_for(std::optional<std::string_view> source) const {
  const std::string full(util::py_strip(source && !source->empty() ? *source : "default"));
  if (const auto it = reliability.find(full); it != reliability.end()) return it->second;
  if (const auto it = reliability.find(source_prefix(full)); it != reliability.end()) return it->second;
  return std::nullopt;
}

double curve_value(const ConfidenceCurve& curve, double raw) {
  if (curve.empty()) return raw;
  auto it = std::upper_bound(curve.begin(), curve.end(), raw,
                             [](double value, const auto& knot) { return value < knot.first; });
  if (it != curve.begin()) --it;
  return it->second;
}

// Revolute and continuous joints share one family, so they share curves too. Any kind not named
// here falls under "fixed".
std::string_view answer_family(models::JointKind kind) {
  if (kind == models::JointKind::REVOLUTE || kind == models::JointKind::CONTINUOUS) return "rotary";
  if (kind == models::JointKind::PRISMATIC) return "prismatic";
  return "fixed";
}

// The key for one source in one family, for example "brep:telescoping|prismatic". has_curve
// depends on the "|" between the two.
std::string curve_key(std::string_view source, std::string_view family) {
  return std::string(util::py_strip(source)) + "|" + std::string(family);
}

// The family's own curve wins over the one for the source as a whole. Unlike rel_for there is no
// fallback to the prefix: a curve applies only to the exact source text. The pointer refers into
// `curves`, so it must not outlive this object or the removal of that entry.
const ConfidenceCurve* Calibration::curve_for(std::string_view source, std::string_view family) const {
  if (!family.empty()) {
    if (const auto it = curves.find(curve_key(source, family)); it != curves.end()) return &it->second;
  }
  const auto it = curves.find(std::string(util::py_strip(source)));
  return it == curves.end() ? nullptr : &it->second;
}

bool Calibration::has_curve(std::string_view source) const {
  const std::string key(util::py_strip(source));
  if (curves.contains(key)) return true;
  // The map is sorted, so if any key begins with "source|", the first key not below that text is
  // one of them. A single lookup therefore covers all families.
  const auto it = curves.lower_bound(key + "|");
  return it != curves.end() && it->first.starts_with(key + "|");
}

// Three steps in a fixed order: the curve replaces the raw confidence, the cap holds down a family
// that was never measured, and the reliability scales what is left. With an empty family the cap
// is skipped and only the source-wide curve is tried.
double Calibration::adjust(std::string_view source, double confidence, std::string_view family) const {
  const ConfidenceCurve* curve = curve_for(source, family);
  double value = curve ? curve_value(*curve, confidence) : confidence;
  // A source measured in other families, never in this one, has earned no
  // trust for it.
  if (!curve && !family.empty() && has_curve(source)) value = std::min(value, UNMEASURED_CONFIDENCE);
  // An evidence curve's value is a share of right answers already; a
  // reliability counted on raw readings would weigh the same errors twice.
  if (curve && reads_evidence(util::py_strip(source)) && !fitted_on_calibrated) return value;
  // Reliability scales between one half and one. A confidence of 0.8 with reliability 0.6 becomes
  // 0.8 * (0.5 + 0.3) = 0.64; reliability 1 changes nothing, and 0 halves the value.
  const auto rel = rel_for(source);
  return rel ? value * (0.5 + 0.5 * *rel) : value;
}

// The less reliable a source, the higher its bar: the shortfall from 1 is multiplied by
// GATE_MARGIN and added to the base, up to GATE_CEILING. A source with a curve keeps the base,
// because adjust() already corrects its confidences through that curve.
double Calibration::gate_threshold_for(std::string_view source, double base) const {
  if (has_curve(source)) return base;
  const auto rel = rel_for(source);
  return rel ? std::min(GATE_CEILING, base + (1.0 - *rel) * GATE_MARGIN) : base;
}

double Calibration::suggested_gate_threshold(double base) const {
  // Besides meaning "nothing measured, no change", this keeps the median below from indexing an
  // empty list.
  if (reliability.empty()) return base;
  std::vector<double> values;
  values.reserve(reliability.size());
  for (const auto& [key, value] : reliability) values.push_back(value);
  std::sort(values.begin(), values.end());
  // For an even count this is the upper of the two middle values: of 0.6 and 0.9 it takes 0.9.
  const double median = values[values.size() / 2];
  return std::min(GATE_CEILING, base + (1.0 - median) * GATE_MARGIN);
}

// Reliabilities and knots are rounded to four decimals, so a calibration read back may differ
// slightly from the one in memory. Curves and the "fitted_on" stamp are written only when there is
// something to say; from_json reads their absence as no curves and false.
Json Calibration::to_json() const {
  Json rel = Json::object();
  for (const auto& [key, value] : reliability) rel[key] = util::py_round(value, 4);
  Json tot = Json::object();
  for (const auto& [key, value] : totals) tot[key] = value;
  Json cor = Json::object();
  for (const auto& [key, value] : corrected) cor[key] = value;
  // The schema and the sample minimum are written for the reader of the document; from_json takes
  // neither of them back.
  Json out = {{"schema", CALIBRATION_SCHEMA},
              {"min_samples", MIN_SAMPLES},
              {"reliability", std::move(rel)},
              {"totals", std::move(tot)},
              {"corrected", std::move(cor)}};
  if (!curves.empty()) {
    Json all = Json::object();
    for (const auto& [key, curve] : curves) {
      Json knots = Json::array();
      for (const auto& [raw, calibrated] : curve) knots.push_back({util::py_round(raw, 4), util::py_round(calibrated, 4)});
      all[key] = std::move(knots);
    }
    out["curves"] = std::move(all);
  }
  if (fitted_on_calibrated) out["fitted_on"] = FITTED_ON_CALIBRATED;
  return out;
}

namespace {

// Being marked noreturn, it can end the converters below without a return statement after it.
[[noreturn]] void bad_value(const std::string& key, const Json& value, const char* wanted) {
  throw std::invalid_argument("calibration value for '" + key + "' is not " + wanted + ": " + value.dump());
}

// Booleans count as 1 and 0, and texts are read by the Python float rules. Null, lists, objects
// and unreadable texts end in the exception.
double to_real(const std::string& key, const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (const auto parsed = util::parse_py_float(value.get_ref<const std::string&>())) return *parsed;
  }
  bad_value(key, value, "a number");
}

std::int64_t to_count(const std::string& key, const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    // The check has to come before the conversion: an unsigned value above the signed maximum
    // would otherwise turn into a wrong, usually negative, count.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      bad_value(key, value, "a count that fits 64 bits");
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // Fractions are cut towards zero, so 3.9 counts as 3. The bounds of 9.2e18 lie just inside the
    // 64-bit range, which keeps the cast below defined.
    const double truncated = std::trunc(value.get<double>());
    // Also rejects NaN and infinities, which have no integer value.
    if (!(truncated >= -9.2e18 && truncated <= 9.2e18)) bad_value(key, value, "a finite count");
    return static_cast<std::int64_t>(truncated);
  }
  if (value.is_string()) {
    if (const auto parsed = util::parse_py_int(value.get_ref<const std::string&>())) return *parsed;
  }
  bad_value(key, value, "an integer");
}

// A curve: [raw, calibrated] pairs, raw ascending.
ConfidenceCurve to_curve(const std::string& key, const Json& value) {
  // An empty list is accepted and gives an empty curve, for which curve_value returns the raw
  // confidence unchanged.
  if (!value.is_array()) bad_value(key, value, "a list of [raw, calibrated] pairs");
  ConfidenceCurve curve;
  for (const Json& knot : value) {
    if (!knot.is_array() || knot.size() != 2) bad_value(key, knot, "a [raw, calibrated] pair");
    curve.emplace_back(to_real(key, knot[0]), to_real(key, knot[1]));
    // The new knot is already in the list, so its predecessor sits at size - 2. Written as "not
    // less", the test refuses equal raw values and NaN next to another knot as well as a falling
    // order.
    if (curve.size() > 1 && !(curve[curve.size() - 2].first < curve.back().first)) {
      bad_value(key, value, "a curve of ascending raw confidences");
    }
  }
  return curve;
}

// Absent, null, false, zero and empty texts, lists and objects all mean "no
// entries", as the writers of older files left them.
bool is_empty_member(const Json* member) {
  // What is not empty by these rules and not an object either, such as the number 5 or a filled
  // list, is left for read_member to refuse.
  if (member == nullptr || member->is_null()) return true;
  if (member->is_boolean()) return !member->get<bool>();
  if (member->is_number()) return member->get<double>() == 0.0;
  if (member->is_string()) return member->get_ref<const std::string&>().empty();
  if (member->is_array() || member->is_object()) return member->empty();
  return false;
}

// Reads one named table of the document. The converter receives the key along with the value so
// that its error message can name the entry.
template <typename Value, typename Convert>
std::map<std::string, Value> read_member(const Json& document, const char* name, Convert convert) {
  std::map<std::string, Value> out;
  const auto it = document.find(name);
  const Json* member = it == document.end() ? nullptr : &*it;
  if (is_empty_member(member)) return out;
  if (!member->is_object()) throw std::invalid_argument(std::string("calibration member '") + name + "' is not an object");
  for (const auto& [key, value] : member->items()) out[key] = convert(key, value);
  return out;
}

}  // namespace

// All or nothing: one unusable entry throws and no partly filled calibration is returned. Members
// it does not know are ignored.
Calibration Calibration::from_json(const Json& document) {
  if (!document.is_object()) throw std::invalid_argument("a calibration document must be a JSON object");
  Calibration c;
  c.reliability = read_member<double>(document, "reliability", to_real);
  c.totals = read_member<std::int64_t>(document, "totals", to_count);
  c.corrected = read_member<std::int64_t>(document, "corrected", to_count);
  c.curves = read_member<ConfidenceCurve>(document, "curves", to_curve);
  const auto stamp = document.find("fitted_on");
  // More lenient than the tables above: a stamp of another type or with another text is no error
  // but simply reads as false.
  c.fitted_on_calibrated = stamp != document.end() && stamp->is_string() && *stamp == FITTED_ON_CALIBRATED;
  return c;
}

// Fills in reliabilities only. Totals, corrections and curves stay empty, so adjust() scales by
// reliability and nothing else.
Calibration prior_calibration() {
  Calibration c;
  for (const auto& [source, rel] : PRIOR_RELIABILITY) c.reliability.emplace(source, rel);
  return c;
}

// Works key by key: an entry of `override` replaces the one in `base`, and keys found only in
// `base` survive. A curve is replaced as a whole, its knots are never mixed. Without an override
// the result is a plain copy of `base`.
Calibration merge_calibration(const Calibration& base, const std::optional<Calibration>& override) {
  Calibration merged = base;
  if (!override) return merged;
  for (const auto& [key, value] : override->reliability) merged.reliability[key] = value;
  for (const auto& [key, value] : override->totals) merged.totals[key] = value;
  for (const auto& [key, value] : override->corrected) merged.corrected[key] = value;
  for (const auto& [key, value] : override->curves) merged.curves[key] = value;
  // The flag holds for the whole object, so it cannot be merged per key; the override's value wins
  // even if that brings only a few entries.
  merged.fitted_on_calibrated = override->fitted_on_calibrated;
  return merged;
}

std::optional<Calibration> shipped_calibration() { return load_calibration(util::package_data_path(SHIPPED_CALIBRATION)); }

std::string calibration_text(const Calibration& calibration) {
  util::JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = true;
  return util::json_dumps(calibration.to_json(), options);
}

std::filesystem::path save_calibration(const Calibration& calibration, const std::filesystem::path& path) {
  // The text is complete before the disk is touched, so a failure while producing it leaves no new
  // directory behind and the old file as it was.
  const std::string text = calibration_text(calibration);
  // A bare file name has no parent path, and then there is no directory to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  util::write_file_atomic(path, text);
  return path;
}

// A document that parses but holds unusable values is treated like a missing one. The file is read
// outside the try block, so an exception from that step would reach the caller.
std::optional<Calibration> load_calibration(const std::filesystem::path& path) {
  const auto document = util::read_json_file(path);
  if (!document) return std::nullopt;
  try {
    return Calibration::from_json(*document);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// Gives errors the form "path:line: message", so that a bad entry can be found in a long log.
[[noreturn]] void bad_record(const std::filesystem::path& log, std::size_t line, const std::string& what) {
  throw std::runtime_error(log.string() + ":" + std::to_string(line) + ": " + what);
}

// Calls `count(record, line number)` for every parsed line of a log: the
// shared log reader's leniency (blank lines and lines still being appended
// are skipped), then this reader's own rule that a record is an object.
template <typename Count>
void for_each_record(const std::filesystem::path& log, Count count) {
  for (const util::JsonLine& parsed : util::read_json_lines(log)) {
    if (!parsed.value.is_object()) bad_record(log, parsed.line, "a record must be a JSON object");
    count(parsed.value, parsed.line);
  }
}

// The objects of `record[key]`; an absent key gives none.
std::vector<const Json*> object_list(const std::filesystem::path& log, std::size_t line, const Json& record,
                                     const char* key) {
  // The pointers lead into `record` and hold only while that record is being counted. A value of
  // the wrong type stops the count with an error instead of being passed over.
  std::vector<const Json*> out;
  const auto it = record.find(key);
  if (it == record.end()) return out;
  if (!it->is_array()) bad_record(log, line, std::string("\"") + key + "\" must be a list");
  for (const auto& item : *it) {
    if (!item.is_object()) bad_record(log, line, std::string("entries of \"") + key + "\" must be objects");
    out.push_back(&item);
  }
  return out;
}

// The engine prefix of `entry[key]`: absent or null reads as "default".
std::string prefix_of(const std::filesystem::path& log, std::size_t line, const Json& entry, const char* key) {
  // An empty text ends up as "default" too, by way of source_prefix.
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return source_prefix(std::nullopt);
  if (!it->is_string()) bad_record(log, line, std::string("\"") + key + "\" must be a text");
  return source_prefix(it->get_ref<const std::string&>());
}

}  // namespace

// Keeps the prefixes in the order in which they first appear, which a map would lose. The sources
// "mesh:a", "brep:b", "mesh:c" give mesh 2, then brep 1. The linear search runs over distinct
// prefixes, not over joints.
CountList count_totals_in_log_order(const std::filesystem::path& conversions) {
  CountList totals;
  for_each_record(conversions, [&](const Json& record, std::size_t line) {
    for (const Json* joint : object_list(conversions, line, record, "inferred_joints")) {
      std::string prefix = prefix_of(conversions, line, *joint, "source");
      const auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == prefix; });
      if (it == totals.end()) {
        totals.emplace_back(std::move(prefix), 1);
      } else {
        ++it->second;
      }
    }
  });
  return totals;
}

// The same counts as a map, sorted by prefix instead of by first appearance.
std::map<std::string, std::int64_t> count_totals(const std::filesystem::path& conversions) {
  const CountList in_order = count_totals_in_log_order(conversions);
  return {in_order.begin(), in_order.end()};
}

std::map<std::string, std::int64_t> count_corrected(const std::filesystem::path& corrections) {
  std::map<std::string, std::int64_t> corrected;
  for_each_record(corrections, [&](const Json& record, std::size_t line) {
    for (const Json* correction : object_list(corrections, line, record, "corrections")) {
      const auto changes = correction->find("changes");
      if (changes == correction->end()) continue;
      if (!changes->is_object()) bad_record(corrections, line, "\"changes\" must be an object");
      // A correction counts once, however many of the ERROR_FIELDS it changed. One that touched
      // only other fields is not held against the source.
      const bool counts = std::any_of(ERROR_FIELDS.begin(), ERROR_FIELDS.end(),
                                      [&](std::string_view field) { return changes->contains(field); });
      if (counts) ++corrected[prefix_of(corrections, line, *correction, "inferred_source")];
    }
  });
  return corrected;
}

// Reliability is one minus the share of corrected joints: 5 corrections on 20 joints give 0.75,
// provided that 20 meets MIN_SAMPLES. A prefix below the minimum gets no entry at all, so it reads
// as unknown and not as perfect. Corrections for a prefix without totals are kept in the counts
// but yield no reliability.
Calibration calibration_from_counts(const CountList& totals, std::map<std::string, std::int64_t> corrected) {
  Calibration c;
  c.totals = {totals.begin(), totals.end()};
  c.corrected = std::move(corrected);
  for (const auto& [prefix, total] : c.totals) {
    if (total < MIN_SAMPLES) continue;
    const auto bad = c.corrected.find(prefix);
    const double rate = bad == c.corrected.end() ? 0.0 : double(bad->second) / double(total);
    // The two logs are counted independently, so corrections can outnumber joints: 30 on 20 would
    // give -0.5 and is raised to 0.
    c.reliability[prefix] = std::clamp(1.0 - rate, 0.0, 1.0);
  }
  return c;
}

// Combines the two logs into one calibration without any curves. A malformed record in either log
// throws, and nothing is returned.
Calibration compute_calibration(const std::filesystem::path& conversions, const std::filesystem::path& corrections) {
  return calibration_from_counts(count_totals_in_log_order(conversions), count_corrected(corrections));
}

int apply_calibration(Joints& joints, const Calibration& calibration) {
  int changed = 0;
  for (auto& j : joints) {
    const double adjusted = calibration.adjust(j.source, j.confidence, answer_family(j.kind));
    // A difference this small is rounding noise; the stored confidence is then left untouched and
    // the joint is not counted.
    if (std::abs(adjusted - j.confidence) > 1e-9) {
      j.confidence = adjusted;
      ++changed;
    }
  }
  return changed;
}

}  // namespace vantorel::joints
