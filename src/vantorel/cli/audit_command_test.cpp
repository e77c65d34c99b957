// The audit command over a fake package list: the heading with its counts,
// the padded rows in name order, the verdict with the flagged packages in
// listing order, the scope, and the report file read by Python's json.
#include "vantorel/cli/audit_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/cli/parser.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

using test_support::TempDir;

// The three fields are callables, and each lambda captures its string by value because the
// parameters are gone by the time the audit asks for them.
provenance::InstalledPackage package(std::string name, std::string version, std::string license) {
  return {[name] { return std::optional(name); }, [version] { return std::optional(version); },
          [license] { return provenance::LicenseFields{license}; }};
}

// Goes through the real parser, so the field names the command reads are tested along with it. If
// the parser returns an exit instead of a record, std::get throws and the test fails.
std::pair<int, std::string> run_audit_on(std::vector<std::string> argv, const provenance::PackageLister& lister) {
  ParseOutcome parsed = parse_command_line(build_parser(), argv);
  Args args = std::get<Args>(parsed);
  std::ostringstream out;
  const int status = run_audit(args, lister, out);
  return {status, out.str()};
}

TEST(AuditCommand, TableVerdictAndScope) {
  // Seven packages go in but the counts add up to six: zlib1g is outside the runtime scope and
  // gets no row. The list is deliberately not in name order, to tell the sorted table from the
  // verdict, where libssl3 stays ahead of libassimp5.
  const auto lister = [] {
    return std::vector<provenance::InstalledPackage>{
        package("zlib1g", "1:1.2.13", "Zlib"),
        package("libtbb12", "2021.8.0-2", "Apache-2.0"),
        package("libssl3", "3.0.15", "GPL-2.0-or-later"),
        package("libpcre2-8-0", "10.42-1", "BSD-3-Clause"),
        package("libocct-foundation-7.6", "7.6.3", "LGPL-2.1"),
        package("libassimp5", "5.2.5", "CC-BY-NC-4.0"),
        package("libnanoflann-dev", "", "Nice Terms"),
    };
  };
  const auto [status, out] = run_audit_on({"audit"}, lister);
  EXPECT_EQ(status, 1);
  // Three rows carry "!!" but two packages are flagged, since libocct-foundation-7.6 is cleared by
  // a known_ok entry whose text becomes its note. That entry is taken by index, so reordering the
  // known_ok list breaks this expectation. The empty version of libnanoflann-dev prints as "?",
  // and its "review" class does not count as flagged.
  EXPECT_EQ(out,
            "License audit ({'permissive': 2, 'copyleft': 2, 'noncommercial': 1, 'review': 1}):\n"
            "  !! libassimp5               5.2.5        noncommercial CC-BY-NC-4.0\n"
            "  ?? libnanoflann-dev         ?            review        Nice Terms\n"
            "  !! libocct-foundation-7.6   7.6.3        copyleft      LGPL-2.1  (" +
                provenance::known_ok()[2].second + ")\n"
            "  ok libpcre2-8-0             10.42-1      permissive    BSD-3-Clause\n"
            "  !! libssl3                  3.0.15       copyleft      GPL-2.0-or-later\n"
            "  ok libtbb12                 2021.8.0-2   permissive    Apache-2.0\n"
            "\n[FAIL] 2 flagged dependency(ies) need review:\n"
            "    - libssl3 3.0.15: GPL-2.0-or-later (copyleft)\n"
            "    - libassimp5 5.2.5: CC-BY-NC-4.0 (noncommercial)\n");

  // Every package, a long name pushing its row; an empty scope is clean.
  const auto all = [] {
    // The two names differ only in case and separators, so they count as one package and the first
    // listed wins: the GPL-3.0 entry adds neither a row nor a failure. At 31 characters the name
    // exceeds its 24-character column and is printed whole.
    return std::vector<provenance::InstalledPackage>{package("a-very-long-package-name-indeed", "1", "MIT"),
                                                     package("A_Very.Long--package_name_indeed", "2", "GPL-3.0")};
  };
  EXPECT_EQ(run_audit_on({"audit", "--all-deps"}, all),
            (std::pair<int, std::string>{0, "License audit ({'permissive': 1}):\n"
                                             "  ok a-very-long-package-name-indeed 1            permissive    MIT\n"
                                             "\n[OK] No unmitigated copyleft / non-commercial dependencies.\n"}));
  // Without --all-deps neither name is in scope, which leaves empty counts and status 0.
  EXPECT_EQ(run_audit_on({"audit"}, all),
            (std::pair<int, std::string>{0, "License audit ({}):\n\n[OK] No unmitigated copyleft / non-commercial dependencies.\n"}));
}

TEST(AuditCommand, WritesTheReportFirst) {
  const TempDir tmp;
  const auto lister = [] { return std::vector<provenance::InstalledPackage>{package("libssl3", "3", "GPL-2.0")}; };
  // Neither out nor sbom exists in the fresh directory, so the command has to create both levels.
  const std::string path = (tmp.path() / "out/sbom/audit.json").string();
  const auto [status, out] = run_audit_on({"audit", "--json", path}, lister);
  // Writing the report does not change the verdict: the flagged package still gives 1.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Wrote " + path + "\n");
  EXPECT_EQ(test_support::python_json_problem(path), "");
  const Json report = util::json_loads(util::read_text_file(path));
  EXPECT_EQ(report["schema"], "vantorel.license-audit/1");
  EXPECT_EQ(report["clean"], false);
  EXPECT_EQ(report["flagged"].size(), 1u);
  // An empty --json value behaves as if the option were absent, so no "Wrote" line appears.
  EXPECT_EQ(run_audit_on({"audit", "--json", ""}, lister).second.find("Wrote"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::cli
