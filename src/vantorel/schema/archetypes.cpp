/*
 * Turns a JSON file of robot kinds into shared read-only records and ranks those records against
 * free text by word and character overlap. The readers check the shape of the data and throw on
 * the first entry that does not fit; load_archetypes turns such a throw into an empty library, so
 * its callers see no error. The cache slot is state shared by the whole process, guarded by its
 * mutex and handed out as shared pointers. Ranking turns the trimmed text into tokens and code
 * points, keeps the best-scoring phrase of each archetype, then sorts, cuts and marks the hits.
 */
#include "vantorel/schema/archetypes.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>

#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/gestalt.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::schema {
namespace {

// --- Reading the library ------------------------------------------------------

[[noreturn]] void malformed(const std::string& what) { throw std::runtime_error("archetype library: " + what); }

// A missing key takes the fallback, but a present null does not: "type": null throws, where
// optional_text would read null as absent.
std::string text_or(const Json& entry, const char* key, std::string fallback) {
  const auto it = entry.find(key);
  if (it == entry.end()) return fallback;
  if (!it->is_string()) malformed(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

// Null or missing reads as absent; anything but text is outside the format.
std::optional<std::string> optional_text(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) malformed(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

// A missing list is empty; null or a non-text element fails the read.
std::vector<std::string> text_list(const Json& entry, const char* key) {
  std::vector<std::string> out;
  const auto it = entry.find(key);
  if (it == entry.end()) return out;
  if (!it->is_array()) malformed(std::string("\"") + key + "\" is not a list");
  for (const Json& item : *it) {
    if (!item.is_string()) malformed(std::string("\"") + key + "\" holds a value that is not text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The returned reference points into `entry` or at the static empty array, so `entry` must outlive
// its use. Both callers loop over it while the parsed document is still alive.
const Json& list_or_empty(const Json& entry, const char* key) {
  static const Json empty = Json::array();
  const auto it = entry.find(key);
  if (it == entry.end()) return empty;
  if (!it->is_array()) malformed(std::string("\"") + key + "\" is not a list");
  return *it;
}

// Only "role" is required. The optional fields differ in what counts as absent: "limits" goes by
// is_empty_json, while "actuated" and "order" excuse only null or a missing key. So "limits": 0
// reads as no limits, but "actuated": 0 throws.
RoleSpec read_role(const Json& entry) {
  if (!entry.is_object()) malformed("a role entry is not an object");
  const auto name = entry.find("role");
  if (name == entry.end() || !name->is_string()) malformed("a role without \"role\"");
  RoleSpec role;
  role.role = name->get<std::string>();
  role.tokens = text_list(entry, "tokens");
  role.type = text_or(entry, "type", "fixed");
  role.axis_hint = optional_text(entry, "axis_hint");
  // Empty values are skipped before the shape check, so [] and false leave the limits unset while
  // [1] throws. The two numbers are not compared with each other; they are stored in the order
  // written.
  if (const auto limits = entry.find("limits"); limits != entry.end() && !is_empty_json(*limits)) {
    if (!limits->is_array() || limits->size() != 2 || !(*limits)[0].is_number() || !(*limits)[1].is_number()) {
      malformed("role \"" + role.role + "\": \"limits\" is not a pair of numbers");
    }
    role.limits = std::pair{(*limits)[0].get<double>(), (*limits)[1].get<double>()};
    // Kept beside the doubles because those lose the written form: [-1, 2.0] becomes -1.0 and 2.0,
    // and to_dict could no longer print the -1 as an integer.
    role.limits_as_read = *limits;
  }
  if (const auto actuated = entry.find("actuated"); actuated != entry.end() && !actuated->is_null()) {
    if (!actuated->is_boolean()) malformed("role \"" + role.role + "\": \"actuated\" is not a boolean");
    role.actuated = actuated->get<bool>();
  }
  role.group = optional_text(entry, "group");
  if (const auto order = entry.find("order"); order != entry.end() && !order->is_null()) {
    // A value written as 2.0 is refused, since the parser holds it as a floating-point number.
    if (!order->is_number_integer()) malformed("role \"" + role.role + "\": \"order\" is not an integer");
    role.order = order->get<std::int64_t>();
  }
  // Any JSON kind is accepted and judged by emptiness alone, so 1 and "yes" give true, and so does
  // the text "false".
  if (const auto lateral = entry.find("lateral"); lateral != entry.end()) role.lateral = !is_empty_json(*lateral);
  return role;
}

Archetype read_archetype(const Json& entry) {
  if (!entry.is_object()) malformed("an archetype entry is not an object");
  const auto id = entry.find("id");
  if (id == entry.end() || !id->is_string()) malformed("an archetype without \"id\"");
  Archetype arch;
  for (const Json& role : list_or_empty(entry, "roles")) arch.roles.push_back(read_role(role));
  arch.id = id->get<std::string>();
  arch.names = text_list(entry, "names");
  arch.aliases = text_list(entry, "aliases");
  arch.topology = text_or(entry, "topology", "tree");
  if (const auto dof = entry.find("dof"); dof != entry.end()) {
    // Null is not an object, so "dof": null throws, while leaving the key out keeps the default
    // {}. The ranges inside are stored without being looked at.
    if (!dof->is_object()) malformed("archetype \"" + arch.id + "\": \"dof\" is not an object");
    arch.dof = *dof;
  }
  arch.part_hints = text_list(entry, "part_hints");
  arch.notes = text_or(entry, "notes", "");
  return arch;
}

// A document without "archetypes" is a valid, empty library. File order is kept because it later
// decides ties in the ranking and which of two equal ids get_archetype finds.
std::vector<Archetype> read_library(const std::filesystem::path& path) {
  const std::string bytes = util::read_file_bytes(path);
  if (!util::is_valid_utf8(bytes)) malformed("not UTF-8");
  const Json doc = util::parse_json(bytes);
  if (!doc.is_object()) malformed("the top level is not an object");
  std::vector<Archetype> out;
  for (const Json& entry : list_or_empty(doc, "archetypes")) out.push_back(read_archetype(entry));
  return out;
}

// One slot, not a map: loading a second path replaces the first, so switching between two paths
// reads a file at each switch. `mutex` guards the other three fields.
struct LibraryCache {
  std::mutex mutex;
  // Needed beside `key`, because an empty key is also the valid argument nullopt. Without the flag
  // a fresh cache would look like a hit and return a null library.
  bool filled = false;
  std::optional<std::filesystem::path> key;
  ArchetypeLibrary library;
};

// The function-local static is built once, on first use, even when several threads arrive
// together.
LibraryCache& library_cache() {
  static LibraryCache cache;
  return cache;
}

// --- Matching ------------------------------------------------------------------

constexpr std::array<std::string_view, 25> kMatchStopwords = {
    "a",       "an",    "and",   "assembly", "cad",  "design",  "draft", "final", "for",
    "mesh",    "model", "my",    "of",       "part", "parts",   "project", "robot", "robotic",
    "step",    "stp",   "test",  "the",      "urdf", "version", "with"};

// The list is compared with finished runs, so its words must be lower-case letters and digits.
// Dropping "robot" gives "robot arm" and "arm" the same token set, {arm}.
bool is_match_stopword(std::string_view run) {
  return std::find(kMatchStopwords.begin(), kMatchStopwords.end(), run) != kMatchStopwords.end();
}

// The bytes of a multi-byte UTF-8 character fall outside both ranges, so an accented letter ends a
// run.
bool is_token_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_empty_json(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

// --- Records ---------------------------------------------------------------------

Json RoleSpec::to_dict() const {
  // The tests compare the dumped text, key order included, so moving one of these assignments
  // changes the output they expect.
  Json out = Json::object();
  out["role"] = role;
  out["tokens"] = tokens;
  out["type"] = type;
  out["axis_hint"] = axis_hint ? Json(*axis_hint) : Json(nullptr);
  // The form as read is used only while it still equals `limits`. If code changes `limits` after
  // the read, the new doubles are printed instead of the stale pair.
  if (!limits) {
    out["limits"] = nullptr;
  } else if (limits_as_read.is_array() && limits_as_read.size() == 2 &&
             limits_as_read[0].get<double>() == limits->first && limits_as_read[1].get<double>() == limits->second) {
    out["limits"] = limits_as_read;
  } else {
    out["limits"] = Json::array({limits->first, limits->second});
  }
  out["actuated"] = actuated ? Json(*actuated) : Json(nullptr);
  out["group"] = group ? Json(*group) : Json(nullptr);
  out["order"] = order ? Json(*order) : Json(nullptr);
  out["lateral"] = lateral;
  return out;
}

// The id phrase leads, and rank_archetypes keeps the first of equal scores, so it wins ties
// against names and aliases. Tokens split at "_" anyway; the replacement matters for the character
// ratio, where "_" and " " differ.
std::vector<std::string> Archetype::all_phrases() const {
  std::vector<std::string> out;
  out.reserve(1 + names.size() + aliases.size());
  std::string spaced = id;
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  out.push_back(std::move(spaced));
  out.insert(out.end(), names.begin(), names.end());
  out.insert(out.end(), aliases.begin(), aliases.end());
  return out;
}

Json Archetype::to_dict() const {
  Json out = Json::object();
  out["id"] = id;
  out["names"] = names;
  out["aliases"] = aliases;
  out["topology"] = topology;
  out["dof"] = dof;
  Json role_maps = Json::array();
  for (const RoleSpec& role : roles) role_maps.push_back(role.to_dict());
  out["roles"] = std::move(role_maps);
  out["part_hints"] = part_hints;
  out["notes"] = notes;
  return out;
}

// Only the printed score is rounded, while confident() tests the full value: 0.44996 prints as
// 0.45 with "confident" false.
Json ArchetypeMatch::to_dict() const {
  Json out{{"id", archetype.id},
           {"score", util::py_round(score, 4)},
           {"tier", tier},
           {"matched_phrase", matched_phrase},
           {"confident", confident()}};
  // Written only when true, so a reader of the map must take a missing key as false.
  if (carried) out["carried"] = true;
  return out;
}

// --- Loading -----------------------------------------------------------------------

std::filesystem::path archetypes_path() { return util::package_data_path("schema/archetypes.json"); }

// A failed read is stored like a good one, so a file that appears later is not seen until the
// cache is cleared or another argument has taken the slot.
ArchetypeLibrary load_archetypes(const std::optional<std::filesystem::path>& path) {
  LibraryCache& cache = library_cache();
  {
    const std::lock_guard lock(cache.mutex);
    // Compares the argument as passed, before nullopt or "" is resolved to the package file. The
    // pointer is copied while the lock is still held.
    if (cache.filled && cache.key == path) return cache.library;
  }
  // Read outside the lock: two callers that miss at once may both read, and
  // either result may stay cached.
  const std::filesystem::path file = path && !path->empty() ? *path : archetypes_path();
  std::vector<Archetype> archetypes;
  try {
    archetypes = read_library(file);
  } catch (const std::exception&) {
    archetypes.clear();  // one bad entry empties the whole library
  }
  auto library = std::make_shared<const std::vector<Archetype>>(std::move(archetypes));
  const std::lock_guard lock(cache.mutex);
  cache.filled = true;
  cache.key = path;
  cache.library = library;
  return library;
}

// Drops only the cache's own reference; a caller that still holds a library pointer keeps its
// records.
void clear_archetype_cache() {
  LibraryCache& cache = library_cache();
  const std::lock_guard lock(cache.mutex);
  cache.filled = false;
  cache.key.reset();
  cache.library.reset();
}

std::optional<Archetype> get_archetype(const std::string& archetype_id,
                                       const std::optional<std::filesystem::path>& path) {
  // The named pointer keeps the records alive through the loop even if another thread clears or
  // replaces the cache. The match is returned as a copy.
  const ArchetypeLibrary library = load_archetypes(path);
  for (const Archetype& arch : *library) {
    if (arch.id == archetype_id) return arch;
  }
  return std::nullopt;
}

Json list_archetypes(const std::optional<std::filesystem::path>& path) {
  Json out = Json::array();
  for (const Archetype& arch : *load_archetypes(path)) out.push_back(arch.to_dict());
  return out;
}

// --- Matching ------------------------------------------------------------------------

std::vector<std::string> lower_alnum_runs(std::string_view text) {
  // Lower-casing has to come first, since is_token_char accepts no capitals.
  const std::string lower = util::py_lower(text);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < lower.size()) {
    if (!is_token_char(lower[i])) {
      ++i;
      continue;
    }
    // lower[i] is a token character here, so `end` moves at least one step and the outer loop
    // advances.
    std::size_t end = i;
    while (end < lower.size() && is_token_char(lower[end])) ++end;
    out.emplace_back(lower, i, end - i);
    i = end;
  }
  return out;
}

std::set<std::string> match_tokens(std::string_view text) {
  std::set<std::string> out;
  for (std::string& run : lower_alnum_runs(text)) {
    // Length is judged on whole runs: "6-axis" splits into "6" and "axis" and loses the "6", while
    // "6dof" is one run and stays.
    if (run.size() >= 2 && !is_match_stopword(run)) out.insert(std::move(run));
  }
  return out;
}

// The empty check also avoids 0/0 when both sets are empty. {axis, manipulator} against
// {manipulator} shares 1 token out of 2 + 1 - 1 = 2, giving 0.5.
double jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t common = 0;
  for (const std::string& token : a) common += b.count(token);
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

namespace {

// The character-ratio side of a text: lower-cased, trimmed, as code points.
std::u32string ratio_chars(std::string_view text) {
  return util::code_points(util::py_strip(util::py_lower(text)));
}

// The weights add up to 1. "6-axis manipulator" against "manipulator" has Jaccard 1/2, containment
// 1/1 and ratio 22/29, so 0.225 + 0.35 + 0.1517 = 0.7267. The query side comes precomputed because
// rank_archetypes scores many phrases against one query.
double score_phrase(const std::u32string& query_chars, const std::set<std::string>& query_tokens,
                    std::string_view phrase) {
  const std::set<std::string> phrase_tokens = match_tokens(phrase);
  const double jacc = jaccard(query_tokens, phrase_tokens);
  double contain = 0.0;
  // A phrase made only of stop words, such as "robot", has no tokens and would divide by zero
  // here. It can score at most 0.2, from its characters alone.
  if (!phrase_tokens.empty()) {
    std::size_t held = 0;
    for (const std::string& token : phrase_tokens) held += query_tokens.count(token);
    contain = static_cast<double>(held) / static_cast<double>(phrase_tokens.size());
  }
  const double ratio = util::gestalt_ratio(query_chars, ratio_chars(phrase));
  return 0.45 * jacc + 0.35 * contain + 0.2 * ratio;
}

}  // namespace

// `query_tokens` must be match_tokens of the same query; nothing here checks that the two belong
// together.
double phrase_score(std::string_view query, const std::set<std::string>& query_tokens, std::string_view phrase) {
  return score_phrase(ratio_chars(query), query_tokens, phrase);
}

namespace {

// Whether `word` is `keyword` itself, its plural or its participle
// ("wheels", "wheeled"). A keyword that only begins a longer word ("car" in
// "cartesian" or "carbon", "hand" in "handling") names no robot of its class.
bool names_keyword(std::string_view word, std::string_view keyword) {
  // Passing this test also means the word is at least as long as the keyword; substr would throw
  // on a start past the end.
  if (!word.starts_with(keyword)) return false;
  const std::string_view rest = word.substr(keyword.size());
  return rest.empty() || rest == "s" || rest == "es" || rest == "ed";
}

}  // namespace

// Splits with joints::tokenize, not with match_tokens. Several keywords of one class still give
// one label, which names_vehicle_carrying relies on when it counts classes.
std::set<std::string> classes_named(std::string_view text) {
  const std::vector<std::string> words = joints::tokenize(text);
  std::set<std::string> out;
  for (const auto& [label, keywords] : class_keywords()) {
    const bool named = std::any_of(keywords.begin(), keywords.end(), [&](const std::string& keyword) {
      return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return names_keyword(w, keyword); });
    });
    if (named) out.insert(label);
  }
  return out;
}

namespace {

// A text names a vehicle carrying another robot where its words, each taken
// whole, name a wheeled base and another class: a cartesian arm is not a car.
bool names_vehicle_carrying(const std::string& text) {
  const std::set<std::string> named = classes_named(text);
  return named.contains("wheeled") && named.size() >= 2;
}

}  // namespace

std::vector<ArchetypeMatch> rank_archetypes(const std::optional<std::string>& text,
                                            const std::optional<std::filesystem::path>& path, std::size_t top_k) {
  const std::string query(util::py_strip(text.value_or("")));
  if (query.empty()) return {};
  const std::set<std::string> query_tokens = match_tokens(query);
  const std::u32string query_chars = ratio_chars(query);
  std::vector<ArchetypeMatch> hits;
  for (const Archetype& arch : *load_archetypes(path)) {
    // Starting at 0 with a strict comparison does two jobs: an archetype that shares nothing with
    // the text gives no hit, and the earliest of equally scored phrases stays.
    double best = 0.0;
    std::string best_phrase;
    for (const std::string& phrase : arch.all_phrases()) {
      const double score = score_phrase(query_chars, query_tokens, phrase);
      if (score > best) {
        best = score;
        best_phrase = phrase;
      }
    }
    if (best > 0.0) hits.push_back(ArchetypeMatch{arch, best, "lexical", std::move(best_phrase)});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ArchetypeMatch& x, const ArchetypeMatch& y) { return x.score > y.score; });
  if (hits.size() > top_k) hits.resize(top_k);
  // The mark describes the text, not one archetype, so it goes on every remaining hit. Score and
  // order stay as they are, but confident() is then false however high the score.
  if (names_vehicle_carrying(query)) {
    for (ArchetypeMatch& hit : hits) hit.carried = true;
  }
  return hits;
}

std::pair<std::optional<ArchetypeMatch>, std::vector<ArchetypeMatch>> match_archetype(
    const std::optional<std::string>& text, const std::optional<std::filesystem::path>& path) {
  std::vector<ArchetypeMatch> ranked = rank_archetypes(text, path);
  std::optional<ArchetypeMatch> best;
  // Copied, not moved, because the same hit must stay first among the candidates, which are moved
  // out next.
  if (!ranked.empty()) best = ranked.front();
  return {std::move(best), std::move(ranked)};
}

}  // namespace vantorel::schema
