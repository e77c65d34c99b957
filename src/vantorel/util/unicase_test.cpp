/*
 * Holds the case mappings, code point counting and whitespace splitting to fixed expected bytes.
 * Inputs and results are spelled as UTF-8 escapes, so a mismatch shows up byte for byte. The last
 * test ties append_utf8 to next_code_point by encoding a value and decoding it again.
 */
#include "vantorel/util/unicase.h"

#include <gtest/gtest.h>

#include "vantorel/util/pytext.h"

namespace vantorel::util {
namespace {

TEST(Unicase, LowerUpperAndCapitalizeFollowPython) {
  struct Case {
    // Read up to its terminator, so a row cannot contain a NUL byte.
    const char* text;
    const char* lower;
    const char* capitalized;
    const char* upper;
  };
  // Results may differ in length from the input: the Kelvin sign shrinks from three bytes to one
  // when lowered, and İ grows from two to three. Literals are split after an escape such as "\xFF"
  // "b" because a following hex digit would otherwise join it.
  const Case cases[] = {
      {"ABC def", "abc def", "Abc def", "ABC DEF"},
      {"\xC3\x84RMEL", "\xC3\xA4rmel", "\xC3\x84rmel", "\xC3\x84RMEL"},                                // ÄRMEL
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",        // ΟΔΟΣ: final sigma
       "\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\xB1", "\xCE\xA3\xCE\x91"},                    // ΣΑ: sigma not final
      {"\xC3\x9F" "ig", "\xC3\x9F" "ig", "Ssig", "SSIG"},                                     // ßig
      {"\xC7\x86" "x", "\xC7\x86" "x", "\xC7\x85" "x", "\xC7\x84X"},                               // ǆx: title-case digraph
      {"\xC4\xB0X", "i\xCC\x87x", "\xC4\xB0x", "\xC4\xB0X"},                                       // İX
      {"\xE2\x84\xAA", "k", "\xE2\x84\xAA", "\xE2\x84\xAA"},                                          // Kelvin sign
      {"a\xFF" "B", "a\xFF" "b", "A\xFF" "b", "A\xFF" "B"},                                        // stray byte kept
      {"", "", "", ""},
      {"my-arm_v2", "my-arm_v2", "My-arm_v2", "MY-ARM_V2"},
      {"\xE1\xBE\xB3", "\xE1\xBE\xB3", "\xE1\xBE\xBC", "\xCE\x91\xCE\x99"},  // alpha with ypogegrammeni
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(py_lower(c.text), c.lower);
    EXPECT_EQ(py_capitalize(c.text), c.capitalized);
    EXPECT_EQ(py_upper(c.text), c.upper);
  }
}

TEST(Unicase, UpperOfPlainGreekAndStrayBytes) {
  EXPECT_EQ(py_upper("abc Def"), "ABC DEF");
  EXPECT_EQ(py_upper("\xC3\xA4rmel"), "\xC3\x84RMEL");
  EXPECT_EQ(py_upper("\xCF\x82"), "\xCE\xA3");      // final sigma
  EXPECT_EQ(py_upper("a\xFF" "b"), "A\xFF" "B");    // stray byte kept
}

TEST(Unicase, UpperLowerTests) {
  EXPECT_TRUE(is_py_upper(U'A'));
  EXPECT_TRUE(is_py_upper(0xC4));
  EXPECT_FALSE(is_py_upper(U'a'));
  // ß counts as lower case although its upper form is two letters.
  EXPECT_TRUE(is_py_lower(0xDF));
  EXPECT_FALSE(is_py_upper(0x1C5));  // title case is neither
  EXPECT_FALSE(is_py_lower(0x1C5));
  EXPECT_FALSE(is_py_upper(U'7'));
  EXPECT_FALSE(is_py_lower(0x6771));
}

TEST(Unicase, LengthAndPrefixCountCodePoints) {
  // Six bytes, of two, one and three per character, count as 3.
  EXPECT_EQ(py_len("\xC3\x84" "b\xE6\x9D\xB1"), 3u);
  EXPECT_EQ(py_len("a\xFF"), 2u);
  EXPECT_EQ(py_prefix("\xC3\x84" "b\xE6\x9D\xB1", 2), "\xC3\x84" "b");
  EXPECT_EQ(py_prefix("ab", 5), "ab");
}

TEST(PyText, SplitOnUnicodeWhitespace) {
  // U+2003 and the control byte 0x1C both separate words, and runs of blanks at either end yield
  // no empty pieces.
  EXPECT_EQ(py_split("  a b\t\xE2\x80\x83" "c\x1c" "d  "), (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_TRUE(py_split(" \n ").empty());
  EXPECT_EQ(py_split("x\xFFy z"), (std::vector<std::string_view>{"x\xFFy", "z"}));
}

TEST(PyText, AppendUtf8RoundTrips) {
  // One value for each encoded length, from one to four bytes.
  for (const char32_t cp : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) {
    std::string s;
    append_utf8(s, cp);
    std::size_t pos = 0;
    char32_t back = 0;
    // Stops here on failure, since back would hold no decoded value to compare.
    ASSERT_TRUE(next_code_point(s, pos, back));
    EXPECT_EQ(back, cp);
    EXPECT_EQ(pos, s.size());
  }
}

}  // namespace
}  // namespace vantorel::util
