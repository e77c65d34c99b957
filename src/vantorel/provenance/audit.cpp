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

std::vector<Paragraph> paragraphs(std::string_view text) {
  std::vector<Paragraph> out(1);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (util::py_strip(line).empty()) {
      if (!out.back().empty()) out.emplace_back();
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (!out.back().empty()) out.back().back().second += "\n" + std::string(util::py_strip(line));
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      out.back().emplace_back(std::string(line.substr(0, colon)), std::string(util::py_strip(line.substr(colon + 1))));
    }
    if (end == text.size()) break;
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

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
  if (lines.empty() || util::py_strip(lines.front()).empty()) return std::nullopt;
  return std::string(util::py_strip(lines.front()));
}

}  // namespace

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
    if ((r.classification == "copyleft" || r.classification == "noncommercial") && r.note.empty()) out.push_back(r);
  }
  return out;
}

Json LicenseAudit::to_dict() const {
  Json counts = Json::object();
  for (const auto& r : dependencies) {
    if (!counts.contains(r.classification)) counts[r.classification] = 0;
    counts[r.classification] = counts[r.classification].get<long long>() + 1;
  }
  Json flagged_list = Json::array();
  for (const auto& r : flagged()) flagged_list.push_back(r.to_dict());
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

const std::vector<std::pair<std::string, std::string>>& known_ok() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"linkforge-core", "Apache-2.0 core only; linkforge.blender (GPLv3) is never imported (hard rule #1)."},
      {"usd-core", "LicenseRef-TOST = Pixar's modified-Apache-2.0 (permissive); optional/fail-soft dep."},
  };
  return table;
}

const std::vector<std::string>& runtime_deps() {
  static const std::vector<std::string> deps = {
      "libspdlog1.10",
      "libfmt9",
      "libpcre2-8-0",
      "libpugixml1v5",
      "libassimp5",
      "libqhull-r8.0",
      "libqhullcpp8.0",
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
      "libboost1.74-dev",
  };
  return deps;
}

LicenseFields debian_license_fields(std::string_view copyright_text) {
  LicenseFields fields;
  const auto paras = paragraphs(copyright_text);
  const bool machine_readable = !paras.empty() && field(paras.front(), "Format").has_value();
  if (!machine_readable) {
    fields.license = std::string(copyright_text);
    return fields;
  }
  for (const auto& p : paras) {
    if (const auto files = field(p, "Files"); files && util::py_strip(util::py_splitlines(*files).front()) == "*") {
      fields.expression = short_license(p);
      break;
    }
  }
  if (!fields.expression) fields.expression = short_license(paras.front());
  return fields;
}

std::vector<InstalledPackage> dpkg_packages(const std::filesystem::path& root) {
  const std::string status = util::read_text_file(root / "var/lib/dpkg/status");
  std::vector<InstalledPackage> out;
  for (const auto& p : paragraphs(status)) {
    const auto state = field(p, "Status");
    if (!state || !state->ends_with(" installed")) continue;
    const auto name = field(p, "Package");
    const auto version = field(p, "Version");
    const std::filesystem::path copyright = root / "usr/share/doc" / name.value_or("") / "copyright";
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
  if (only && !only->empty()) {
    wanted.emplace();
    for (const auto& n : *only) wanted->insert(normalize(n));
  }
  LicenseAudit audit;
  std::set<std::string> seen;
  for (const auto& pkg : lister()) {
    std::optional<std::string> name;
    try {
      name = pkg.name();
    } catch (const std::exception&) {
      continue;  // unreadable metadata: left out silently
    }
    if (!name || name->empty()) continue;
    const std::string key = normalize(*name);
    if (seen.contains(key)) continue;
    if (wanted && !wanted->contains(key)) continue;
    seen.insert(key);
    const auto version = pkg.version();
    const std::string license = license_text(pkg.license_fields());
    std::string note;
    for (const auto& [k, v] : known_ok()) {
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
