/*
 * Builds small checkouts in temporary folders and checks the scanned map, the one-time
 * installation and the fallback to the ament index. The scan test compares the whole map, so a
 * surplus package fails it just as a missing one does. The installation test feeds one object an
 * unavailable engine and then two checkouts, so the order of its steps matters.
 */
#include "vantorel/retrieval/corpus_packages.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/retrieval/fixtures_test.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

TEST(CorpusPackages, ScanTrimsNamesFirstWinsAndPassesOverBadFiles) {
  test_support::TempDir tmp;
  tmp.write("datasets/a_src/rover/package.xml", "<package><name>\n   rover_description \n</name></package>");
  // Same name as the package above; "rover" sorts before "rover_copy", so the expected folder is
  // a_src/rover.
  tmp.write("datasets/a_src/rover_copy/package.xml", "<package><name>rover_description</name></package>");
  tmp.write("datasets/b_src/arm/package.xml", "<package format=\"3\"><name>arm</name><name>second</name></package>");
  // The unclosed <name> makes the parser throw, and the scan goes on with the next file.
  tmp.write("datasets/b_src/broken/package.xml", "<package><name>broken</package>");
  tmp.write("datasets/b_src/nameless/package.xml", "<package><version>1</version><name/></package>");
  tmp.write("datasets/b_src/nested/deep/er/package.xml", "<package><name>deep</name></package>");
  // Well-formed and named, but the scan wants the exact file name package.xml.
  tmp.write("datasets/b_src/not_a_package.xml", "<package><name>ignored</name></package>");
  // A dataset root that is a link into a shared store is followed.
  tmp.write("store/shared_repo/package.xml", "<package><name>shared</name></package>");
  // The expected folder runs through datasets/linked, not through the link's target in store/.
  fs::create_directory_symlink(tmp.path() / "store", tmp.path() / "datasets" / "linked");
  const dataset::PackageMap packages = scan_corpus_packages(tmp.path());
  const fs::path d = tmp.path() / "datasets";
  EXPECT_EQ(packages, (dataset::PackageMap{{"rover_description", d / "a_src/rover"},
                                           {"arm", d / "b_src/arm"},
                                           {"deep", d / "b_src/nested/deep/er"},
                                           {"shared", d / "linked/shared_repo"}}));
  EXPECT_TRUE(scan_corpus_packages(tmp.path() / "nowhere").empty());
}

TEST(CorpusPackages, InstalledOnceWhileTheEngineIsThere) {
  test_support::TempDir tmp;
  tmp.write("one/datasets/r/p/package.xml", "<package><name>first</name></package>");
  tmp.write("two/datasets/r/p/package.xml", "<package><name>second</name></package>");
  // The empty marker file is enough to register the package: share/installed_pkg itself is not
  // created, yet `find` returns that path.
  tmp.write("ament/share/ament_index/resource_index/packages/installed_pkg", "");
  test_support::ScopedEnv ament("AMENT_PREFIX_PATH", (tmp.path() / "ament").string());
  CorpusPackages packages;
  packages.install(tmp.path() / "one", dataset::XacroEngine{.available = [] { return false; }, .process_file = {}});
  EXPECT_FALSE(packages.installed());  // no engine: a later call tries again
  const auto engine = testing::find_only_engine(std::make_shared<testing::FindLog>());
  packages.install(tmp.path() / "one", engine);
  packages.install(tmp.path() / "two", engine);  // the first checkout's map stays
  EXPECT_TRUE(packages.installed());
  EXPECT_EQ(packages.packages(), (dataset::PackageMap{{"first", tmp.path() / "one/datasets/r/p"}}));
  EXPECT_EQ(packages.find("first"), tmp.path() / "one/datasets/r/p");
  // The second checkout was not scanned, and the ament index has no marker of this name either.
  EXPECT_EQ(packages.find("second"), std::nullopt);
  // Names outside the corpus resolve as the installed packages do.
  EXPECT_EQ(packages.find("installed_pkg"), tmp.path() / "ament/share/installed_pkg");

  // Without datasets/ the map installs empty and every name falls through.
  CorpusPackages bare;
  // The ament folder serves as a checkout here because it has no datasets/ below it.
  bare.install(tmp.path() / "ament", engine);
  EXPECT_TRUE(bare.installed());
  EXPECT_TRUE(bare.packages().empty());
  EXPECT_EQ(bare.find("installed_pkg"), tmp.path() / "ament/share/installed_pkg");
}

}  // namespace
}  // namespace vantorel::retrieval
