/*
 * Splits part names into word tokens and looks them up in a JSON table to suggest a joint type or
 * a limit range. load_priors hands out one cached, shared table, and table_or_shared chooses
 * between it and a table passed by the caller. The small readers in detail treat an absent, null
 * or empty member as nothing but throw on a member of the wrong type. On top of them suggest_type
 * adds up the votes of all tokens, while suggest_limits picks one single entry.
 */
#include "vantorel/joints/semantic_prior_table.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/joints/prior_table_read.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::joints {

// is_stopword searches by halving, so a word out of order could be missed without any error; this
// stops the build instead.
static_assert(std::is_sorted(STOPWORDS.begin(), STOPWORDS.end()), "stop words must stay sorted");

// The match is exact and the list is lowercase, so the token must be lowercased first, as tokenize
// does.
bool is_stopword(std::string_view token) {
  return std::binary_search(STOPWORDS.begin(), STOPWORDS.end(), token);
}

// One pass that remembers where the current run of letters began. For "hip2knee" the digit closes
// the run 0 to 3 as "hip", and "knee" is still open when the loop ends.
std::vector<std::string> tokenize(std::string_view name) {
  std::vector<std::string> tokens;
  if (name.empty()) return tokens;
  // Lowercasing can turn non-ASCII letters into a-z (the Kelvin sign becomes
  // "k"), so it runs before the scan; any byte of a multi-byte character is
  // outside a-z and ends a run, which is what the rule asks.
  const std::string lower = util::py_lower(name);
  const auto emit = [&](std::size_t begin, std::size_t end) {
    // Runs are never empty here, so the unsigned difference cannot wrap.
    if (end - begin < 3) return;
    // The view points into the local lowercase text; emplace_back copies it, so the tokens outlive
    // that text.
    std::string_view run(lower.data() + begin, end - begin);
    if (!is_stopword(run)) tokens.emplace_back(run);
  };
  std::size_t start = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Bytes of non-ASCII characters fail this test whether char is signed (negative) or unsigned
    // (above 'z').
    const bool letter = lower[i] >= 'a' && lower[i] <= 'z';
    if (letter && !in_run) {
      start = i;
      in_run = true;
    } else if (!letter && in_run) {
      emit(start, i);
      in_run = false;
    }
  }
  // A name that ends in a letter leaves its last run open.
  if (in_run) emit(start, lower.size());
  return tokens;
}

std::optional<JointKind> kind_from_str(std::string_view type) {
  for (const auto& [text, kind] : KIND_FROM_STR) {
    if (text == type) return kind;
  }
  return std::nullopt;
}

bool is_movable(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

std::filesystem::path priors_path() { return util::package_data_path("joints/joint_priors.json"); }

std::shared_ptr<const Json> load_priors(const std::optional<std::string>& path) {
  static detail::TableCache cache;
  return cache.load(path, priors_path(), "tokens");
}

namespace detail {

std::shared_ptr<const Json> TableCache::load(const std::optional<std::string>& path,
                                             const std::filesystem::path& package_file, std::string_view required_key) {
  {
    std::lock_guard lock(mutex_);
    // The argument is compared as passed, so nullopt and an empty text are different keys although
    // both read the package file. A hit ignores package_file.
    if (key_ && *key_ == path) return table_;
  }
  // Read outside the lock: two threads loading at once may both read, and
  // either equal result may stay cached.
  const std::filesystem::path file = path && !path->empty() ? std::filesystem::path(*path) : package_file;
  auto parsed = util::read_json_file(file);
  // Failures become an empty object before the caching step, so they are remembered like a good
  // table and the dereference below has a value.
  if (!parsed || !parsed->is_object() || !parsed->contains(required_key)) parsed = Json::object();
  auto table = std::make_shared<const Json>(std::move(*parsed));
  // Key and table change under one lock, so a reader cannot see one without the other. The local
  // pointer is returned because another thread may replace table_ at once.
  std::lock_guard lock(mutex_);
  key_ = path;
  table_ = table;
  return table;
}

std::optional<double> number_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return util::parse_py_float(value.get_ref<const std::string&>());
  return std::nullopt;
}

// Strings need their own test, since Json::empty() is false even for "".
bool holds_nothing(const Json* j) {
  if (j == nullptr || j->is_null()) return true;
  if (j->is_boolean()) return !j->get<bool>();
  if (j->is_number()) return j->get<double>() == 0.0;
  if (j->is_string()) return j->get_ref<const std::string&>().empty();
  return j->empty();
}

// Null in gives null out, so lookups can be nested without checks between them. A parent of 0 or
// {} also reads as absent, while a non-empty value that is not an object, such as 5, throws.
const Json* member(const Json* parent, std::string_view key) {
  if (holds_nothing(parent)) return nullptr;
  if (parent->is_object()) {
    const auto it = parent->find(key);
    return it == parent->end() || it->is_null() ? nullptr : &*it;
  }
  throw std::invalid_argument("prior table member is not an object: " + parent->dump());
}

// Stricter than number_of: texts and booleans throw, and an absent count is 0.
double count_of(const Json* j) {
  if (j == nullptr) return 0.0;
  if (!j->is_number()) throw std::invalid_argument("prior table count is not a number: " + j->dump());
  return j->get<double>();
}

double bound_of(const Json& entry, const char* key) {
  const Json& value = entry.at(key);
  if (const auto number = number_of(value)) return *number;
  throw std::invalid_argument(std::string("prior table value \"") + key + "\" is not a number: " + value.dump());
}

std::optional<std::pair<double, double>> range_of(const Json& entry) {
  const double lower = bound_of(entry, "lower");
  const double upper = bound_of(entry, "upper");
  // Written as a negation so that a NaN bound is refused too.
  if (!(upper > lower)) return std::nullopt;
  return std::pair{lower, upper};
}

std::shared_ptr<const Json> table_or_shared(const Json* priors) {
  // The aliasing constructor with an empty owner wraps the caller's pointer without owning it, so
  // the caller must keep that table alive.
  return priors ? std::shared_ptr<const Json>(std::shared_ptr<const Json>(), priors) : load_priors();
}

double purity_confidence(double purity, double floor_purity, double span) {
  return util::py_round(0.55 + span * std::min(1.0, (purity - floor_purity) / (1.0 - floor_purity)), 4);
}

}  // namespace detail

using detail::count_of;
using detail::holds_nothing;
using detail::member;
using detail::table_or_shared;

std::optional<TypeSuggestion> suggest_type(std::string_view name, const Json* priors) {
  // Holds the table for the whole call, as the member pointers below point into it.
  const auto table = table_or_shared(priors);
  const Json* tokens = member(table.get(), "tokens");
  if (holds_nothing(tokens)) return std::nullopt;
  TypeSuggestion out;
  // Type sums in first-met order, so a tie goes to the type met first.
  std::vector<std::pair<std::string, double>> sums;
  for (auto& token : tokenize(name)) {
    const Json* entry = member(tokens, token);
    if (holds_nothing(entry) || count_of(member(entry, "n")) < MIN_TOKEN_SUPPORT) continue;
    if (const Json* types = member(entry, "types"); !holds_nothing(types)) {
      if (!types->is_object()) throw std::invalid_argument("prior \"types\" is not an object");
      for (const auto& [type, votes] : types->items()) {
        const double v = count_of(&votes);
        auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == type; });
        if (it == sums.end()) {
          sums.emplace_back(type, v);
        } else {
          it->second += v;
        }
      }
    }
    // Reached by each token that passes the support gate, even if its entry has no types and added
    // no votes.
    out.tokens.push_back(std::move(token));
  }
  double total = 0.0;
  for (const auto& [type, sum] : sums) total += sum;
  // Also covers the case of no votes at all, where there would be no best element and a division
  // by zero.
  if (total < MIN_TOTAL) return std::nullopt;
  const auto best = std::max_element(sums.begin(), sums.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  const double purity = best->second / total;
  if (purity < MIN_PURITY) return std::nullopt;
  // Types outside the four known texts still count in the total and may win, which then gives no
  // suggestion.
  const auto kind = kind_from_str(best->first);
  if (!kind) return std::nullopt;
  out.type = best->first;
  out.kind = *kind;
  out.confidence = detail::purity_confidence(purity, MIN_PURITY, 0.29);
  out.purity = util::py_round(purity, 4);
  out.support = static_cast<std::int64_t>(total);
  return out;
}

std::optional<std::pair<double, double>> suggest_limits(std::string_view name, JointKind kind, const Json* priors,
                                                        bool allow_global) {
  if (kind != JointKind::REVOLUTE && kind != JointKind::PRISMATIC) return std::nullopt;
  const auto table = table_or_shared(priors);
  if (holds_nothing(table.get())) return std::nullopt;
  const std::string_view type = kind == JointKind::REVOLUTE ? "revolute" : "prismatic";
  const Json* chosen = nullptr;
  // Starting one below the minimum lets the strict test admit 6 samples and keep the earlier token
  // on a tie.
  double bar = MIN_LIMIT_SAMPLES - 1;
  const Json* tokens = member(table.get(), "tokens");
  for (const auto& token : tokenize(name)) {
    const Json* entry = member(member(member(tokens, token), "limits"), type);
    if (holds_nothing(entry)) continue;
    const double n = count_of(member(entry, "n"));
    if (n > bar) {
      chosen = entry;
      bar = n;
    }
  }
  if (chosen == nullptr && allow_global) {
    const Json* entry = member(member(table.get(), "global_limits"), type);
    if (!holds_nothing(entry) && count_of(member(entry, "n")) >= MIN_LIMIT_SAMPLES) chosen = entry;
  }
  if (chosen == nullptr) return std::nullopt;
  // A chosen token entry with an empty range ends here with nullopt; the global range is not tried
  // after it.
  return detail::range_of(*chosen);
}

bool priors_enabled() { return util::get_env("VANTOREL_NO_PRIORS").value_or("") != "1"; }

}  // namespace vantorel::joints
