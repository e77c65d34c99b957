#include "vantorel/joints/semantic_prior_table.h"

#include <algorithm>
#include <mutex>

#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/unicase.h"

namespace vantorel::joints {

static_assert(std::is_sorted(STOPWORDS.begin(), STOPWORDS.end()), "stop words must stay sorted");

bool is_stopword(std::string_view token) {
  return std::binary_search(STOPWORDS.begin(), STOPWORDS.end(), token);
}

std::vector<std::string> tokenize(std::string_view name) {
  std::vector<std::string> tokens;
  if (name.empty()) return tokens;
  // Lowercasing can turn non-ASCII letters into a-z (the Kelvin sign becomes
  // "k"), so it runs before the scan; any byte of a multi-byte character is
  // outside a-z and ends a run, which is what the rule asks.
  const std::string lower = util::py_lower(name);
  const auto emit = [&](std::size_t begin, std::size_t end) {
    if (end - begin < 3) return;
    std::string_view run(lower.data() + begin, end - begin);
    if (!is_stopword(run)) tokens.emplace_back(run);
  };
  std::size_t start = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const bool letter = lower[i] >= 'a' && lower[i] <= 'z';
    if (letter && !in_run) {
      start = i;
      in_run = true;
    } else if (!letter && in_run) {
      emit(start, i);
      in_run = false;
    }
  }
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

namespace {

Json read_prior_table(const std::filesystem::path& file) {
  auto parsed = util::read_json_file(file);
  if (!parsed || !parsed->is_object() || !parsed->contains("tokens")) return Json::object();
  return std::move(*parsed);
}

struct PriorCache {
  std::mutex mutex;
  std::optional<std::optional<std::string>> key;
  std::shared_ptr<const Json> table;
};

PriorCache& prior_cache() {
  static PriorCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const Json> load_priors(const std::optional<std::string>& path) {
  auto& cache = prior_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.key && *cache.key == path) return cache.table;
  }
  // Read outside the lock: two threads loading at once may both read, and
  // either equal result may stay cached.
  const std::filesystem::path file = path && !path->empty() ? std::filesystem::path(*path) : priors_path();
  auto table = std::make_shared<const Json>(read_prior_table(file));
  std::lock_guard lock(cache.mutex);
  cache.key = path;
  cache.table = table;
  return table;
}

bool priors_enabled() { return util::get_env("VANTOREL_NO_PRIORS").value_or("") != "1"; }

// placeholder until joints/semantic_prior_table lands: applying a table is
// not built yet, so the pass changes nothing.
std::pair<Joints, Json> apply_semantic_priors(const Parts& /*parts*/, Joints joints, bool /*enabled*/,
                                              const std::optional<Json>& /*priors*/) {
  Json report = {{"promoted", 0}, {"refined", 0},          {"vetoed", 0},
                 {"limits_filled", 0}, {"shape_used", 0}, {"events", Json::array()}};
  return {std::move(joints), std::move(report)};
}

}  // namespace vantorel::joints
