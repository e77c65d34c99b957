#include "vantorel/util/package_data.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "test_support/test_support.h"
#include "vantorel/util/lru_cache.h"

namespace vantorel::util {
namespace {

using test_support::ScopedEnv;

TEST(PackageData, FoundBesideTheLoadedLibraryWhateverTheWorkingDirectory) {
  ScopedEnv env("VANTOREL_DATA_DIR", std::nullopt);
  test_support::TempDir elsewhere;
  test_support::ScopedCwd cwd(elsewhere.path());
  const auto catalog = package_data_path("library/catalog.json");
  EXPECT_TRUE(catalog.is_absolute());
  EXPECT_EQ(catalog.parent_path().parent_path().filename(), kPackageDataFolder);
  EXPECT_TRUE(std::filesystem::is_regular_file(catalog)) << catalog;
}

TEST(PackageData, EnvironmentOverridesAndEmptyCountsAsUnset) {
  {
    ScopedEnv env("VANTOREL_DATA_DIR", "/opt/data");
    EXPECT_EQ(package_data_path("library/materials.json"), "/opt/data/library/materials.json");
  }
  ScopedEnv env("VANTOREL_DATA_DIR", "");
  EXPECT_EQ(package_data_dir().filename(), kPackageDataFolder);
}

TEST(PackageData, ReadFileBytesNamesWhatFailed) {
  test_support::TempDir dir;
  EXPECT_EQ(read_file_bytes(dir.write("a.bin", std::string("x\0y", 3))), std::string("x\0y", 3));
  for (const auto& path : {dir.path() / "missing", dir.path()}) {
    try {
      read_file_bytes(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
    }
  }
}

TEST(LruCache, KeepsTheMostRecentlyUsedAndOnlySuccesses) {
  LruCache<int, std::string> cache(2);
  cache.put(1, "one");
  cache.put(2, "two");
  EXPECT_EQ(cache.get(1), "one");  // 2 is now the oldest
  cache.put(3, "three");
  EXPECT_FALSE(cache.get(2));
  EXPECT_EQ(cache.get(1), "one");
  EXPECT_THROW(cache.get_or_load(4, []() -> std::string { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_FALSE(cache.get(4));
  EXPECT_EQ(cache.get_or_load(4, [] { return std::string("four"); }), "four");
  EXPECT_EQ(cache.get_or_load(4, [] { return std::string("other"); }), "four");
}

}  // namespace
}  // namespace vantorel::util
