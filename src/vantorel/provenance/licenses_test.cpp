// Licence identification and classification, and the dependency audit over
// a package listing (fake ones for the rules, the system's for the libraries
// the library links).

#include "vantorel/provenance/licenses.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "test_support/test_support.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/provenance/audit.h"

namespace vantorel::provenance {
namespace {

// Each row isolates one rule of license_text, and the order of names in the expected string is
// part of the check. The form feed row has 90 characters and no newline, so it reaches the
// first-line branch by length alone, and there the line must end at "\f" as in Python's
// splitlines.
TEST(LicenseText, SourcesInOrderWithoutRepeats) {
  // One character over the limit of 60, so it pairs with the 60-character row to pin both sides of
  // the boundary.
  const std::string long_line(61, 'x');
  struct Case {
    const char* label;
    LicenseFields fields;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing", {}, "UNKNOWN"},
      {"free text UNKNOWN", {.license = "UNKNOWN"}, "UNKNOWN"},
      {"blanks trimmed", {.license = "  MIT  "}, "MIT"},
      {"all three",
       {.expression = "Apache-2.0 OR MIT", .classifiers = {"License :: OSI Approved :: MIT License"}, .license = "MIT"},
       "Apache-2.0 OR MIT | MIT License | MIT"},
      {"two classifiers",
       {.classifiers = {"License :: OSI Approved :: MIT License",
                        "License :: OSI Approved :: Apache Software License"}},
       "MIT License | Apache Software License"},
      {"bare OSI classifier",
       {.classifiers = {"License :: OSI Approved", "Operating System :: OS Independent"}, .license = "BSD"},
       "BSD"},
      {"repeat dropped",
       {.classifiers = {"License :: OSI Approved :: BSD License"}, .license = "BSD License"},
       "BSD License"},
      {"expression repeat", {.expression = "MIT", .license = "MIT"}, "MIT"},
      {"long text, first line",
       {.license = "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1\n"},
       "GNU LESSER GENERAL PUBLIC LICENSE"},
      {"long text ignored after classifier",
       {.classifiers = {"License :: OSI Approved :: BSD License"}, .license = "Copyright\nGPL follows"},
       "BSD License"},
      {"60 characters whole", {.license = std::string(60, 'y')}, std::string(60, 'y')},
      {"61 characters cut", {.license = long_line}, std::string(60, 'x')},
      {"expression beats long line", {.expression = "MIT", .license = long_line}, "MIT"},
      {"first line ends at a form feed",
       {.license = std::string("Zlib-ish\fsecond line") + std::string(70, 'z')},
       "Zlib-ish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(license_text(c.fields), c.expected);
  }
}

// Matching is by substring, which explains the less obvious rows. The HPND title is permissive
// because "Disclaimer" contains "isc", and the Academic Free License is noncommercial because of
// the keyword "academic". "Mozilla Public License 2.0 (MPL 2.0)" has no "mpl-" and is caught by
// "mozilla public" instead. A change to a keyword table can shift such rows without touching the
// licence it was meant for.
TEST(ClassifyLicense, KeywordTables) {
  const std::pair<const char*, const char*> cases[] = {
      {"MIT", "permissive"},
      {"mit", "permissive"},
      {"BSD License", "permissive"},
      {"0BSD", "permissive"},
      {"Apache Software License", "permissive"},
      {"ISC License (ISCL)", "permissive"},
      {"zlib/libpng License", "permissive"},
      {"The Unlicense (Unlicense)", "permissive"},
      {"GPL-3.0-or-later", "copyleft"},
      {"LGPL-2.1-or-later", "copyleft"},
      {"MPL-2.0", "copyleft"},
      {"Mozilla Public License 2.0 (MPL 2.0)", "copyleft"},
      {"EPL-2.0", "copyleft"},
      {"CDDL-1.0", "copyleft"},
      {"EUPL-1.2", "copyleft"},
      {"CC-BY-NC-SA-4.0", "noncommercial"},
      {"Apache-2.0 | GPL-2.0-or-later", "copyleft"},
      {"GPL-3.0-only | CC-BY-NC-4.0", "noncommercial"},
      {"UNKNOWN", "review"},
      {"", "review"},
      {"Public Domain", "review"},
      {"Other/Proprietary License", "review"},
      {"Historical Permission Notice and Disclaimer (HPND)", "permissive"},
      {"Academic Free License (AFL)", "noncommercial"},
  };
  for (const auto& [text, cls] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(classify_license(text), cls);
  }
}

// A separator at either end is kept as a single "-" and not trimmed, so "Foo_" and "foo" remain
// different packages.
TEST(NormalizeName, RunsOfSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"scikit_learn", "scikit-learn"},
      {"Fast_Simplification", "fast-simplification"},
      {"Foo.Bar", "foo-bar"},
      {"a--b__c..d", "a-b-c-d"},
      {"Foo_", "foo-"},
      {".foo", "-foo"},
      {"cadquery-ocp", "cadquery-ocp"},
      {"libqhull-r8.0", "libqhull-r8-0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

// Wraps plain values in the callbacks the audit expects. The lambdas capture by value, so the
// returned package stays usable after the arguments are gone.
InstalledPackage package(std::optional<std::string> name, std::optional<std::string> version, LicenseFields fields) {
  return InstalledPackage{.name = [name] { return name; },
                          .version = [version] { return version; },
                          .license_fields = [fields] { return fields; }};
}

// One listing of eight packages covers every way a package is kept or dropped. The later
// "zeta-lib", the empty name and the throwing name fall out, which leaves five records in listing
// order.
TEST(AuditLicenses, FiltersDeduplicatesClearsAndOrders) {
  int licence_reads = 0;
  const PackageLister lister = [&] {
    std::vector<InstalledPackage> out = {
        package("Zeta_Lib", "1.0", {.expression = "GPL-2.0"}),
        package("numpy", std::nullopt, {.license = "BSD"}),
        package("zeta-lib", "9.9", {.expression = "MIT"}),  // a later copy: ignored
        package("", "1", {}),
        package("usd_core", "24", {.expression = "LicenseRef-TOST CC-BY-NC"}),
        package("Alpha", "2", {.license = "Public Domain"}),
    };
    // The empty `version` and `license_fields` would throw std::bad_function_call if called, and
    // such errors propagate. The test therefore also shows that a package whose name cannot be
    // read is dropped before its other fields are touched.
    out.push_back(InstalledPackage{.name = []() -> std::optional<std::string> { throw std::runtime_error("bad"); },
                                   .version = {},
                                   .license_fields = {}});
    out.push_back(InstalledPackage{.name = [] { return std::optional<std::string>("skipped"); },
                                   .version = [] { return std::optional<std::string>("1"); },
                                   .license_fields =
                                       [&licence_reads] {
                                         // Counts reads of the licence fields, so that the
                                         // filtered audit below can prove it never asked for them.
                                         ++licence_reads;
                                         return LicenseFields{};
                                       }});
    return out;
  };
  const auto all = audit_licenses(std::nullopt, lister);
  ASSERT_EQ(all.dependencies.size(), 5u);
  EXPECT_EQ(all.dependencies[0].name, "Zeta_Lib");
  EXPECT_EQ(all.dependencies[0].classification, "copyleft");
  EXPECT_EQ(all.dependencies[1].version, "?");
  // "usd_core" is noncommercial, but its normalised name has a known_ok row. The note keeps it out
  // of flagged(), so "Zeta_Lib" is the only flagged record.
  EXPECT_EQ(all.dependencies[2].note, known_ok()[1].second);
  EXPECT_FALSE(all.clean());
  const Json doc = all.to_dict();
  EXPECT_EQ(doc["schema"], "vantorel.license-audit/1");
  std::vector<std::string> keys;
  // The comparison is on key order too, so the document's keys must keep the order in which they
  // are written.
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "generated_utc", "vantorel_version", "clean", "counts", "flagged",
                                            "dependencies"}));
  // The classes stand in the order they first occur in the listing. The two under "review" are
  // "Alpha", whose "Public Domain" matches no keyword, and "skipped", which has no licence fields
  // and becomes "UNKNOWN".
  EXPECT_EQ(doc["counts"].dump(), R"({"copyleft":1,"permissive":1,"noncommercial":1,"review":2})");
  ASSERT_EQ(doc["flagged"].size(), 1u);
  EXPECT_EQ(doc["flagged"][0]["name"], "Zeta_Lib");
  std::vector<std::string> sorted;
  for (const auto& d : doc["dependencies"]) sorted.push_back(d["name"]);
  // Sorting by raw bytes would put "Zeta_Lib" before "numpy", so this order holds only when names
  // are compared in lower case.
  EXPECT_EQ(sorted, (std::vector<std::string>{"Alpha", "numpy", "skipped", "usd_core", "Zeta_Lib"}));
  EXPECT_TRUE(doc["dependencies"][3].contains("note"));
  EXPECT_FALSE(doc["dependencies"][0].contains("note"));

  // The unfiltered audit has already read the licence of "skipped", so the counter must start
  // again from zero.
  licence_reads = 0;
  // The filter goes through the same normalisation as the listing: "ZETA.lib" becomes "zeta-lib"
  // and finds "Zeta_Lib". "absent" matches nothing and is dropped without an error.
  const auto some = audit_licenses(std::vector<std::string>{"ZETA.lib", "NumPy", "absent"}, lister);
  ASSERT_EQ(some.dependencies.size(), 2u);
  EXPECT_EQ(some.dependencies[0].name, "Zeta_Lib");
  EXPECT_EQ(licence_reads, 0);  // licences are read only for kept packages

  const auto none = audit_licenses(std::vector<std::string>{"absent"}, lister);
  EXPECT_TRUE(none.clean());
  EXPECT_EQ(none.to_dict()["counts"].dump(), "{}");
}

TEST(DebianCopyright, MachineReadableAndFreeText) {
  const auto dep5 = debian_license_fields(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: x\n\n"
      "Files: debian/*\nLicense: GPL-2+\n\nFiles: *\nCopyright: someone\nLicense: BSD-3-clause\n with text\n");
  EXPECT_EQ(dep5.expression, "BSD-3-Clause");
  EXPECT_EQ(license_text(dep5), "BSD-3-Clause");
  const auto header_only = debian_license_fields("Format: x\nLicense: MIT\n\nFiles: src/*\nLicense: Zlib\n");
  EXPECT_EQ(header_only.expression, "MIT");
  // A paragraph whose "Files:" is empty is no "Files: *" paragraph.
  const auto empty_files = debian_license_fields("Format: x\nLicense: Zlib\n\nFiles:\nLicense: GPL-2\n");
  EXPECT_EQ(empty_files.expression, "Zlib");
  const auto old = debian_license_fields("This package was debianized by someone.\n\nCopyright: GPL code here\n");
  EXPECT_EQ(license_text(old), "This package was debianized by someone.");
}

// Older copyright files are prose: the licence is read from the licence
// section, never from the packaging history before it.
TEST(DebianCopyright, FreeTextNamesItsLicence) {
  // Shared lead-in with no licence section of its own. Its first line is shorter than 60
  // characters, so it appears whole as the result of the "nothing recognised" row.
  const std::string history = "This package was debianized by A <a@b> on\nSun, 14 Oct 2007.\n\nCopyright:\n\n  (C) X\n\n";
  struct Case {
    std::string what, text, license, classification;
  };
  const std::vector<Case> cases = {
      {"libzip's BSD text", history + "License:\n\n    Redistribution and use in source and binary forms, with or\n"
                                       "    3. The names of the authors may not be used to endorse or promote products\n",
       "BSD-3-Clause", "permissive"},
      {"two-clause BSD", history + "License: Redistribution and use in source and binary forms, with or without\n",
       "BSD-2-Clause", "permissive"},
      {"a common-licenses path", history + "License:\n  see /usr/share/common-licenses/GPL-2.\n", "GPL-2.0",
       "copyleft"},
      {"the MIT text", history + "License:\n Permission is hereby granted, free of charge, to any person\n", "MIT",
       "permissive"},
      {"a licence only in the prose before", "Packaged under the GNU General Public License.\n\nLicense:\n  Zlib: "
                                             "This software is provided 'as-is', without any express\n",
       "Zlib", "permissive"},
      {"nothing recognised", history + "License:\n  ask the authors\n", "This package was debianized by A <a@b> on",
       "review"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string license = license_text(debian_license_fields(c.text));
    EXPECT_EQ(license, c.license);
    EXPECT_EQ(classify_license(license), c.classification);
  }
}

TEST(DebianCopyright, ShortNamesReadAsSpdxIdentifiers) {
  struct Case {
    const char* debian;
    const char* spdx;
    const char* classification;
  };
  // Names are replaced as whole words: "BSD-3-clause-Cambridge" keeps its spelling although it
  // begins with a known name, while "(GPL-3)" is still recognised between brackets. "GPL-x" has no
  // version to rewrite and stays as it is, yet the "gpl" keyword makes it copyleft.
  const Case cases[] = {
      {"Expat", "MIT", "permissive"},
      {"expat", "MIT", "permissive"},
      {"Expat with embedded exception", "MIT with embedded exception", "permissive"},
      {"BSD-3-clause", "BSD-3-Clause", "permissive"},
      {"BSD-3-clause-Cambridge with BINARY LIBRARY-LIKE PACKAGES exception",
       "BSD-3-clause-Cambridge with BINARY LIBRARY-LIKE PACKAGES exception", "permissive"},
      {"Apache-2.0", "Apache-2.0", "permissive"},
      {"MPL-2", "MPL-2.0", "copyleft"},
      {"LGPL-2.1+", "LGPL-2.1-or-later", "copyleft"},
      {"LGPL-2.1 with OpenCASCADE exception", "LGPL-2.1-only with OpenCASCADE exception", "copyleft"},
      {"GPL-2+ or Artistic", "GPL-2.0-or-later or Artistic", "copyleft"},
      {"BSD-3-clause and Expat, (GPL-3)", "BSD-3-Clause and MIT, (GPL-3.0-only)", "copyleft"},
      {"Qhull", "Qhull", "review"},
      {"GPL-x", "GPL-x", "copyleft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debian);
    EXPECT_EQ(spdx_from_debian(c.debian), c.spdx);
    const auto fields = debian_license_fields(std::string("Format: x\n\nFiles: *\nLicense: ") + c.debian + "\n");
    EXPECT_EQ(license_text(fields), c.spdx);
    EXPECT_EQ(classify_license(license_text(fields)), c.classification);
  }
}

// The shared libraries `binary` needs, resolved by ldd.
std::set<std::string> linked_libraries(const std::filesystem::path& binary) {
  std::set<std::string> out;
  const std::string command = "ldd '" + binary.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  // A failed start gives an empty set, the same as a binary with no resolved libraries.
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string line(buffer);
    // Only lines resolved to an absolute path are kept, which skips "not found" entries and those
    // without an arrow. For "libz.so.1 => /lib/libz.so.1 (0x7f00)" the path starts at arrow + 3,
    // the slash, and ends before the space that precedes the load address.
    const std::size_t arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    const std::string path = line.substr(arrow + 3, line.find(' ', arrow + 3) - (arrow + 3));
    std::error_code ec;
    // Resolving symbolic links gives one spelling per file, so a library reached through a soname
    // link compares equal to the file its package installs.
    const auto real = std::filesystem::canonical(path, ec);
    if (!ec) out.insert(real.string());
  }
  ::pclose(pipe);
  return out;
}

// The shared libraries this process has mapped (the test binary links the
// library, so these are what the library runs on).
std::set<std::string> mapped_libraries() {
  std::set<std::string> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // The columns before the path contain no slash, so the first one starts the path. Anonymous
    // regions and entries such as "[heap]" have none and are skipped. A library is mapped in
    // several segments, and the set folds them into one entry.
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
      out.insert(std::filesystem::canonical(line.substr(slash)).string());
    }
  }
  return out;
}

// The shared libraries the reader worker loads, itself and through the
// importer's and the CAD kernel's modules it opens beside itself (Assimp and
// the CAD kernel run there, never in the library's own process), and those
// of the HTTP server's module, which the library opens beside itself when
// it first serves.
std::set<std::string> worker_libraries() {
  const std::filesystem::path beside = mesh::reader_worker_path().parent_path();
  // ldd reports only link-time dependencies, so modules opened at run time do not show up under
  // the worker and are scanned one by one below.
  std::set<std::string> out = linked_libraries(mesh::reader_worker_path());
  for (const char* module : {"libvantorel_mesh_reader.so", "libvantorel_cad_reader.so", "libvantorel_http_server.so"}) {
    // Without this check a missing module would merely add nothing, and the failure would surface
    // later as a package with no loaded library.
    EXPECT_TRUE(std::filesystem::exists(beside / module)) << beside / module;
    out.merge(linked_libraries(beside / module));
  }
  return out;
}

// The files dpkg lists for an installed package.
std::vector<std::string> package_files(const std::string& package) {
  // dpkg puts the architecture in the list's file name for some packages and omits it for others,
  // so each spelling is tried and the first that opens wins. A package with no list gives an empty
  // vector, which the caller reports as not loaded.
  for (const std::string suffix : {":amd64.list", ".list", ":arm64.list"}) {
    std::ifstream list("/var/lib/dpkg/info/" + package + suffix);
    if (!list) continue;
    std::vector<std::string> files;
    for (std::string line; std::getline(list, line);) files.push_back(line);
    return files;
  }
  return {};
}

TEST(DebianAudit, RuntimePackagesAreTheLoadedLibrariesAndClean) {
  if (!std::filesystem::exists("/var/lib/dpkg/status")) GTEST_SKIP() << "no package database";
  // Both sources are needed because the reader worker is a separate process, and its libraries
  // never appear in this process's map.
  auto mapped = mapped_libraries();
  mapped.merge(worker_libraries());
  for (const auto& package : runtime_deps()) {
    if (package.ends_with("-dev")) continue;  // header-only, compiled in
    const auto files = package_files(package);
    // One match is enough, since a package's list also names directories and documentation that
    // are never mapped. Paths that cannot be resolved are passed over.
    const bool loaded = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      std::error_code ec;
      const auto real = std::filesystem::canonical(f, ec);
      return !ec && mapped.contains(real.string());
    });
    EXPECT_TRUE(loaded) << package << " is listed but none of its libraries is loaded";
  }
  // Copyleft libraries are used only as their licences permit (dynamic
  // linking, unmodified headers) and are cleared with a note saying so.
  const auto audit = audit_licenses(runtime_deps());
  // Reports each offending package with its licence, where a check of clean() would only say that
  // there is one.
  for (const auto& d : audit.flagged()) ADD_FAILURE() << d.name << ": " << d.license << " is flagged";
  for (const auto& d : audit.dependencies) {
    if (d.classification == "copyleft") {
      EXPECT_FALSE(d.note.empty()) << d.name;
    }
    // A licence that fell to "review" would not be flagged, so the loop over flagged() could not
    // notice it; this package's class is therefore checked directly.
    if (normalize(d.name) == "libpugixml1v5") {
      EXPECT_EQ(d.classification, "permissive") << d.license;
    }
  }
}

TEST(DebianAudit, LinkedLibrariesAreFound) {
  if (!std::filesystem::exists("/var/lib/dpkg/status")) GTEST_SKIP() << "no package database";
  const auto audit = audit_licenses(runtime_deps());
  std::vector<std::string> found;
  for (const auto& d : audit.dependencies) {
    found.push_back(normalize(d.name));
    EXPECT_NE(d.version, "?") << d.name;
  }
  // audit_licenses silently drops names that match no installed package, so the reverse check is
  // what reveals an entry of runtime_deps() that is absent from the database.
  for (const auto& want : runtime_deps()) {
    EXPECT_NE(std::find(found.begin(), found.end(), normalize(want)), found.end()) << want;
  }
}

}  // namespace
}  // namespace vantorel::provenance
