#include "vantorel/ingest/naming.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/unicase.h"

namespace vantorel::ingest {
namespace {

using util::Regex;

// A name this short that is already a clean identifier passes unchanged.
constexpr std::size_t kCleanNameMaxChars = 24;

// Materials, finishes, grades and stray single letters.
constexpr std::array<std::string_view, 18> kNoiseTokens = {
    "alu",   "aluminium", "aluminum", "b",       "black",  "brass",     "bronze", "class", "grade",
    "m",     "nylon",     "plain",    "plastic", "plated", "stainless", "steel",  "u",     "zinc"};

struct Patterns {
  Regex already_clean{"^[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)*$"};
  Regex mcmaster_prefix{R"(^(?:part[_\-])?\d[0-9A-Za-z]{3,}[_\-])"};
  Regex part_prefix{R"(^part[_\-]+)", Regex::kIgnoreCase};
  Regex version_suffix{R"((?:[_\-]v\d+)+(?:[_\-]\d+)?$)", Regex::kIgnoreCase};
  Regex std_code{R"(\b(?:UNI\s*EN|ISO|DIN|JIS\s*B?|ANSI|ASME|GB|GOST)\b[\s\d._/-]*)", Regex::kIgnoreCase};
  Regex metric_spec{"M\\d{1,2}\\s*[x\xC3\x97]\\s*[\\d.]+(?:\\s*[x\xC3\x97]\\s*\\d+)?", Regex::kIgnoreCase};
  Regex fastener_kw{"bolt|screw|washer|nut|rivet|stud|dowel|pin", Regex::kIgnoreCase};
  Regex dashes{R"([_\-]+)"};
  Regex commas{"[,/]+"};
  Regex spaces{R"(\s+)"};
  Regex digits_only{R"([\d.]+)"};
  Regex not_slug{"[^0-9A-Za-z]+"};
};

// Compiled once, on first use; immutable afterwards and shared by threads.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool is_noise(std::string_view word) {
  const std::string lower = util::py_lower(word);
  return std::find(kNoiseTokens.begin(), kNoiseTokens.end(), lower) != kNoiseTokens.end();
}

// "M4 x 12" -> "M4x12", "M8 × 16" -> "M8x16": spaces dropped, the
// multiplication sign written as x, letter case kept.
std::string compact_metric(std::string_view spec) {
  std::string out;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] == ' ') continue;
    if (spec.substr(i, 2) == "\xC3\x97") {
      out += 'x';
      ++i;
      continue;
    }
    out += spec[i];
  }
  return out;
}

// Fasteners are labelled by size and kind alone: "M4x12 Bolt", "Washer".
std::string fastener_label(std::string_view name, const util::RegexMatch& keyword) {
  const auto metric = patterns().metric_spec.search(name);
  const std::string kw = util::py_lower(keyword.str());
  const std::string kind = (kw == "screw" || kw == "bolt") ? std::string("Bolt") : util::py_capitalize(kw);
  const std::string core = metric ? compact_metric(metric->str()) : std::string();
  return std::string(util::py_strip(core + " " + kind));
}

bool is_mixed_case(std::string_view word) {
  bool upper = false;
  bool lower = false;
  std::size_t pos = 0;
  while (pos < word.size()) {
    char32_t cp = 0;
    if (!util::next_code_point(word, pos, cp)) {
      ++pos;
      continue;
    }
    upper = upper || util::is_py_upper(cp);
    lower = lower || util::is_py_lower(cp);
  }
  return upper && lower;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Removes prefixes, suffixes, standard codes and separators; what is left is
// words separated by single spaces.
std::string clean_up(std::string_view name) {
  const Patterns& p = patterns();
  std::string s = p.mcmaster_prefix.sub("", name, 1);
  s = p.part_prefix.sub("", s, 1);
  s = p.version_suffix.sub("", s);
  s = p.std_code.sub(" ", s);
  s = p.dashes.sub(" ", s);
  s = p.commas.sub(" ", s);
  s = p.spaces.sub(" ", s);
  return std::string(util::py_strip(s));
}

using Centroid = std::array<double, 3>;

// Vertex mean; the origin for a part without vertices.
Centroid vertex_mean(const models::PartMesh& mesh) {
  if (mesh.vertices.rows() == 0) return {0.0, 0.0, 0.0};
  const Eigen::RowVector3d mean = mesh.vertices.colwise().mean();
  return {mean(0), mean(1), mean(2)};
}

// Ascending by x, then y, then z; a NaN sorts after every number so the
// order stays a strict weak ordering.
bool centroid_less(const Centroid& a, const Centroid& b) {
  for (int i = 0; i < 3; ++i) {
    const bool an = std::isnan(a[i]);
    const bool bn = std::isnan(b[i]);
    if (an != bn) return bn;
    if (an) continue;
    if (a[i] < b[i]) return true;
    if (b[i] < a[i]) return false;
  }
  return false;
}

// Numbers the members of every group of equal slugs by position. `at[k]` is
// the part whose slug is `slugs[k]`; the result is parallel to `slugs`.
std::vector<std::string> numbered_names(const std::vector<models::AssemblyPart>& parts,
                                        const std::vector<std::size_t>& at, const std::vector<std::string>& slugs) {
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    const auto [it, inserted] = group_of.try_emplace(slugs[i], groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<std::string> names = slugs;
  for (auto& members : groups) {
    if (members.size() < 2) continue;
    std::vector<Centroid> keys;
    keys.reserve(members.size());
    for (const std::size_t i : members) keys.push_back(vertex_mean(parts[at[i]].mesh));
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return centroid_less(keys[a], keys[b]); });
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      const std::size_t i = members[order[rank]];
      names[i] = slugs[i] + "_" + std::to_string(rank + 1);
    }
  }
  return names;
}

// Link names must be unique, but numbering never looks outside its group: a
// part named "Cover_1" beside two parts named "Cover" would share a name with
// one of them. A name kept as the input gave it holds its name; otherwise the
// earlier part in list order keeps the name and a later one gets the smallest
// free "_<k>", k >= 2.
void make_unique(std::vector<std::string>& names, const std::vector<char>& kept) {
  std::unordered_set<std::string> taken(names.begin(), names.end());
  std::unordered_set<std::string> claimed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kept[i]) claimed.insert(names[i]);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kept[i] || claimed.insert(names[i]).second) continue;
    for (std::size_t k = 2;; ++k) {
      std::string candidate = names[i] + "_" + std::to_string(k);
      if (taken.insert(candidate).second) {
        claimed.insert(candidate);
        names[i] = std::move(candidate);
        break;
      }
    }
  }
}

// Which parts keep their name byte for byte: a valid link name that no other
// part carries. Renaming such a name would break the frames and controller
// configurations written for it.
std::vector<char> kept_names(const std::vector<models::AssemblyPart>& parts) {
  std::unordered_map<std::string, int> count;
  for (const auto& part : parts) ++count[part.mesh.name];
  std::vector<char> kept(parts.size(), 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    kept[i] = count[parts[i].mesh.name] == 1 && is_valid_link_name(parts[i].mesh.name) ? 1 : 0;
  }
  return kept;
}

}  // namespace

std::string summarize_name(std::string_view raw) {
  const std::string_view name = util::py_strip(raw);
  if (name.empty()) return "Part";
  const Patterns& p = patterns();

  if (util::py_len(name) <= kCleanNameMaxChars && p.already_clean.match(name) && !p.mcmaster_prefix.match(name) &&
      !p.version_suffix.contains(name) && !p.fastener_kw.contains(name)) {
    return std::string(name);
  }
  if (const auto keyword = p.fastener_kw.search(name)) return fastener_label(name, *keyword);

  // Keep the meaningful words: no materials or finishes, no bare numbers.
  std::vector<std::string> kept;
  const std::string cleaned = clean_up(name);
  for (const std::string_view word : util::py_split(cleaned)) {
    if (kept.size() == MAX_WORDS) break;
    if (is_noise(word) || p.digits_only.fullmatch(word)) continue;
    kept.emplace_back(word);
  }
  std::string label = join(kept);
  if (util::py_len(label) > MAX_CHARS) label = std::string(util::py_rstrip(util::py_prefix(label, MAX_CHARS)));
  if (label.empty()) return "Part";

  // Single-case words are capitalised; deliberate mixed case stays.
  std::vector<std::string> words;
  for (const std::string_view word : util::py_split(label)) {
    words.push_back(is_mixed_case(word) ? std::string(word) : util::py_capitalize(word));
  }
  return join(words);
}

std::string slug_of(std::string_view name) {
  const std::string replaced = patterns().not_slug.sub("_", name);
  const std::size_t first = replaced.find_first_not_of('_');
  if (first == std::string::npos) return "part";
  const std::size_t last = replaced.find_last_not_of('_');
  std::string slug = replaced.substr(first, last - first + 1);
  if (slug[0] >= '0' && slug[0] <= '9') slug.insert(slug.begin(), '_');
  return slug;
}

bool is_valid_link_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

NameMap summarize_part_names(std::vector<models::AssemblyPart>& parts) {
  const std::vector<char> kept = kept_names(parts);
  // Only the names that need cleaning are slugged and numbered, among
  // themselves; a kept name is its own final name.
  std::vector<std::size_t> cleaned_at;
  std::vector<std::string> slugs;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (kept[i]) continue;
    cleaned_at.push_back(i);
    slugs.push_back(slug_of(summarize_name(parts[i].mesh.name)));
  }
  const std::vector<std::string> numbered = numbered_names(parts, cleaned_at, slugs);
  std::vector<std::string> names(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (kept[i]) names[i] = parts[i].mesh.name;
  }
  for (std::size_t k = 0; k < cleaned_at.size(); ++k) names[cleaned_at[k]] = numbered[k];
  make_unique(names, kept);

  NameMap map;
  std::unordered_map<std::string, std::size_t> entry_of;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto [it, inserted] = entry_of.try_emplace(parts[i].mesh.name, map.size());
    if (inserted) map.emplace_back(parts[i].mesh.name, names[i]);
    else map[it->second].second = names[i];
    parts[i].mesh.name = std::move(names[i]);
  }
  return map;
}

}  // namespace vantorel::ingest
