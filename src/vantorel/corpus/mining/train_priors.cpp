/*
 * Builds the motion prior table by streaming a joints JSONL file once and adding each kept row to
 * running buckets, then summarising the buckets. A row always feeds the kind and class tiers, and
 * also the token and class-token tiers when it names tokens. MotionBucket collects raw samples and
 * reduces them to rounded medians and percentiles only in summarize(). MIN_SAMPLES applies twice:
 * to a bucket's joint count before it enters the table, and to each statistic's own samples within
 * it.
 */
#include "vantorel/corpus/mining/train_priors.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "vantorel/corpus/mining/priors.h"
#include "vantorel/corpus/mining/table_io.h"
#include "vantorel/joints/motion_prior.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus::mining {

namespace {

// The match is exact and case-sensitive. The returned position also serves as the index into the
// sample arrays, so those arrays must keep the order of the name list; -1 must be checked before
// indexing.
template <std::size_t N>
int index_in(const std::array<std::string_view, N>& names, std::string_view kind) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == kind) return static_cast<int>(i);
  }
  return -1;
}

// Numbers and booleans count (true as 1); everything else is absent.
std::optional<double> numeric(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Booleans are handled before json_number so that an effort of true counts as 1 and makes its
  // joint actuated.
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  return json_number(value);
}

Json medians(const std::array<std::vector<double>, 3>& samples) {
  Json out = Json::object();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The size check also guards the dereference below, since median() gives nullopt for an empty
    // list. A kind with too few samples gets no key at all rather than a null.
    if (static_cast<std::int64_t>(samples[i].size()) >= MIN_SAMPLES) {
      out[std::string(MOTION_KINDS[i])] = util::py_round(*median(samples[i]), 4);
    }
  }
  return out;
}

// A key part as text: strings as they stand, anything else as Python
// would print it.
std::string key_text(const Json& value) { return value.is_string() ? value.get<std::string>() : util::py_str(value); }

}  // namespace

// Takes its argument by value because it sorts; callers' sample lists keep their order. An even
// count averages the two middle values, so 1 to 6 gives (3 + 4) / 2 = 3.5.
std::optional<double> median(std::vector<double> vals) {
  if (vals.empty()) return std::nullopt;
  std::sort(vals.begin(), vals.end());
  const std::size_t m = vals.size();
  if (m % 2 == 1) return vals[m / 2];
  return (vals[m / 2 - 1] + vals[m / 2]) / 2;
}

std::optional<double> pct(std::vector<double> vals, double q) {
  if (vals.empty()) return std::nullopt;
  return percentile(std::move(vals), q);
}

void MotionBucket::add(std::string_view kind, const Json& lim) {
  // Counted before anything is looked at, so joints with a null record, rejected bounds or an
  // unknown kind still enter the denominator of the actuated fraction.
  ++n;
  static const Json empty = Json::object();
  // A null or otherwise empty record is swapped for an empty object, so the lookups below simply
  // find nothing instead of needing their own null checks.
  const Json& record = is_empty_value(&lim) ? empty : lim;
  if (!record.is_object()) throw std::invalid_argument("joint limit record is not an object: " + lim.dump());
  const int motion = index_in(MOTION_KINDS, kind);
  // A NaN or infinite effort or velocity is no measurement: it would break
  // the ordering the medians sort by and could put NaN or Infinity into a
  // table the runtime's strict JSON reader then rejects whole.
  if (const auto effort_value = numeric(member(record, "effort"))) {
    // Actuation is judged before the finite and kind checks: positive infinity counts, NaN does
    // not because it compares false, and a joint of an unlisted kind counts too.
    if (*effort_value > 0) ++actuated;
    if (motion >= 0 && std::isfinite(*effort_value)) effort[motion].push_back(*effort_value);
  }
  if (const auto velocity_value = numeric(member(record, "velocity"));
      velocity_value && motion >= 0 && std::isfinite(*velocity_value)) {
    velocity[motion].push_back(*velocity_value);
  }
  // Continuous joints are listed in MOTION_KINDS but not in LIMIT_KINDS, so they leave here with
  // their effort and velocity already sampled.
  const int limit = index_in(LIMIT_KINDS, kind);
  if (limit < 0) return;
  const auto lower = numeric(member(record, "lower"));
  const auto upper = numeric(member(record, "upper"));
  // Infinite bounds are no travel limits and would make medians NaN.
  if (!lower || !upper || !std::isfinite(*lower) || !std::isfinite(*upper) || !(*upper > *lower)) return;
  // Both bounds are stored together or not at all, which keeps the two lists equally long;
  // summarize() relies on this when it tests only the size of the lower one.
  limits[limit][0].push_back(*lower);
  limits[limit][1].push_back(*upper);
}

Json MotionBucket::summarize() const {
  Json entry = Json::object();
  entry["n"] = n;
  // An empty bucket has no fraction, which avoids dividing by zero. Four actuated joints out of
  // six give 0.667.
  if (n > 0) entry["actuated_frac"] = util::py_round(static_cast<double>(actuated) / static_cast<double>(n), 3);
  Json lims = Json::object();
  for (std::size_t i = 0; i < LIMIT_KINDS.size(); ++i) {
    const auto& [lower, upper] = limits[i];
    if (static_cast<std::int64_t>(lower.size()) < MIN_SAMPLES) continue;
    Json summary = Json::object();
    summary["lower"] = util::py_round(*median(lower), 6);
    // Lower and upper medians are taken independently, so the published pair need not belong to
    // one real joint.
    summary["upper"] = util::py_round(*median(upper), 6);
    summary["lower_p10"] = util::py_round(*pct(lower, 0.1), 6);
    summary["upper_p90"] = util::py_round(*pct(upper, 0.9), 6);
    summary["n"] = static_cast<std::int64_t>(lower.size());
    lims[std::string(LIMIT_KINDS[i])] = std::move(summary);
  }
  if (!lims.empty()) entry["limits"] = std::move(lims);
  if (Json e = medians(effort); !e.empty()) entry["effort"] = std::move(e);
  if (Json v = medians(velocity); !v.empty()) entry["velocity"] = std::move(v);
  return entry;
}

Json build_motion_priors(const std::filesystem::path& joints_jsonl, bool permissive_only) {
  // Keyed by the text key of the file (parts joined by TAB).
  std::unordered_map<std::string, MotionBucket> by_ck, by_tk, by_c, by_k;
  std::int64_t n_rows = 0;
  for_each_jsonl_object(joints_jsonl, [&](const Json& row) {
    if (permissive_only) {
      const Json* licence = member(row, "license_class");
      // Rows without a string licence class are dropped like non-permissive ones, before n_rows is
      // raised.
      if (licence == nullptr || !licence->is_string() || licence->get_ref<const std::string&>() != "permissive") return;
    }
    const Json* type = member(row, "type");
    if (type == nullptr || !type->is_string() || index_in(MOTION_KINDS, type->get_ref<const std::string&>()) < 0) return;
    const std::string& kind = type->get_ref<const std::string&>();
    // Counts rows that pass the licence and kind filters, whether or not their buckets later reach
    // the threshold.
    ++n_rows;
    const Json* klass = member(row, "robot_class");
    const std::string cls = is_empty_value(klass) ? std::string("other") : key_text(*klass);
    static const Json null_limit;
    const Json* lim_ptr = member(row, "limit");
    const Json& lim = lim_ptr == nullptr ? null_limit : *lim_ptr;
    by_k[kind].add(kind, lim);
    by_c[cls + "\t" + kind].add(kind, lim);
    const Json* tokens = member(row, "tokens");
    // Leaves only this row's callback; its kind and class buckets are already updated, and the
    // file goes on.
    if (is_empty_value(tokens)) return;
    std::set<std::string> distinct;
    if (tokens->is_array()) {
      // The set makes a token repeated within one row count its joint once, so a bucket's n stays
      // a number of joints.
      for (const Json& t : *tokens) distinct.insert(key_text(t));
    } else {
      distinct.insert(key_text(*tokens));
    }
    for (const std::string& token : distinct) {
      by_tk[token + "\t" + kind].add(kind, lim);
      by_ck[cls + "\t" + token + "\t" + kind].add(kind, lim);
    }
  });
  const auto dump = [](const std::unordered_map<std::string, MotionBucket>& buckets) {
    Json out = Json::object();
    for (const auto& [key, bucket] : buckets) {
      // The threshold is on joints, not samples, so a bucket can be published with just its count
      // and actuated fraction, as six joints without limits would be.
      if (bucket.n >= MIN_SAMPLES) out[key] = bucket.summarize();
    }
    return out;
  };
  Json table = Json::object();
  table["version"] = 1;
  table["source"] = permissive_only ? "harvested multi-format catalog (permissive)" : "catalog (all)";
  table["n_rows"] = n_rows;
  table["min_samples"] = MIN_SAMPLES;
  table["class_token"] = dump(by_ck);
  table["token"] = dump(by_tk);
  table["class"] = dump(by_c);
  table["kind"] = dump(by_k);
  return table;
}

}  // namespace vantorel::corpus::mining
