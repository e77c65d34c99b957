#include "vantorel/util/package_data.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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

// A folder that is not there (a typo) is said; one that is there, even
// empty, and the folder beside the library are not.
TEST(PackageData, AnOverrideThatNamesNoFolderIsSaid) {
  test_support::TempDir dir;
  const std::string file = dir.write("data.txt", "x").string();
  const std::string missing = (dir.path() / "vantorel_dat").string();
  const struct {
    std::optional<std::string> value;
    std::optional<std::string> said;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {dir.path().string(), std::nullopt},
      {missing, "warning: VANTOREL_DATA_DIR names no folder (" + missing +
                    "): the package data tables (priors, catalogues, materials) are not read"},
      {file, "warning: VANTOREL_DATA_DIR names no folder (" + file +
                 "): the package data tables (priors, catalogues, materials) are not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("VANTOREL_DATA_DIR", c.value);
    EXPECT_EQ(data_dir_warning(), c.said);
  }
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

// The loader is asked only for a file named whole, and says why it gave no
// entry: the module's own folder unknown, the file missing or not a
// library, or the entry not in it.
TEST(PackageData, ModuleEntriesOpenOnlyByWholePathAndSayWhyNot) {
  // A symbol of glibc's alone, which no program or sanitizer defines again:
  // found in the process, it names the C library's own file.
  void* const in_libc = ::dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
  ASSERT_NE(in_libc, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(in_libc, &info), 0);
  const std::filesystem::path libc = info.dli_fname;
  ASSERT_TRUE(libc.is_absolute()) << libc;
  test_support::TempDir dir;
  struct Case {
    std::filesystem::path path;
    const char* symbol;
    bool opens;
    std::string why;  // a part of the reason given
  };
  const std::vector<Case> cases = {
      {libc, "gnu_get_libc_version", true, ""},
      {libc.filename(), "gnu_get_libc_version", false, "its folder is unknown"},
      {dir.path() / "missing.so", "gnu_get_libc_version", false, "No such file"},
      {dir.write("text.so", "not a library\n"), "gnu_get_libc_version", false, "text.so"},
      {libc, "vantorel_no_such_entry", false, libc.filename().string() + " has no entry vantorel_no_such_entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + c.symbol);
    const ModuleEntry opened = open_module_entry(c.path, c.symbol);
    EXPECT_EQ(opened.entry != nullptr, c.opens);
    if (c.opens) {
      EXPECT_EQ(opened.entry, in_libc);
      EXPECT_TRUE(opened.why.empty()) << opened.why;
    } else {
      EXPECT_NE(opened.why.find(c.why), std::string::npos) << opened.why;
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
