/*
 * Checks the camel-case splitter against exact results, and the word search against names where a
 * word stands alone, is joined in camel case or is buried in a longer word.
 */
#include "vantorel/util/name_search.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vantorel::util {
namespace {

TEST(NameSearch, SplitsCamelCaseWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"baseLink", "base_Link"},   {"BasePlate", "Base_Plate"}, {"URDFBase", "URDF_Base"},
      {"Body7Base", "Body7Base"}, {"base_link", "base_link"},  {"BASE", "BASE"},
      {"Body7", "Body7"},          {"", ""},                    {"AM3_Trunk_LP", "AM3_Trunk_LP"},
  };
  for (const auto& [name, split] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(split_camel_case(name), split);
  }
}

TEST(NameSearch, FindsWordsOfCamelCaseNames) {
  // The lookarounds reject a letter on either side, capitals included as case is ignored:
  // "baseLink" matches only once split into "base_Link", while "Baseline" has no inner capital to
  // split at.
  const Regex word("(?<![a-z])(base|foot)(?![a-z])", Regex::kIgnoreCase);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"base_link", true}, {"baseLink", true}, {"LeftFoot", true},     {"RobotBase", true},
      {"database", false}, {"Baseline", false}, {"footage", false},    {"", false},
      // Invalid bytes are searched, never thrown on.
      {std::string("left\xff" "Foot"), true},
  };
  for (const auto& [name, found] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_contains_words(word, name), found);
  }
}

}  // namespace
}  // namespace vantorel::util
