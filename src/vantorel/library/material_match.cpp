/*
 * Finds a density for a part from the words of its name. A catalogue file is resolved to a path,
 * parsed into entries and cached under that path; the part name is split into lower-case words,
 * and the first entry with a pattern among them passes its material to material_density. Names and
 * patterns go through the same name_words, so they can only meet on whole words. Problems with the
 * catalogue end as an empty list, while errors from the material table reach the caller.
 */
#include "vantorel/library/material_match.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "vantorel/library/data_file.h"
#include "vantorel/library/materials.h"
#include "vantorel/util/env.h"
#include "vantorel/util/lru_cache.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/unicase.h"

namespace vantorel::library {
namespace {

using CachedEntries = std::shared_ptr<const std::vector<DensityEntry>>;

// One cache for the whole process, made at first use. It holds shared pointers, so a repeated load
// of one path need not parse the file again.
util::LruCache<std::string, CachedEntries>& density_cache() {
  static util::LruCache<std::string, CachedEntries> cache(kDensityCatalogCacheSize);
  return cache;
}

// Plain ASCII ranges instead of the <cctype> functions, so the locale cannot change how a name is
// split.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
// Bytes of multi-byte characters count as letters, so words in any script
// stay whole.
bool is_letter(unsigned char c) { return is_upper(c) || is_lower(c) || c >= 0x80; }

// Whether a word ends between text[i - 1] and text[i], both word characters:
// at a change between letters and digits, before the capital of "frontTire"
// and before the last capital of a run that starts a word ("HEXNut").
bool word_ends_before(std::string_view text, std::size_t i) {
  // i must be at least 1. name_words keeps to this by asking only while a word is open, which
  // means it began at an earlier index.
  const auto prev = static_cast<unsigned char>(text[i - 1]);
  const auto c = static_cast<unsigned char>(text[i]);
  if (is_digit(prev) != is_digit(c)) return true;
  if (is_lower(prev) && is_upper(c)) return true;
  // In "HEXNut" the test fails at X, whose next letter N is a capital, and holds at N, which u
  // follows, giving "HEX" and "Nut". The size check keeps a capital at the end of the text from
  // reading past it.
  return is_upper(prev) && is_upper(c) && i + 1 < text.size() && is_lower(static_cast<unsigned char>(text[i + 1]));
}

CachedEntries parse_density_catalog(const std::string& path) {
  const Json doc = detail::read_json_file(path);
  auto entries = std::make_shared<std::vector<DensityEntry>>();
  // A throw from one entry leaves the function before anything is returned, so a half-read list
  // never reaches the cache.
  for (const Json& element : detail::entries_of(doc)) entries->push_back(DensityEntry::from_dict(element));
  return entries;
}

}  // namespace

std::vector<std::string> name_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = std::string_view::npos;
  // Does nothing when no word is open, so leading, trailing or repeated separators yield no empty
  // words.
  const auto close = [&](std::size_t end) {
    if (start != std::string_view::npos) words.push_back(util::py_lower(text.substr(start, end - start)));
    start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_letter(c) && !is_digit(c)) {
      close(i);
      continue;
    }
    // Closing comes before the next line reopens at i, so the character at the boundary starts the
    // new word. "FrontTire2" closes "front" at index 5 and "tire" at 9, and the call after the
    // loop adds "2".
    if (start != std::string_view::npos && word_ends_before(text, i)) close(i);
    if (start == std::string_view::npos) start = i;
  }
  close(text.size());
  return words;
}

bool pattern_words_in(std::string_view pattern, const std::vector<std::string>& words) {
  const std::vector<std::string> wanted = name_words(pattern);
  // Needed for a name without words: std::search would return begin(), which equals end() there,
  // and the empty pattern would seem absent.
  if (wanted.empty()) return true;
  return std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) != words.end();
}

DensityEntry DensityEntry::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a density catalogue entry must be an object");
  const Json& material = d.at("material");
  // A material that is not text is refused with the file, not looked up.
  if (!material.is_string()) throw std::invalid_argument("\"material\" must be text");
  DensityEntry e{material.get<std::string>()};
  e.name_patterns = detail::lower_patterns(d);
  return e;
}

std::string density_catalog_path(const std::optional<std::string>& explicit_path) {
  if (explicit_path && !explicit_path->empty()) return *explicit_path;
  if (const auto env = util::get_env("VANTOREL_DENSITY_CATALOG"); env && !env->empty()) return *env;
  return util::package_data_path("library/density_catalog.json").string();
}

std::vector<DensityEntry> load_density_catalog(const std::optional<std::string>& path) {
  try {
    // The key is the resolved path, not the argument, so a changed environment variable leads to
    // another cache entry at once.
    const std::string key = density_catalog_path(path);
    // Returns a copy of the cached list, so a caller can change its own without touching the
    // cache.
    return *density_cache().get_or_load(key, [&] { return parse_density_catalog(key); });
  } catch (const std::exception&) {
    // A missing or broken catalogue is an empty one: no part changes.
    return {};
  }
}

std::optional<double> identify_material(std::string_view name, const std::vector<DensityEntry>& catalog) {
  const std::vector<std::string> words = name_words(name);
  for (const DensityEntry& entry : catalog) {
    // The first matching entry decides, even when its material is unknown.
    const bool matches = std::any_of(entry.name_patterns.begin(), entry.name_patterns.end(),
                                     [&](const std::string& pattern) { return pattern_words_in(pattern, words); });
    if (matches) return material_density(entry.material);
  }
  return std::nullopt;
}

std::optional<double> identify_material(std::string_view name) { return identify_material(name, load_density_catalog()); }

int apply_material_density(std::vector<models::AssemblyPart>& parts, const std::optional<std::string>& path,
                           const parts::OwnWords& own_words) {
  const std::vector<DensityEntry> catalog = load_density_catalog(path);
  if (catalog.empty()) return 0;
  int changed = 0;
  for (models::AssemblyPart& part : parts) {
    // Tests presence, not value: a density of 0.0 counts as set and is kept.
    if (part.mesh.density || part.mesh.mass) continue;
    if (const auto density = identify_material(parts::without_own_words(part.mesh.name, own_words), catalog)) {
      part.mesh.density = *density;
      ++changed;
    }
  }
  return changed;
}

}  // namespace vantorel::library
