#include "vantorel/corpus/mining/priors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "vantorel/corpus/mining/table_io.h"
#include "vantorel/joints/semantic_prior_shape.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus::mining {

namespace {

// The provenance line says which licence filter the counts passed: the
// shipped table, mined with --permissive-only, carries the first.
constexpr std::string_view kSourcePermissive = "harvested open URDF corpus (SPDX-filtered, datasets/)";
constexpr std::string_view kSourceAll = "harvested open URDF corpus (all licences, datasets/)";

// Index in PRIOR_TYPES, or -1.
int type_index(const Json* type) {
  if (type == nullptr || !type->is_string()) return -1;
  const auto& text = type->get_ref<const std::string&>();
  for (int i = 0; i < 4; ++i) {
    if (text == PRIOR_TYPES[i]) return i;
  }
  return -1;
}

// Index in PRIOR_LIMIT_TYPES of a counted type, or -1.
int limit_index(int type) {
  if (type < 0) return -1;
  const std::string_view name = PRIOR_TYPES[type];
  return name == PRIOR_LIMIT_TYPES[0] ? 0 : name == PRIOR_LIMIT_TYPES[1] ? 1 : -1;
}

// A pair counts only when both bounds are finite numbers and upper > lower:
// an infinite bound would turn a median into NaN or infinity in the table.
std::optional<std::pair<double, double>> usable_pair(const Json* lo, const Json* hi) {
  const auto l = json_number(lo);
  const auto h = json_number(hi);
  if (!l || !h || !std::isfinite(*l) || !std::isfinite(*h) || !(*h > *l)) return std::nullopt;
  return std::make_pair(*l, *h);
}

struct KeyStats {
  std::array<std::int64_t, 4> types{};
  std::array<LimitSamples, 2> limits;

  void add(int type, int limit, const std::optional<std::pair<double, double>>& pair) {
    ++types[type];
    if (limit >= 0 && pair) {
      limits[limit].lower.push_back(pair->first);
      limits[limit].upper.push_back(pair->second);
    }
  }

  Json to_json() const {
    Json entry = Json::object();
    std::int64_t n = 0;
    Json counts = Json::object();
    for (int i = 0; i < 4; ++i) {
      if (types[i] == 0) continue;
      n += types[i];
      counts[std::string(PRIOR_TYPES[i])] = types[i];
    }
    entry["n"] = n;
    entry["types"] = std::move(counts);
    Json lims = limits_json(limits);
    if (!lims.empty()) entry["limits"] = std::move(lims);
    return entry;
  }

  static Json limits_json(const std::array<LimitSamples, 2>& samples) {
    Json lims = Json::object();
    for (int i = 0; i < 2; ++i) {
      if (auto summary = limit_summary(samples[i])) lims[std::string(PRIOR_LIMIT_TYPES[i])] = std::move(*summary);
    }
    return lims;
  }
};

// The value of the row's `limit` as an object: nothing given counts as
// empty; any other non-object is an error rather than a guess.
const Json& limit_object(const Json& row) {
  static const Json empty = Json::object();
  const Json* lim = member(row, "limit");
  if (is_empty_value(lim)) return empty;
  if (!lim->is_object()) throw std::runtime_error("joint row 'limit' is not an object");
  return *lim;
}

std::vector<std::string> name_tokens(const Json* name) {
  if (name == nullptr || !name->is_string()) return {};
  return joints::tokenize(name->get_ref<const std::string&>());
}

}  // namespace

double sorted_percentile(std::span<const double> sorted, double q) {
  if (sorted.empty()) return 0.0;
  if (sorted.size() == 1) return sorted[0];
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(pos);
  const double frac = pos - static_cast<double>(lo);
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] * (1 - frac) + sorted[hi] * frac;
}

double percentile(std::vector<double> vals, double q) {
  std::sort(vals.begin(), vals.end());
  return sorted_percentile(vals, q);
}

std::optional<Json> limit_summary(const LimitSamples& pairs) {
  if (pairs.lower.empty()) return std::nullopt;
  Json summary = Json::object();
  summary["lower"] = util::py_round(percentile(pairs.lower, 0.5), 6);
  summary["upper"] = util::py_round(percentile(pairs.upper, 0.5), 6);
  summary["n"] = static_cast<std::int64_t>(pairs.lower.size());
  return summary;
}

Json build_shapes(const std::filesystem::path& examples_jsonl) {
  std::map<std::string, KeyStats> buckets;
  for_each_jsonl_object(examples_jsonl, [&](const Json& row) {
    const int type = type_index(member(row, "type"));
    if (type < 0) return;
    const Json* features = member(row, "features");
    const auto signature = joints::shape_signature(features == nullptr || features->is_null() ? Json::object() : *features);
    if (!signature) return;
    std::optional<std::pair<double, double>> pair;
    const int limit = limit_index(type);
    const Json* limits = member(row, "limits");
    if (limit >= 0 && limits != nullptr && limits->is_array() && limits->size() == 2) {
      pair = usable_pair(&(*limits)[0], &(*limits)[1]);
    }
    buckets[*signature].add(type, limit, pair);
  });
  Json shapes = Json::object();
  for (const auto& [signature, stats] : buckets) shapes[signature] = stats.to_json();
  return shapes;
}

Json build_priors(const std::filesystem::path& joints_jsonl, bool permissive_only,
                  const std::optional<std::filesystem::path>& shapes_from) {
  std::map<std::string, KeyStats> tokens;
  std::array<LimitSamples, 2> global;
  std::int64_t used = 0;
  for_each_jsonl_object(joints_jsonl, [&](const Json& row) {
    if (permissive_only) {
      const Json* licence = member(row, "license_class");
      if (licence != nullptr && !(licence->is_string() && licence->get_ref<const std::string&>() == "permissive")) {
        return;
      }
    }
    const int type = type_index(member(row, "type"));
    if (type < 0) return;
    ++used;
    std::set<std::string> token_set;
    for (auto& t : name_tokens(member(row, "child"))) token_set.insert(std::move(t));
    for (auto& t : name_tokens(member(row, "joint"))) token_set.insert(std::move(t));
    const int limit = limit_index(type);
    std::optional<std::pair<double, double>> pair;
    if (limit >= 0) {
      const Json& lim = limit_object(row);
      pair = usable_pair(member(lim, "lower"), member(lim, "upper"));
      if (pair) {
        global[limit].lower.push_back(pair->first);
        global[limit].upper.push_back(pair->second);
      }
    }
    for (const std::string& token : token_set) tokens[token].add(type, limit, pair);
  });
  Json table = Json::object();
  table["version"] = 2;
  table["source"] = std::string(permissive_only ? kSourcePermissive : kSourceAll);
  table["n_joints"] = used;
  table["n_tokens"] = static_cast<std::int64_t>(tokens.size());
  Json entries = Json::object();
  for (const auto& [token, stats] : tokens) entries[token] = stats.to_json();
  table["tokens"] = std::move(entries);
  table["global_limits"] = KeyStats::limits_json(global);
  const std::filesystem::path examples = shapes_from ? *shapes_from : joints_jsonl.parent_path() / "examples.jsonl";
  std::error_code ec;
  if (!std::filesystem::exists(examples, ec)) return table;
  Json shapes = build_shapes(examples);
  std::int64_t n_examples = 0;
  for (const auto& bucket : shapes) n_examples += bucket.at("n").get<std::int64_t>();
  table["shapes"] = std::move(shapes);
  table["n_shape_examples"] = n_examples;
  return table;
}

}  // namespace vantorel::corpus::mining
