/*
 * Keeps the retraining state in a JSON file and decides when a new training run is due. load_state
 * reads the file through RetrainState::from_json, count_corrections counts the log's entries, and
 * should_retrain compares the two and returns a decision with its reason. save_state writes the
 * state back. The conversions accept loosely typed values, such as numbers held in strings. An
 * unusable state file falls back to a default state, whereas a log that is not UTF-8 is an error.
 */
#include "vantorel/ml/schedule_retrain.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ml {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

[[noreturn]] void cannot_convert(const char* key) {
  throw std::invalid_argument(std::string("retrain state: \"") + key + "\" cannot be converted");
}

// Takes true and false as 1 and 0, and text if it parses as a number, so "12.5" gives 12.5.
// Anything else, null included, throws with the key's name.
double to_float(const Json& v, const char* key) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    if (std::optional<double> x = util::parse_py_float(v.get_ref<const std::string&>())) return *x;
  }
  cannot_convert(key);
}

long long to_int(const Json& v, const char* key) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    if (v.get<unsigned long long>() > static_cast<unsigned long long>(INT64_MAX)) cannot_convert(key);
    return v.get<long long>();
  }
  if (v.is_number_float()) {
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The bound lies just under
    // 2^63, about 9.223e18, since converting a double outside the range of long long is undefined;
    // NaN and infinity are refused with it.
    const double x = std::trunc(v.get<double>());
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) cannot_convert(key);
    return static_cast<long long>(x);
  }
  if (v.is_string()) {
    if (std::optional<std::int64_t> x = util::parse_py_int(v.get_ref<const std::string&>())) return *x;
  }
  cannot_convert(key);
}

// list(value): an array's elements, a text's characters, an object's keys.
std::vector<Json> to_list(const Json& v) {
  std::vector<Json> items;
  if (v.is_array()) {
    items.assign(v.begin(), v.end());
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key());
  } else if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      // Moves pos past one code point, so the text is split into whole characters and not bytes.
      // Invalid UTF-8 is refused.
      if (!util::next_code_point(text, pos, cp)) cannot_convert("history");
      items.emplace_back(text.substr(start, pos - start));
    }
  } else {
    cannot_convert("history");
  }
  return items;
}

}  // namespace

// Writes corrections_waiting only when it is not zero; from_json leaves a missing key at its
// default.
Json RetrainState::to_json() const {
  Json doc = Json::object();
  doc["last_run"] = last_run;
  doc["corrections_consumed"] = corrections_consumed;
  if (corrections_waiting != 0) doc["corrections_waiting"] = corrections_waiting;
  doc["score"] = score;
  Json kept = Json::array();
  // Keeps the newest entries and drops the oldest. The size test comes first because the
  // subtraction is unsigned and would wrap for a short history. Only the written document is
  // shortened, not the state itself.
  const std::size_t first = history.size() > STATE_HISTORY_KEPT ? history.size() - STATE_HISTORY_KEPT : 0;
  for (std::size_t i = first; i < history.size(); ++i) kept.push_back(history[i]);
  doc["history"] = std::move(kept);
  return doc;
}

// A missing key keeps the member's default, but a key that is present with an unusable value
// throws.
RetrainState RetrainState::from_json(const Json& document) {
  if (!document.is_object()) throw std::invalid_argument("retrain state: the document is not an object");
  RetrainState state;
  if (auto it = document.find("last_run"); it != document.end()) state.last_run = to_float(*it, "last_run");
  if (auto it = document.find("corrections_consumed"); it != document.end()) {
    state.corrections_consumed = to_int(*it, "corrections_consumed");
  }
  if (auto it = document.find("corrections_waiting"); it != document.end()) {
    state.corrections_waiting = to_int(*it, "corrections_waiting");
  }
  if (auto it = document.find("score"); it != document.end()) state.score = *it;
  if (auto it = document.find("history"); it != document.end()) state.history = to_list(*it);
  return state;
}

// Returns a default state for a file that is missing, unreadable, not UTF-8, not JSON or of the
// wrong shape. Callers cannot tell these cases apart from a first run.
RetrainState load_state(const fs::path& path) {
  try {
    const std::string text = util::read_text_file(path);
    if (!util::is_valid_utf8(text)) return {};
    const Json doc = util::json_loads(text, false);
    if (doc.is_discarded()) return {};
    return RetrainState::from_json(doc);
  } catch (const std::exception&) {
    return {};
  }
}

std::string state_text(const RetrainState& state) {
  util::JsonDumpOptions options;
  options.indent = 2;
  return util::json_dumps(state.to_json(), options);
}

fs::path save_state(const RetrainState& state, const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // The atomic write keeps a reader from finding a half-written state, which load_state would take
  // for no state at all.
  util::write_file_atomic(path, state_text(state));
  return path;
}

// Counts the lines that are not blank, without parsing them. A missing file or a failed read
// counts as 0, but text that is not UTF-8 throws, so a damaged log is not mistaken for an empty
// one.
long long count_corrections(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  std::string text;
  try {
    text = util::read_text_file(path);
  } catch (const fs::filesystem_error&) {
    return 0;
  }
  if (!util::is_valid_utf8(text)) {
    throw std::invalid_argument("correction log is not UTF-8 text: " + path.string());
  }
  long long count = 0;
  for (std::string_view line : util::py_splitlines(text)) {
    if (!util::py_strip(line).empty()) ++count;
  }
  return count;
}

// Prints whole days, so 30.4 gives "30". Infinity is a normal input here: should_retrain passes it
// when no run has taken place.
std::string format_days(double days) {
  if (std::isinf(days)) return days > 0 ? "inf" : "-inf";
  if (std::isnan(days)) return "nan";
  // Large enough for any finite double in fixed notation, which takes at most 309 digits and a
  // sign.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, days, std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

// Tries the rules in order: enough new corrections, never trained with some corrections at hand,
// then old enough with at least one new correction. The first that holds supplies the reason. A
// time set in the rule replaces the clock, which makes the answer repeatable.
std::pair<bool, std::string> should_retrain(const RetrainState& state, long long corrections, const DueRule& rule) {
  const double now = rule.now ? *rule.now : unix_now();
  // Corrections already used or set aside do not count as new: 12 logged, 5 consumed and 3 waiting
  // leave 4.
  const long long fresh = corrections - state.corrections_consumed - state.corrections_waiting;
  if (fresh >= rule.min_new) {
    return {true, std::to_string(fresh) + " new corrections (>= " + std::to_string(rule.min_new) + ")"};
  }
  // A last_run of exactly 0 marks a state that has never been trained. Its age is infinite, so
  // that the subtraction does not yield the decades since 1970; 86400 is the number of seconds in
  // a day.
  const bool never = state.last_run == 0.0;
  const double age = never ? INFINITY : (now - state.last_run) / 86400.0;
  if (never && corrections > 0) {
    return {true, "never trained; " + std::to_string(corrections) + " corrections available"};
  }
  const std::string days = format_days(age);
  if (age >= rule.max_age_days && fresh > 0) {
    return {true, days + "d since last run with " + std::to_string(fresh) + " new correction(s)"};
  }
  // The escaped bytes are the UTF-8 form of a dash. With an empty log and a fresh state the age
  // reads "infd old".
  return {false, "only " + std::to_string(fresh) + " new correction(s); " + days + "d old \xE2\x80\x94 not due"};
}

// Seconds since the Unix epoch with their fraction, the same unit as last_run.
double unix_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vantorel::ml
