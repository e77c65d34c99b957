#include "vantorel/util/file_names.h"

#include <gtest/gtest.h>

namespace vantorel::util {
namespace {

TEST(SafeFileStem, KeepsLettersNumbersDashUnderscoreAndReplacesTheRest) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"gripper", "gripper"},
      {"Left-Arm_2", "Left-Arm_2"},
      {"../x", "___x"},
      {"..", "__"},
      {"a/b\\c", "a_b_c"},
      {"M3 x 8.step", "M3_x_8_step"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},              // precomposed letter kept
      {"\xc2\xbd", "\xc2\xbd"},                    // vulgar fraction is numeric
      {"e\xcc\x81", "e_"},                         // combining accent replaced
      {"a\xff" "b", "a_b"},                        // malformed byte
      {"", "part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_file_stem(c.name), c.expected);
    // Robot names apply the same rule; only the empty name differs.
    EXPECT_EQ(name_characters(c.name), *c.name == '\0' ? "" : c.expected);
  }
}

TEST(UniqueFileStems, NamesThatShareASafeStemGetNumbersInOrder) {
  EXPECT_EQ(unique_file_stems({"arm 1", "arm.1", "arm:1", "arm_1_2", "Arm_1", "base", ""}),
            (std::vector<std::string>{"arm_1", "arm_1_2", "arm_1_3", "arm_1_2_2", "Arm_1_4", "base", "part"}));
  EXPECT_TRUE(unique_file_stems({}).empty());
}

}  // namespace
}  // namespace vantorel::util
