/*
 * Pins down which byte sequences count as UTF-8, how malformed ones are replaced or dropped, and
 * how text is shortened or stripped for messages. Table rows pair raw bytes with exact results,
 * and the decoder's rows are also encoded back. The console and quoting tests sit outside the
 * namespace and therefore use qualified names.
 */
#include "vantorel/util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::util {
namespace {

// A macro rather than a constant, so that it joins neighbouring string literals in the rows below.
#define FFFD "\xEF\xBF\xBD"

// Expected texts are Python's bytes.decode("utf-8", "replace" / "ignore").
TEST(Utf8, LossyDecodingsFollowPython) {
  struct Case {
    // std::string with an explicit length keeps the NUL row whole; a plain literal would end at
    // the NUL.
    std::string bytes, replaced, dropped;
  };
  // One replacement covers the bytes that still fitted a sequence: F0 9F 98 before "a" gives one.
  // After ED the second byte may be at most 9F, so ED A0 80 fails at once and gives three, one per
  // byte.
  const std::vector<Case> cases = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid text
      {"a\xFF" "b", "a" FFFD "b", "ab"},
      {"Gr\xFC\xDF" "e", "Gr" FFFD FFFD "e", "Gre"},                              // Latin-1
      {"\xE2\x82", FFFD, ""},                                                     // truncated: one unit
      {"\xF0\x9F\x98" "a", FFFD "a", "a"},
      {"\xE2\x82\xE2\x82\xAC", FFFD "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xC0\xAF", FFFD FFFD, ""},                                                // overlong
      {"\xED\xA0\x80", FFFD FFFD FFFD, ""},                                       // surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD, ""},                              // above U+10FFFF
      {"\x80\xBF", FFFD FFFD, ""},                                                // stray continuations
      {"\xF5\x80", FFFD FFFD, ""},
      {"a\xFF" "b\xE2\x82" "c\xE2\x82\xAC", "a" FFFD "b" FFFD "c\xE2\x82\xAC", "abc\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.replaced);
    EXPECT_EQ(drop_invalid_utf8(c.bytes), c.dropped);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes)));
    // Replacement leaves a row unchanged exactly when it was valid, so no separate column is
    // needed.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.replaced);
  }
}

TEST(Utf8, NextCodePointDecodesOrRefusesWithoutMoving) {
  struct Case {
    std::string bytes;
    char32_t cp;  // 0: refused
  };
  // Accepted rows sit mostly at the edges of each encoded length; refused ones include E0 9F, just
  // below the lowest second byte allowed after E0, A0.
  const std::vector<Case> cases = {
      {"A", U'A'},          {"\xC2\x80", 0x80},        {"\xDF\xBF", 0x7FF},       {"\xE0\xA0\x80", 0x800},
      {"\xEF\xBF\xBF", 0xFFFF}, {"\xF0\x90\x80\x80", 0x10000}, {"\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"\xE0\x9F\xBF", 0},  {"\xF0\x8F\xBF\xBF", 0},   {"\xED\xBF\xBF", 0},       {"\xC1\xBF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::size_t pos = 0;
    char32_t cp = 0;
    EXPECT_EQ(next_code_point(c.bytes, pos, cp), c.cp != 0);
    // On refusal the position must stay put, because callers measure the malformed sequence from
    // there.
    EXPECT_EQ(pos, c.cp != 0 ? c.bytes.size() : 0u);
    if (c.cp != 0) {
      EXPECT_EQ(cp, c.cp);
      std::string back;
      append_utf8(back, cp);
      EXPECT_EQ(back, c.bytes);
    }
  }
}

}  // namespace
}  // namespace vantorel::util

// In the "link" row both blanks around the title sequence survive, hence the double space. After
// the C1 control is dropped, "2J" stays as ordinary text.
TEST(Utf8, ConsoleTextDropsWhatActsOnTheTerminalAndClips) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"Rides the rail.", "Rides the rail."},
      {"\x1b[2Jcleared\x07", "cleared"},
      {"\x1b[1;31mred\x1b[0m and \x1b]0;title\x07 \x1b]8;;http://x\x1b\\link", "red and  link"},
      {"over\rwritten\nline\tend", "over written line end"},
      {"bell\x07 nul" + std::string(1, '\0') + " del\x7f", "bell nul del"},
      // A C1 control sequence introducer, and a malformed byte kept visible.
      {"a\xc2\x9b" "2Jb \xff", "a2Jb \ufffd"},
      {"caf\u00e9 \u2192 ok", "caf\u00e9 \u2192 ok"},
      {"cut \x1b[", "cut "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(vantorel::util::console_text(c.text), c.want);
  }
  const std::string huge(15 << 20, 'r');
  const std::string shown = vantorel::util::console_text(huge);
  EXPECT_EQ(shown, std::string(400, 'r') + "\u2026 (15728640 bytes)");
  // The reported length is that of the input, so the four escape bytes count: 15728640 + 4.
  EXPECT_EQ(vantorel::util::console_text("\x1b[2J" + huge, 10), std::string(10, 'r') + "\u2026 (15728644 bytes)");
}

TEST(Utf8, ClipQuotedKeepsShortTextAndCutsLongTextToAHeadAndItsLength) {
  struct Case {
    std::string text;
    std::size_t head;
    std::string want;
  };
  const std::string long_name(20000, 'x');
  const std::vector<Case> cases = {
      {"base_link", 80, "base_link"},
      {"", 80, ""},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 3, "abc\u2026 (6 bytes)"},
      // A two-byte code point straddling the cut is left out whole.
      {"ab\u00e9cd", 3, "ab\u2026 (6 bytes)"},
      {long_name, 80, std::string(80, 'x') + "\u2026 (20000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(vantorel::util::clip_quoted(c.text, c.head), c.want);
  }
  // 80 bytes of head, 3 for the ellipsis and 17 for the length note make 100.
  EXPECT_LT(vantorel::util::clip_quoted(std::string(20'000'000, 'n')).size(), 120u);
}
