#include "vantorel/provenance/audit.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "vantorel/provenance/manifest.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/version.h"

namespace vantorel::provenance {

namespace {

// One RFC 822 style paragraph: field name to value, continuation lines joined
// with "\n" and their leading space removed.
using Paragraph = std::vector<std::pair<std::string, std::string>>;

// Starts with one empty paragraph, so out.back() is valid from the first line on. A field line
// splits at its first colon only, so "Version: 1:2.3" keeps the value "1:2.3"; a line without a
// colon is dropped.
std::vector<Paragraph> paragraphs(std::string_view text) {
  std::vector<Paragraph> out(1);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (util::py_strip(line).empty()) {
      // A new paragraph opens only after a filled one, so several blank lines in a row, or blank
      // lines at the top, add no empty paragraphs.
      if (!out.back().empty()) out.emplace_back();
    } else if (line.front() == ' ' || line.front() == '\t') {
      // A continuation line with no field above it in its paragraph is ignored. After a bare
      // "License:" the value begins with "\n", so its first line is empty.
      if (!out.back().empty()) out.back().back().second += "\n" + std::string(util::py_strip(line));
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      out.back().emplace_back(std::string(line.substr(0, colon)), std::string(util::py_strip(line.substr(colon + 1))));
    }
    if (end == text.size()) break;
  }
  // Blank lines at the end leave an opened but unfilled paragraph; empty text leaves the initial
  // one, so the result is then an empty vector.
  if (out.back().empty()) out.pop_back();
  return out;
}

// Compares names exactly, case included, and the first of repeated fields wins.
std::optional<std::string> field(const Paragraph& p, std::string_view name) {
  for (const auto& [k, v] : p) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The short name on the first line of a "License:" field.
std::optional<std::string> short_license(const Paragraph& p) {
  const auto value = field(p, "License");
  if (!value) return std::nullopt;
  const auto lines = util::py_splitlines(*value);
  // A field whose text sits only on continuation lines has an empty first line and counts as
  // having no short name.
  if (lines.empty() || util::py_strip(lines.front()).empty()) return std::nullopt;
  return std::string(util::py_strip(lines.front()));
}

// Debian short names whose SPDX identifier is spelled differently (keys
// lower-case: Debian compares short names without regard to case).
constexpr std::pair<std::string_view, std::string_view> kDebianToSpdx[] = {
    {"expat", "MIT"},
    {"bsd-2-clause", "BSD-2-Clause"},
    {"bsd-3-clause", "BSD-3-Clause"},
    {"bsd-4-clause", "BSD-4-Clause"},
    {"mpl-1.1", "MPL-1.1"},
    {"mpl-2", "MPL-2.0"},
    {"mpl-2.0", "MPL-2.0"},
    {"psf-2", "PSF-2.0"},
};

// "GPL-2+", "LGPL-2.1", "AGPL-3+", "GFDL-1.3": a GNU family name, a version
// of one or two numbers and an optional "+" ("or any later version").
std::optional<std::string> gnu_spdx(std::string_view word) {
  // "GPL-2+" gives family "gpl" and version "2" with later set, and ends as "GPL-2.0-or-later";
  // "LGPL-2.1" ends as "LGPL-2.1-only". A bare "GPL" has no dash and is not converted.
  const std::size_t dash = word.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string family = util::ascii_lower(word.substr(0, dash));
  if (family != "gpl" && family != "lgpl" && family != "agpl" && family != "gfdl") return std::nullopt;
  std::string_view version = word.substr(dash + 1);
  const bool later = version.ends_with('+');
  if (later) version.remove_suffix(1);
  const auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t dot = version.find('.');
  if (!digits(version.substr(0, dot)) || (dot != std::string_view::npos && !digits(version.substr(dot + 1)))) {
    return std::nullopt;
  }
  std::string out = std::string(word.substr(0, dash)) + "-" + std::string(version);
  // Upper-cases the family alone, so "lgpl-2.1" also comes out with "LGPL" in front.
  std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(dash), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  if (dot == std::string_view::npos) out += ".0";
  return out + (later ? "-or-later" : "-only");
}

// Tries the table, then the GNU pattern, and otherwise returns the word as written. Operators such
// as "or" and unlisted licence names therefore pass through unchanged.
std::string spdx_word(std::string_view word) {
  const std::string lower = util::ascii_lower(word);
  for (const auto& [debian, spdx] : kDebianToSpdx) {
    if (lower == debian) return std::string(spdx);
  }
  return gnu_spdx(word).value_or(std::string(word));
}

}  // namespace

// Converts word by word and copies separators as they stand, so spacing and parentheses survive:
// "(GPL-2+ or Expat)" becomes "(GPL-2.0-or-later or MIT)".
std::string spdx_from_debian(std::string_view expression) {
  std::string out;
  std::size_t pos = 0;
  while (pos < expression.size()) {
    const std::size_t end = expression.find_first_of(" \t\n,()", pos);
    if (end == pos) {
      out += expression[pos++];
      continue;
    }
    const std::size_t stop = end == std::string_view::npos ? expression.size() : end;
    out += spdx_word(expression.substr(pos, stop - pos));
    pos = stop;
  }
  return out;
}

Json DependencyRecord::to_dict() const {
  Json d = Json::object();
  d["name"] = name;
  d["version"] = version;
  d["license"] = license;
  d["classification"] = classification;
  if (!note.empty()) d["note"] = note;
  return d;
}

std::vector<DependencyRecord> LicenseAudit::flagged() const {
  std::vector<DependencyRecord> out;
  for (const auto& r : dependencies) {
    // A non-empty note clears a row whatever its text says, so adding an entry to known_ok is
    // enough to take a package off this list.
    if ((r.classification == "copyleft" || r.classification == "noncommercial") && r.note.empty()) out.push_back(r);
  }
  return out;
}

Json LicenseAudit::to_dict() const {
  Json counts = Json::object();
  for (const auto& r : dependencies) {
    // The counter must start at 0: a key just created by operator[] holds null, which cannot be
    // read as a number.
    if (!counts.contains(r.classification)) counts[r.classification] = 0;
    counts[r.classification] = counts[r.classification].get<long long>() + 1;
  }
  Json flagged_list = Json::array();
  for (const auto& r : flagged()) flagged_list.push_back(r.to_dict());
  // Sorts pointers rather than records, so dependencies keeps the order in which the audit found
  // them and only the output is alphabetical, ignoring case.
  std::vector<const DependencyRecord*> sorted;
  for (const auto& r : dependencies) sorted.push_back(&r);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return util::py_lower(a->name) < util::py_lower(b->name); });
  Json deps = Json::array();
  for (const auto* r : sorted) deps.push_back(r->to_dict());
  Json d = Json::object();
  d["schema"] = kAuditSchema;
  d["generated_utc"] = generated_utc;
  d["vantorel_version"] = vantorel_version;
  d["clean"] = clean();
  d["counts"] = std::move(counts);
  d["flagged"] = std::move(flagged_list);
  d["dependencies"] = std::move(deps);
  return d;
}

namespace {

// The two rows the audit was first written with; they name Python
// distributions and so clear no Debian package, but are kept as written.
std::vector<std::pair<std::string, std::string>> python_known_ok() {
  return {
      {"linkforge-core", "Apache-2.0 core only; linkforge.blender (GPLv3) is never imported (hard rule #1)."},
      {"usd-core", "LicenseRef-TOST = Pixar's modified-Apache-2.0 (permissive); optional/fail-soft dep."},
  };
}

// Our own copyleft libraries, each used only in the way its licence permits
// a program under another licence to use it.
std::vector<std::pair<std::string, std::string>> cleared_packages() {
  const std::string occt =
      "LGPL-2.1 with the OpenCASCADE exception: linked dynamically, unmodified, no OpenCASCADE code copied in.";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const char* part : {"foundation", "modeling-data", "modeling-algorithms", "ocaf", "data-exchange",
                           "visualization"}) {
    // The version suffix is part of the key: "ocaf" gives "libocct-ocaf-7.6". A package with
    // another suffix gets no note until its name is added here.
    rows.emplace_back(normalize(std::string("libocct-") + part + "-7.6"), occt);
  }
  rows.emplace_back(normalize("liborocos-kdl1.5"),
                    "LGPL-2.1-or-later: linked dynamically, unmodified, no KDL code copied in.");
  rows.emplace_back(normalize("libeigen3-dev"),
                    "MPL-2.0 (file-level copyleft): Eigen's headers are compiled in unmodified, which MPL-2.0 "
                    "permits inside a work under another licence.");
  return rows;
}

}  // namespace

// Built once on first call, so the returned reference stays valid for later callers.
const std::vector<std::pair<std::string, std::string>>& known_ok() {
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    std::vector<std::pair<std::string, std::string>> rows = python_known_ok();
    for (auto& row : cleared_packages()) rows.push_back(std::move(row));
    return rows;
  }();
  return table;
}

const std::vector<std::string>& runtime_deps() {
  static const std::vector<std::string> deps = {
      "libpcre2-8-0",
      "libpugixml1v5",
      "libassimp5",
      "libqhull-r8.0",
      "libocct-foundation-7.6",
      "libocct-modeling-data-7.6",
      "libocct-modeling-algorithms-7.6",
      "libocct-ocaf-7.6",
      "libocct-data-exchange-7.6",
      "libocct-visualization-7.6",
      "libtbb12",
      "libssl3",
      "libzip4",
      "liborocos-kdl1.5",
      "libeigen3-dev",
      "nlohmann-json3-dev",
      "libnanoflann-dev",
  };
  return deps;
}

std::optional<std::string> free_text_license(std::string_view text) {
  const std::string lower = util::py_lower(text);
  // The licence section when the file has one: what comes before it is the
  // packaging history ("This package was debianized by ...") and the
  // copyright holders.
  std::size_t from = 0;
  // Only a "license" at the very start of a line moves the starting point; one in mid-sentence or
  // indented does not. If none is found, the whole text is searched. Offsets here and below refer
  // to the lower-cased copy, not to the original text.
  for (std::size_t at = lower.find("license"); at != std::string::npos; at = lower.find("license", at + 1)) {
    if (at == 0 || lower[at - 1] == '\n') {
      from = at;
      break;
    }
  }
  struct Marker {
    std::string_view text;
    std::string_view spdx;
  };
  // The words each licence's own text or its common-licenses path carries.
  static constexpr Marker kMarkers[] = {
      {"/usr/share/common-licenses/gpl-3", "GPL-3.0"},
      {"/usr/share/common-licenses/gpl-2", "GPL-2.0"},
      {"/usr/share/common-licenses/lgpl-3", "LGPL-3.0"},
      {"/usr/share/common-licenses/lgpl-2.1", "LGPL-2.1"},
      {"/usr/share/common-licenses/lgpl-2", "LGPL-2.0"},
      {"/usr/share/common-licenses/apache-2.0", "Apache-2.0"},
      {"/usr/share/common-licenses/mpl-2.0", "MPL-2.0"},
      {"gnu lesser general public license", "LGPL"},
      {"gnu library general public license", "LGPL-2.0"},
      {"gnu general public license", "GPL"},
      {"apache license, version 2.0", "Apache-2.0"},
      {"mozilla public license", "MPL"},
      {"permission is hereby granted, free of charge", "MIT"},
      {"redistribution and use in source and binary forms", "BSD"},
      {"boost software license", "BSL-1.0"},
      {"this software is provided 'as-is'", "Zlib"},
  };
  std::optional<std::pair<std::size_t, std::string>> first;
  for (const Marker& m : kMarkers) {
    const std::size_t at = lower.find(m.text, from);
    // The marker found earliest in the text wins, and on a tie the earlier table row stays. A path
    // ending in "lgpl-2.1" matches both the "lgpl-2.1" and "lgpl-2" rows at the same offset, so
    // the longer one must come first in the table.
    if (at == std::string::npos || (first && first->first <= at)) continue;
    std::string spdx(m.spdx);
    // Both BSD variants share their opening words; the non-endorsement clause, looked for from the
    // match onward, tells three clauses from two.
    if (spdx == "BSD") spdx = lower.find("endorse or promote", at) != std::string::npos ? "BSD-3-Clause" : "BSD-2-Clause";
    first = {at, spdx};
  }
  if (!first) return std::nullopt;
  return first->second;
}

LicenseFields debian_license_fields(std::string_view copyright_text) {
  LicenseFields fields;
  const auto paras = paragraphs(copyright_text);
  const bool machine_readable = !paras.empty() && field(paras.front(), "Format").has_value();
  // A "Format" field in the first paragraph marks the machine-readable layout. Without it the
  // whole text is kept as the licence, even when no marker yields an expression.
  if (!machine_readable) {
    fields.expression = free_text_license(copyright_text);
    fields.license = std::string(copyright_text);
    return fields;
  }
  const auto covers_everything = [](const std::optional<std::string>& files) {
    if (!files) return false;
    const auto lines = util::py_splitlines(*files);
    return !lines.empty() && util::py_strip(lines.front()) == "*";
  };
  for (const auto& p : paras) {
    if (covers_everything(field(p, "Files"))) {
      fields.expression = short_license(p);
      // Stops at the first catch-all paragraph even if it names no licence; the header paragraph's
      // own "License" field is then the fallback.
      break;
    }
  }
  if (!fields.expression) fields.expression = short_license(paras.front());
  if (fields.expression) fields.expression = spdx_from_debian(*fields.expression);
  return fields;
}

std::vector<InstalledPackage> dpkg_packages(const std::filesystem::path& root) {
  const std::string status = util::read_text_file(root / "var/lib/dpkg/status");
  std::vector<InstalledPackage> out;
  for (const auto& p : paragraphs(status)) {
    const auto state = field(p, "Status");
    // The leading space matters: "install ok installed" passes, while a state ending in
    // "not-installed" does not, nor does a removed package with only "config-files" left.
    if (!state || !state->ends_with(" installed")) continue;
    const auto name = field(p, "Package");
    const auto version = field(p, "Version");
    const std::filesystem::path copyright = root / "usr/share/doc" / name.value_or("") / "copyright";
    // The lambdas capture by value because they outlive this loop pass. An entry without a
    // "Package" field is still listed, with no name, and audit_licenses skips it.
    out.push_back(InstalledPackage{
        .name = [name] { return name; },
        .version = [version] { return version; },
        .license_fields =
            [copyright] {
              if (!std::filesystem::is_regular_file(copyright)) return LicenseFields{};
              return debian_license_fields(util::read_text_file(copyright));
            },
    });
  }
  return out;
}

LicenseAudit audit_licenses(const std::optional<std::vector<std::string>>& only, const PackageLister& lister) {
  std::optional<std::set<std::string>> wanted;
  // A missing list and an empty one both mean every package. A wanted name that the lister does
  // not report simply produces no row.
  if (only && !only->empty()) {
    wanted.emplace();
    for (const auto& n : *only) wanted->insert(normalize(n));
  }
  LicenseAudit audit;
  std::set<std::string> seen;
  for (const auto& pkg : lister()) {
    std::optional<std::string> name;
    // Only a failure to read the name skips a package; an exception from the version or licence
    // calls below leaves this function.
    try {
      name = pkg.name();
    } catch (const std::exception&) {
      continue;  // unreadable metadata: left out silently
    }
    if (!name || name->empty()) continue;
    const std::string key = normalize(*name);
    // The first entry for a normalised name wins, so a package listed for two architectures
    // appears once.
    if (seen.contains(key)) continue;
    if (wanted && !wanted->contains(key)) continue;
    seen.insert(key);
    const auto version = pkg.version();
    const std::string license = license_text(pkg.license_fields());
    std::string note;
    for (const auto& [k, v] : known_ok()) {
      // Keys must equal the normalised package name; if a key occurred twice, the later row's note
      // would be kept.
      if (k == key) note = v;
    }
    audit.dependencies.push_back(DependencyRecord{.name = *name,
                                                  .version = version && !version->empty() ? *version : "?",
                                                  .license = license,
                                                  .classification = classify_license(license),
                                                  .note = note});
  }
  audit.generated_utc = utc_now_iso();
  audit.vantorel_version = kVersion;
  return audit;
}

}  // namespace vantorel::provenance
