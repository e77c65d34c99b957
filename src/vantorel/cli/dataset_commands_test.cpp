/*
 * Runs the three dataset commands in-process against small trees in a temporary folder and
 * compares status, standard output and standard error, mostly as whole strings. The `run` helper
 * calls a command with string streams and packs the results into an Outcome, so no process is
 * started. The xacro test passes in fake engines to reach the failure paths before using the
 * built-in one. Since the texts are compared exactly, a change of wording or line order in the
 * commands has to be made here too.
 */
#include "vantorel/cli/dataset_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Two links on a hinge: the smallest robot the catalogue counts.
constexpr const char* kHinged =
    "<robot name='r'><link name='a'/><link name='b'/>"
    "<joint name='j' type='revolute'><parent link='a'/><child link='b'/></joint></robot>";

// What one command run left behind. The two streams are kept apart so that a test can check which
// of them a message went to.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// `main` arrives as a function pointer, and default arguments are not part of a function's type.
// The corpus and xacro commands therefore need their classifier or engine passed through `extra`,
// even when it is the default one.
template <typename Main, typename... Extra>
Outcome run(Main main, std::vector<std::string> argv, const Extra&... extra) {
  std::ostringstream out;
  std::ostringstream err;
  Outcome r;
  r.status = main(argv, out, err, extra...);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Covers a normal summary, three kinds of option error and the help text.
TEST(CatalogCommand, SummaryLinesAndOptionErrors) {
  TempDir tmp;
  tmp.write("ds/src/repo/r.urdf", kHinged);
  tmp.write("ds/src/repo/w.world", "<sdf><world/></sdf>");
  // The roots and --out below are relative, so the working directory has to be the temporary
  // folder. This also makes the default flat dataset path point at nothing, which keeps its files
  // out of the counts.
  const test_support::ScopedCwd cwd(tmp.path());
  // "ds/none" was never created: a root that does not exist adds nothing and does not fail the
  // run.
  const Outcome r = run(catalog_main, {"--roots", "ds/src", "ds/none", "--out", "out/cat"});
  EXPECT_EQ(r.status, 0);
  // The world file counts among the 2 model files and under 'sdf', yet as neither robot nor
  // object, hence robots=1 objects=0. The repository holds no licence file, so both records are
  // 'unknown' and permissive_robots is 0.
  EXPECT_EQ(r.out,
            "[catalog] 2 model files -> 2 unique (0 dups collapsed)\n"
            "[catalog] robots=1 objects=0 permissive_robots=0\n"
            "[catalog] formats={'urdf': 1, 'sdf': 1}\n"
            "[catalog] licenses={'unknown': 2}\n"
            "[catalog] joint mix={'revolute': 1}\n"
            "[catalog] wrote catalog.json / CATALOG.md / catalog_stats.json -> out/cat\n");
  EXPECT_TRUE(fs::exists(tmp.path() / "out" / "cat" / "CATALOG.md"));

  const Outcome missing = run(catalog_main, {"--out", "x"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("the following arguments are required: --roots"), std::string::npos);
  // The parse fails before the catalogue is built, so the folder named by --out must not appear.
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
  // A list option given without a value is an error, not an empty list.
  EXPECT_EQ(run(catalog_main, {"--roots"}).status, 2);
  EXPECT_EQ(run(catalog_main, {"--roots", "a", "--bogus"}).status, 2);

  const Outcome help = run(catalog_main, {"-h"});
  EXPECT_EQ(help.status, 0);
  // Finding the line breaks and the indent shows that the description was printed as laid out, not
  // refilled into a paragraph.
  EXPECT_NE(help.out.find("\nOutputs (under --out):\n  catalog.json "), std::string::npos);
}

// A description the catalogue could not parse is still catalogued (and
// counted by its kind), but the run names it with the parser's error: its
// record has no joints to train on.
TEST(CatalogCommand, NamesTheDescriptionsItCouldNotParse) {
  // The second file is cut off after its first link. It is 33 characters on a single line, so the
  // parser runs out of input at column 33, counted from zero.
  TempDir tmp;
  tmp.write("ds/src/repo/good.urdf", kHinged);
  tmp.write("ds/src/repo/cut.urdf", "<robot name='cut'><link name='a'>");
  const test_support::ScopedCwd cwd(tmp.path());
  const Outcome r = run(catalog_main, {"--roots", "ds/src", "--out", "out/cat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[catalog] robots=2 "), std::string::npos) << r.out;
  // Comparing all of `err` also proves that good.urdf is not mentioned.
  EXPECT_EQ(r.err, "[catalog] not parsed: ds/src/repo/cut.urdf: xml parse error: no element found: line 1, column 33\n");
}

// Covers the two ends of the corpus command: a catalogue that is absent, and one that exists but
// has no records.
TEST(BuildCatalogCommand, MissingCatalogueAndSummary) {
  TempDir tmp;
  const Outcome missing = run(build_catalog_main, {"--catalog", (tmp.path() / "none.json").string()},
                          dataset::default_classify_robot());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "[build_catalog] catalog not found: " + (tmp.path() / "none.json").string() +
                             "\n[build_catalog] build it first: vantorel-catalog ...\n");

  // An empty JSON array is a valid catalogue. The run succeeds, with zero counts and the empty
  // counters printed as {}.
  const fs::path cat = tmp.write("c.json", "[]");
  const std::string out = (tmp.path() / "corpus").string();
  const Outcome ok = run(build_catalog_main, {"--catalog", cat.string(), "--out", out, "--permissive-only"},
                     dataset::default_classify_robot());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "[build_catalog] 0 robots / 0 joints -> " + out +
                        "\n  skipped: 0 duplicate(s), 0 not permissive, 0 needing xacro expansion, 0 without a joint "
                        "to keep\n  formats: {}\n  classes: {}\n  limits/effort/velocity present: 0/0/0\n");
}

TEST(ExpandXacroCommand, NotInstalledAndReport) {
  TempDir tmp;
  // `process_file` can stay empty because the run is expected to stop once `available` answers
  // false.
  const dataset::XacroEngine missing{.available = [] { return false; }, .process_file = {}};
  const Outcome none = run(expand_xacro_main, {"--roots", tmp.path().string()}, missing);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(none.err.starts_with("[expand-xacro] 'xacro' not installed ("));

  // An engine that is present but fails on the file it is given. The error's type and message come
  // back in two forms: 'error:XacroException' as the counter key and "XacroException: no" beside
  // the file name.
  const dataset::XacroEngine failing{.available = [] { return true; },
                                     .process_file = [](const fs::path&, const std::string&,
                                                       const dataset::PackageMap&) -> std::string {
                                       throw dataset::XacroError("XacroException", "no");
                                     }};
  tmp.write("r/repo/a.xacro", "x");
  // Skipped as a fragment because of its name, so it adds no second error below.
  tmp.write("r/repo/b_macro.xacro", "x");
  const std::string out = (tmp.path() / "flat").string();
  const Outcome ran = run(expand_xacro_main, {"--roots", (tmp.path() / "r").string(), "--out", out}, failing);
  // Nothing expanded is a failed batch, said on standard error.
  EXPECT_EQ(ran.status, 1);
  // Each failed file is named with its error, not only counted by type.
  EXPECT_EQ(ran.err, "[expand-xacro] failed: " + (tmp.path() / "r/repo/a.xacro").generic_string() +
                         ": XacroException: no\n"
                         "[expand-xacro] nothing expanded: 1 candidate(s), 1 error(s), 0 without joints\n");
  // The summary is still printed in full on `out` when the batch fails; only the status and `err`
  // mark the failure.
  EXPECT_EQ(ran.out,
            "[expand-xacro] candidates=1 (fragments skipped=1)\n"
            "[expand-xacro] EXPANDED OK = 0  no_joints=0  errors=1\n"
            "[expand-xacro] top error reasons: {'error:XacroException': 1}\n"
            "[expand-xacro] flat URDF -> " +
                out + "\n");

  // The built-in engine expands for real: a macro of one package used by a
  // robot of another, found through the roots' package path.
  tmp.write("d/lib/package.xml", "<package><name>lib</name></package>");
  // The file defines a macro and no robot of its own. It has to be skipped as a fragment, or the
  // run below would not report exactly one expansion with no_joints=0.
  tmp.write("d/lib/urdf/link_macros.xacro",
            "<robot xmlns:xacro='http://www.ros.org/wiki/xacro'>"
            "<xacro:macro name='link' params='n'><link name='${n}'/></xacro:macro></robot>");
  // The include goes through $(find lib), which is resolved by the name in lib/package.xml. The
  // fixed joint matters as well, since a result without a joint does not count as expanded.
  tmp.write("d/arm/robot.urdf.xacro",
            "<robot name='arm' xmlns:xacro='http://www.ros.org/wiki/xacro'>"
            "<xacro:include filename='$(find lib)/urdf/link_macros.xacro'/>"
            "<xacro:link n='a'/><xacro:link n='b'/>"
            "<joint name='j' type='fixed'><parent link='a'/><child link='b'/></joint></robot>");
  const std::string flat = (tmp.path() / "flat2").string();
  const Outcome real = run(expand_xacro_main, {"--roots", (tmp.path() / "d").string(), "--out", flat},
                           dataset::default_xacro_engine());
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_NE(real.out.find("EXPANDED OK = 1  no_joints=0  errors=0"), std::string::npos) << real.out;
  // The output sits under the repository's folder name, with ".xacro" dropped from the file name.
  // The include, the macro calls and the xacro namespace are gone, and the text ends without a
  // newline.
  EXPECT_EQ(util::read_text_file(fs::path(flat) / "arm" / "robot.urdf"),
            "<?xml version=\"1.0\" ?>\n<robot name=\"arm\">\n  <link name=\"a\" />\n  <link name=\"b\" />\n"
            "  <joint name=\"j\" type=\"fixed\">\n    <parent link=\"a\" />\n    <child link=\"b\" />\n  </joint>\n"
            "</robot>");
}

}  // namespace
}  // namespace vantorel::cli
