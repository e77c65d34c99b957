#include "vantorel/dataset/licenses.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "vantorel/dataset/sniff.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/unicase.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

struct BodyPhrase {
  std::string_view needle;
  std::string_view name;
  std::string_view license_class;
};

constexpr std::array<BodyPhrase, 12> LICENSE_BODY = {{
    {"apache license", "Apache-2.0", PERMISSIVE_CLASS},
    {"permission is hereby granted, free of charge", "MIT", PERMISSIVE_CLASS},
    {"redistribution and use in source and binary", "BSD", PERMISSIVE_CLASS},
    {"mozilla public license", "MPL-2.0", PERMISSIVE_CLASS},
    {"gnu lesser general public", "LGPL", NONPERMISSIVE_CLASS},
    {"gnu general public license", "GPL", NONPERMISSIVE_CLASS},
    {"gnu affero general public", "AGPL", NONPERMISSIVE_CLASS},
    {"creative commons attribution-noncommercial", "CC-BY-NC", NONPERMISSIVE_CLASS},
    {"creative commons attribution-sharealike", "CC-BY-SA", NONPERMISSIVE_CLASS},
    {"creative commons attribution 4.0", "CC-BY-4.0", PERMISSIVE_CLASS},
    {"nasa open source agreement", "NASA-1.3", NONPERMISSIVE_CLASS},
    {"nvidia", "NVIDIA", NONPERMISSIVE_CLASS},
}};

const util::Regex& spdx_re() {
  static const util::Regex re(
      R"(\b(apache[- ]?2\.0|bsd[- ]?3[- ]?clause|bsd[- ]?2[- ]?clause|bsd|mit|mpl[- ]?2\.0|gpl[- ]?3\.0|gpl[- ]?2\.0|)"
      R"(lgpl[- ]?3\.0|agpl[- ]?3\.0|cc0|cc[- ]?by[- ]?nc[- ]?sa|cc[- ]?by[- ]?sa|cc[- ]?by[- ]?4\.0|isc|unlicense|)"
      R"(nasa[- ]?1\.3)\b)",
      util::Regex::kIgnoreCase);
  return re;
}

// GPL-family names the identifier pattern does not take ("GPLv3", "LGPL-2.1",
// "GPL"), as whole words: "gplx" is none.
const util::Regex& gpl_word_re() {
  static const util::Regex re(R"(\b[al]?gpl(?:[- ]?v?\d[\w.+-]*)?\b)", util::Regex::kIgnoreCase);
  return re;
}

// Non-commercial terms and the share-alike, non-commercial and
// no-derivatives Creative Commons names in any spelling ("CC BY-NC 4.0",
// "CC-BY-NC-ND", "CC BY-SA"), which the identifier pattern misses or leaves
// unclassified.
const util::Regex& restricted_use_re() {
  static const util::Regex re(R"(\b(non[- ]?commercial|cc[- ]?by(?:[- ]?(?:sa|nc|nd))+)\b)", util::Regex::kIgnoreCase);
  return re;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string refine_bsd(std::string_view lower) {
  if (contains(lower, "neither the name")) return "BSD-3-Clause";
  if (contains(lower, "redistributions in binary form")) return "BSD-2-Clause";
  return "BSD";
}

// The Mozilla Public License 2.0 defines its "Secondary Licenses" by naming
// the GNU licences it stays compatible with; that definition names no
// licence the text is under.
const util::Regex& mpl_secondary_re() {
  static const util::Regex re(
      R"("Secondary License"\s+means either the GNU General Public License.*?any later versions of those\s+licenses\.)",
      util::Regex::kIgnoreCase | util::Regex::kDotAll);
  return re;
}

// The first nonpermissive licence the text names anywhere, if any.
std::optional<LicensePair> nonpermissive_named(std::string_view full_text) {
  const std::string txt = mpl_secondary_re().sub("", full_text);
  const std::string lower = util::py_lower(txt);
  for (const util::RegexMatch& m : spdx_re().find_all(txt)) {
    if (classify_license(m.str()) == NONPERMISSIVE_CLASS) return LicensePair{m.str(), std::string(NONPERMISSIVE_CLASS)};
  }
  if (const auto m = gpl_word_re().search(txt)) return LicensePair{m->str(), std::string(NONPERMISSIVE_CLASS)};
  if (const auto m = restricted_use_re().search(txt)) return LicensePair{m->str(), std::string(NONPERMISSIVE_CLASS)};
  for (const BodyPhrase& row : LICENSE_BODY) {
    if (row.license_class == NONPERMISSIVE_CLASS && contains(lower, row.needle)) {
      return LicensePair{std::string(row.name), std::string(NONPERMISSIVE_CLASS)};
    }
  }
  return std::nullopt;
}

LicensePair detect_as_written(std::string_view txt, std::string_view lower) {
  if (const auto m = spdx_re().search(txt)) return {m->str(), classify_license(m->str())};
  for (const BodyPhrase& row : LICENSE_BODY) {
    if (!contains(lower, row.needle)) continue;
    std::string name = row.name == "BSD" ? refine_bsd(lower) : std::string(row.name);
    return {std::move(name), std::string(row.license_class)};
  }
  return {"", std::string(UNKNOWN_CLASS)};
}

// The first `n` characters of a file's text, undecodable bytes dropped and
// line ends normalised; empty when the file cannot be read.
std::string read_head(const fs::path& path, std::size_t n) {
  return std::string(util::py_prefix(read_model_text(path).value_or(""), n));
}

// The first licence file among a folder's entries in code-point order. A
// symbolic link counts only when it resolves inside `repo_root`: a
// downloaded repository must not get a line of some other file on this
// machine written into the catalogue as its licence name.
std::optional<std::string> licence_file_in(const fs::path& dir, const fs::path& repo_root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string lower = util::py_lower(name);
    if (std::find(LICENSE_FILES.begin(), LICENSE_FILES.end(), lower) == LICENSE_FILES.end()) continue;
    std::error_code status_ec;
    if (!fs::is_regular_file(dir / name, status_ec)) continue;
    if (fs::is_symlink(dir / name, status_ec) && !util::resolves_inside(dir / name, repo_root)) continue;
    return name;
  }
  return std::nullopt;
}

std::string join_text(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

std::string classify_license(std::string_view text) {
  const std::string t = util::py_lower(util::py_strip(text));
  if (t.empty()) return std::string(UNKNOWN_CLASS);
  for (std::string_view needle : NONPERMISSIVE) {
    if (contains(t, needle)) return std::string(NONPERMISSIVE_CLASS);
  }
  for (std::string_view needle : PERMISSIVE) {
    if (contains(t, needle)) return std::string(PERMISSIVE_CLASS);
  }
  return std::string(UNKNOWN_CLASS);
}

LicensePair detect_license_text(std::string_view txt) {
  if (txt.empty()) return {"", std::string(UNKNOWN_CLASS)};
  const std::string lower = util::py_lower(txt);
  LicensePair found = detect_as_written(txt, lower);
  // Also an unrecognised text ("GPLv3 only", "CC BY-SA 4.0") that names a
  // nonpermissive licence is nonpermissive: left unknown, a package vouching
  // elsewhere could still make it permissive.
  if (found.license_class != NONPERMISSIVE_CLASS) {
    if (auto worse = nonpermissive_named(txt)) return std::move(*worse);
  }
  return found;
}

std::string first_meaningful_line(std::string_view txt) {
  for (std::string_view line : util::py_splitlines(txt)) {
    const std::string_view s = util::py_strip(line);
    if (util::py_len(s) <= 3 || s.starts_with('=') || s.starts_with('-') || s.starts_with('*')) continue;
    return std::string(util::py_prefix(s, 60));
  }
  return "";
}

FoundLicense find_license(const fs::path& start, const fs::path& repo_root) {
  std::error_code ec;
  std::string dir = fs::is_directory(start, ec) ? util::pure_path_text(start) : util::pure_parent_text(start);
  const std::string root = util::pure_path_text(repo_root);
  for (;;) {
    if (fs::is_directory(dir, ec)) {
      if (const auto name = licence_file_in(dir, repo_root)) {
        const std::string source = join_text(dir, *name);
        const std::string text = read_head(source, LICENSE_HEAD_CHARS);
        LicensePair lic = detect_license_text(text);
        if (lic.name.empty()) {
          lic.name = first_meaningful_line(text);
          if (lic.name.empty()) lic.name = "see-file";
        }
        return {std::move(lic.name), std::move(lic.license_class), source};
      }
    }
    const std::string parent = util::pure_parent_text(dir);
    if (dir == root || parent == dir) return {"unknown", std::string(UNKNOWN_CLASS), ""};
    dir = parent;
  }
}

std::map<std::string, LicensePair> load_license_manifest(const fs::path& root) {
  std::map<std::string, LicensePair> out;
  const auto doc = util::read_json_file(root / "manifest.json");
  if (!doc || !doc->is_object()) return out;
  const auto repos = doc->find("repos");
  if (repos == doc->end() || !repos->is_array()) return out;
  const auto text_of = [](const Json& entry, const char* key) -> std::optional<std::string> {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  for (const Json& entry : *repos) {
    if (!entry.is_object()) continue;
    const auto dest = text_of(entry, "dest");
    const auto license = text_of(entry, "license");
    if (!dest || !license || dest->empty() || license->empty()) continue;
    const std::string cls = text_of(entry, "license_class").value_or(std::string(UNKNOWN_CLASS));
    if (cls == UNKNOWN_CLASS) continue;
    out[*dest] = {*license, cls};
  }
  return out;
}

}  // namespace vantorel::dataset
