#include "vantorel/joints/gate_cutoffs.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "vantorel/joints/calibration.h"
#include "vantorel/joints/prior_table_read.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"

namespace vantorel::joints {

namespace {

// The cutoff of the key: never fitted, never accepted, or a value.
std::optional<std::optional<double>> lookup(const std::map<std::string, std::optional<double>>& table,
                                            const std::string& key) {
  const auto found = table.find(key);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// Answers at and above each distinct confidence, most confident first: the
// lowest that holds the target.
std::optional<double> fitted_cutoff(std::vector<const GateSample*> list, double target) {
  std::stable_sort(list.begin(), list.end(),
                   [](const GateSample* a, const GateSample* b) { return a->confidence > b->confidence; });
  std::optional<double> cutoff;
  int n = 0, right = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    ++n;
    right += list[i]->right ? 1 : 0;
    // A cutoff sits only below the last of equal confidences.
    if (i + 1 < list.size() && list[i + 1]->confidence == list[i]->confidence) continue;
    const double smoothed = (right + 1.0) / (n + 2.0);
    if (n >= GATE_MIN_ANSWERS && smoothed >= target) cutoff = list[i]->confidence;
  }
  return cutoff;
}

}  // namespace

bool is_declared_source(std::string_view source) {
  for (const std::string_view prefix : DECLARED_SOURCE_PREFIXES) {
    if (source.starts_with(prefix)) return true;
  }
  return false;
}

std::string any_source_key(std::string_view family) { return "*|" + std::string(family); }

std::optional<double> GateCutoffs::cutoff_for(std::string_view source, std::string_view family) const {
  if (is_declared_source(source)) return std::nullopt;
  auto found = lookup(cutoffs, curve_key(source, family));
  // The corpus's scenes are meshes: a source read from B-Rep faces, or none
  // at all, was never among what the family's cutoff measured.
  const bool mesh_read = !source.empty() && source.find("brep:") == std::string_view::npos;
  if (!found && mesh_read) found = lookup(cutoffs, any_source_key(family));
  if (!found) return std::nullopt;
  return found->value_or(std::numeric_limits<double>::infinity());
}

std::optional<double> GateCutoffs::second_opinion_cutoff(std::string_view family) const {
  const auto found = lookup(cutoffs, curve_key(SECOND_OPINION_KEY, family));
  if (!found) return std::nullopt;
  return found->value_or(std::numeric_limits<double>::infinity());
}

Json GateCutoffs::to_json() const {
  Json table = Json::object();
  for (const auto& [key, cutoff] : cutoffs) table[key] = cutoff ? Json(util::py_round(*cutoff, 4)) : Json();
  return Json{{"schema", GATE_CUTOFFS_SCHEMA}, {"target", target}, {"min_answers", GATE_MIN_ANSWERS},
              {"cutoffs", std::move(table)}};
}

GateCutoffs GateCutoffs::from_json(const Json& document) {
  if (!document.is_object() || document.value("schema", Json()) != GATE_CUTOFFS_SCHEMA) {
    throw std::invalid_argument("not a gate cutoff table (schema " + std::string(GATE_CUTOFFS_SCHEMA) + ")");
  }
  GateCutoffs out;
  const Json target = document.value("target", Json(GATE_TARGET));
  if (!target.is_number()) throw std::invalid_argument("gate cutoff table: 'target' is no number");
  out.target = target.get<double>();
  const Json table = document.value("cutoffs", Json::object());
  if (!table.is_object()) throw std::invalid_argument("gate cutoff table: 'cutoffs' is no object");
  for (const auto& [key, cutoff] : table.items()) {
    if (cutoff.is_null()) {
      out.cutoffs[key] = std::nullopt;
    } else if (cutoff.is_number()) {
      out.cutoffs[key] = cutoff.get<double>();
    } else {
      throw std::invalid_argument("gate cutoff table: the cutoff of '" + key + "' is neither a number nor null");
    }
  }
  return out;
}

// A source the corpus never showed is trusted no more than the least trusted
// one it did: its family's cutoff is the highest of the family's sources',
// never when one of them never reaches the target. Pooling every source's
// answers instead let the many sure readings of one source carry the
// answers of another: judged fold by fold, the pooled cutoff accepted alone
// the readings of sources a fold had never shown, and they were all wrong.
GateCutoffs fit_gate_cutoffs(const std::vector<GateSample>& samples, double target) {
  std::map<std::string, std::vector<const GateSample*>> by_key;
  std::map<std::string, std::string> family_of;
  for (const GateSample& s : samples) {
    if (is_declared_source(s.source)) continue;
    const std::string key = curve_key(s.source, s.family);
    by_key[key].push_back(&s);
    family_of.emplace(key, s.family);
  }
  GateCutoffs out;
  out.target = target;
  std::map<std::string, std::optional<double>> strictest;
  for (auto& [key, list] : by_key) {
    const std::optional<double> cutoff = fitted_cutoff(std::move(list), target);
    out.cutoffs[key] = cutoff;
    const std::string family = any_source_key(family_of.at(key));
    const auto [at, fresh] = strictest.try_emplace(family, cutoff);
    if (!fresh) at->second = at->second && cutoff ? std::optional(std::max(*at->second, *cutoff)) : std::nullopt;
  }
  for (auto& [family, cutoff] : strictest) out.cutoffs[family] = cutoff;
  return out;
}

std::optional<GateCutoffs> load_gate_cutoffs(const std::filesystem::path& path) {
  return detail::read_record_file<GateCutoffs>(path);
}

std::optional<GateCutoffs> shipped_gate_cutoffs() {
  return load_gate_cutoffs(util::package_data_path(GATE_CUTOFFS_FILE));
}

}  // namespace vantorel::joints
