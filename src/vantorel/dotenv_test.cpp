#include "vantorel/dotenv.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/env.h"

namespace vantorel::dotenv {
namespace {

using test_support::ScopedCwd;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(DotenvParse, GrammarTable) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> result;
  };
  const Case cases[] = {
      {"KEY=value", {{"KEY", "value"}}},
      {"KEY = value", {{"KEY", "value"}}},
      {"export KEY=value", {{"KEY", "value"}}},
      {"Export   KEY=value", {{"KEY", "value"}}},
      {"EXPORT KEY=value", {{"KEY", "value"}}},
      {"export KEY", std::nullopt},
      {"KEY=a=b", {{"KEY", "a=b"}}},
      {"KEY=\"two words\"", {{"KEY", "two words"}}},
      {"KEY='x'", {{"KEY", "x"}}},
      {"KEY='x", {{"KEY", "'x"}}},
      {"KEY='", {{"KEY", "'"}}},
      {"KEY=''", {{"KEY", ""}}},
      {"KEY=", {{"KEY", ""}}},
      {"KEY=value # note", {{"KEY", "value # note"}}},
      {"KEY='x' # note", {{"KEY", "'x' # note"}}},
      {"KEY=${OTHER}", {{"KEY", "${OTHER}"}}},
      {"KEY=' a \\' '", {{"KEY", " a \\' "}}},
      {"=value", std::nullopt},
      {"# KEY=value", std::nullopt},
      {"KEY", std::nullopt},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"export\tKEY=1", {{"export\tKEY", "1"}}},
      {"export=1", {{"export", "1"}}},
      {"my key=1", {{"my key", "1"}}},
      {"\xEF\xBB\xBFKEY=1", {{"\xEF\xBB\xBFKEY", "1"}}},
      {"\xEF\xBB\xBF# KEY=1", {{"\xEF\xBB\xBF# KEY", "1"}}},
      {"\xE3\x80\x80KEY=v\xE2\x80\x83", {{"KEY", "v"}}},  // ideographic and em spaces strip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Settings got = parse(c.line);
    if (c.result) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.result);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST(DotenvParse, LineBreaksAndRepeats) {
  const Settings got = parse("A=1\r\nB=2\rC=3\x0b" "D=4\xE2\x80\xA8" "A=5\nE=6");
  const Settings expected = {{"A", "5"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "6"}};
  EXPECT_EQ(got, expected);
}

TEST(FindDotenv, NearestRegularFileUpward) {
  TempDir tmp;
  const auto deep = tmp.path() / "a" / "b";
  std::filesystem::create_directories(deep / ".env");  // a directory does not count
  const auto none_inside = find_dotenv(deep);
  EXPECT_TRUE(!none_inside || none_inside->string().rfind(tmp.path().string(), 0) != 0);
  const auto parent_file = tmp.write("a/.env", "X=1\n");
  EXPECT_EQ(find_dotenv(deep), parent_file);
  const auto own = tmp.write("a/b/c/.env", "X=2\n");
  EXPECT_EQ(find_dotenv(deep / "c"), own);
  // A start that does not exist is fine.
  EXPECT_EQ(find_dotenv(deep / "missing" / "deeper"), parent_file);
}

class LoadDotenv : public ::testing::Test {
 protected:
  void SetUp() override { reset_loaded_for_testing(); }
  void TearDown() override { reset_loaded_for_testing(); }
  TempDir tmp;
};

TEST_F(LoadDotenv, LoadsOnceAndKeepsSetVariables) {
  ScopedEnv a("VANTOREL_DOTENV_TEST_A", std::nullopt);
  ScopedEnv b("VANTOREL_DOTENV_TEST_B", "");
  tmp.write(".env", "VANTOREL_DOTENV_TEST_A=from-file\nVANTOREL_DOTENV_TEST_B=from-file\n");
  ScopedCwd cwd(tmp.path());
  load_dotenv();
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_A"), "from-file");
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_B"), "");  // set to empty counts as set
  // A changed file is not read again without override.
  tmp.write(".env", "VANTOREL_DOTENV_TEST_A=changed\n");
  util::unset_env("VANTOREL_DOTENV_TEST_A");
  load_dotenv();
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_A"), std::nullopt);
  // Override reads again and replaces.
  util::set_env("VANTOREL_DOTENV_TEST_A", "shell");
  load_dotenv(/*override=*/true);
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_A"), "changed");
}

TEST_F(LoadDotenv, RealEnvironmentExcludesWhatTheFileSupplied) {
  ScopedEnv a("VANTOREL_DOTENV_TEST_A", std::nullopt);
  ScopedEnv b("VANTOREL_DOTENV_TEST_B", "shell");
  tmp.write(".env", "VANTOREL_DOTENV_TEST_A=file\nVANTOREL_DOTENV_TEST_B=file\n");
  ScopedCwd cwd(tmp.path());
  load_dotenv();
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_A"), "file");
  EXPECT_EQ(get_real_env("VANTOREL_DOTENV_TEST_A"), std::nullopt);
  EXPECT_EQ(get_real_env("VANTOREL_DOTENV_TEST_B"), "shell");
  // Set again by the process itself: real.
  util::set_env("VANTOREL_DOTENV_TEST_A", "process");
  EXPECT_EQ(get_real_env("VANTOREL_DOTENV_TEST_A"), "process");
}

TEST_F(LoadDotenv, ParentFileAndNoMerging) {
  ScopedEnv a("VANTOREL_DOTENV_TEST_A", std::nullopt);
  ScopedEnv b("VANTOREL_DOTENV_TEST_B", std::nullopt);
  tmp.write(".env", "VANTOREL_DOTENV_TEST_A=parent\nVANTOREL_DOTENV_TEST_B=parent\n");
  tmp.write("child/.env", "VANTOREL_DOTENV_TEST_A=child\n");
  ScopedCwd cwd(tmp.path() / "child");
  load_dotenv();
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_A"), "child");
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_B"), std::nullopt);
}

TEST_F(LoadDotenv, InvalidUtf8SetsNothing) {
  ScopedEnv a("VANTOREL_DOTENV_TEST_A", std::nullopt);
  tmp.write(".env", "VANTOREL_DOTENV_TEST_A=1\nB=\xff\n");
  ScopedCwd cwd(tmp.path());
  load_dotenv();
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_A"), std::nullopt);
}

TEST_F(LoadDotenv, NulStopsTheLoadKeepingEarlierSettings) {
  ScopedEnv a("VANTOREL_DOTENV_TEST_A", std::nullopt);
  ScopedEnv b("VANTOREL_DOTENV_TEST_B", std::nullopt);
  ScopedEnv c("VANTOREL_DOTENV_TEST_C", std::nullopt);
  tmp.write(".env", std::string("VANTOREL_DOTENV_TEST_A=1\nVANTOREL_DOTENV_TEST_B=x\0y\nVANTOREL_DOTENV_TEST_C=3\n", 77));
  ScopedCwd cwd(tmp.path());
  load_dotenv();
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_A"), "1");
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_B"), std::nullopt);
  EXPECT_EQ(util::get_env("VANTOREL_DOTENV_TEST_C"), std::nullopt);
}

}  // namespace
}  // namespace vantorel::dotenv
