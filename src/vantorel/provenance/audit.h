#pragma once
// The dependency licence audit: a bill of materials over the installed
// packages (by default the C++ libraries the library links), with each one's
// version, short licence, licence class and, for explicitly cleared packages,
// a note; clean when no copyleft or non-commercial licence is left uncleared.
// Packages, versions and licence fields come from the system's package
// database (dpkg's status file and each package's Debian copyright file); the
// audit reads nothing else and never touches the network.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/provenance/licenses.h"
#include "vantorel/util/json.h"

namespace vantorel::provenance {

inline constexpr std::string_view kAuditSchema = "vantorel.license-audit/1";

struct DependencyRecord {
  std::string name;            // as the package database spells it
  std::string version;         // "?" when unknown
  std::string license;         // license_text, never empty
  std::string classification;  // classify_license
  std::string note = "";       // the known-ok note, empty when none

  // {"name", "version", "license", "classification"} and "note" when not empty.
  Json to_dict() const;
};

struct LicenseAudit {
  std::string generated_utc;
  std::string vantorel_version;
  std::vector<DependencyRecord> dependencies = {};  // in listing order

  // Copyleft or non-commercial records without a note, in listing order.
  std::vector<DependencyRecord> flagged() const;
  bool clean() const { return flagged().empty(); }
  // {"schema", "generated_utc", "vantorel_version", "clean", "counts",
  //  "flagged", "dependencies"}; "dependencies" sorted by lower-cased name.
  Json to_dict() const;
};

// One installed package as the audit sees it. `name` and `version` may throw
// or be empty; `license_fields` is read only for packages the audit keeps.
struct InstalledPackage {
  std::function<std::optional<std::string>()> name;
  std::function<std::optional<std::string>()> version;
  std::function<LicenseFields()> license_fields;
};

using PackageLister = std::function<std::vector<InstalledPackage>()>;

// Normalised package name to the note that clears it: the audit's two
// original rows (Python distribution names, clearing no Debian package), then
// our copyleft libraries used as their licences permit (OpenCASCADE and KDL,
// LGPL, linked dynamically; Eigen, MPL-2.0, headers compiled in unmodified).
const std::vector<std::pair<std::string, std::string>>& known_ok();

// The packages of the shared libraries the library loads at run time (those
// it links and the OpenCASCADE ones they pull in), and of the header-only
// libraries it compiles in (Eigen, nlohmann-json, nanoflann).
const std::vector<std::string>& runtime_deps();

// A licence expression of a Debian copyright file with each Debian short
// name spelled as its SPDX identifier, so the keyword tables see the names
// they know: "Expat" is "MIT", "MPL-2" "MPL-2.0", "BSD-3-clause"
// "BSD-3-Clause", and the GNU names gain their "-only" or "-or-later" form
// ("LGPL-2.1+" is "LGPL-2.1-or-later"). Any other word, and the "with ...
// exception", "and", "or" and "," of the expression, stay as written.
std::string spdx_from_debian(std::string_view expression);

// The licence fields of a Debian copyright file: for the machine-readable
// format, the short licence name of the "Files: *" paragraph (else of the
// header paragraph), in SPDX spelling, as the expression; any other file is
// free text, with the licence its text names as the expression when
// free_text_license recognises one.
LicenseFields debian_license_fields(std::string_view copyright_text);

// The licence an older free-text copyright file states: from its licence
// section on (a line that begins "License"), the first of the well-known
// licence texts or /usr/share/common-licenses paths it quotes, in SPDX
// spelling ("BSD-3-Clause" for libzip's "Redistribution and use ... endorse
// or promote ..."); nullopt when none is found. The packaging history
// before it ("This package was debianized by ...") names no licence.
std::optional<std::string> free_text_license(std::string_view text);

// The installed packages of the dpkg database under `root`, in the order of
// its status file; licence fields from "usr/share/doc/<package>/copyright"
// (none when that file is missing).
std::vector<InstalledPackage> dpkg_packages(const std::filesystem::path& root = "/");

// Audits the packages `lister` gives, or only those whose normalised name is
// the normalised form of a name in `only` when it is given and not empty.
// The first listed copy of a package wins. Errors reading a package's name
// skip it; errors reading a kept package's version or licence propagate.
LicenseAudit audit_licenses(
    const std::optional<std::vector<std::string>>& only = std::nullopt,
    const PackageLister& lister = [] { return dpkg_packages(); });

}  // namespace vantorel::provenance
