/*
 * Checks the cleaning of raw part names against a table, then reads names back from labels of a
 * kernel document held in memory. The last check joins the two: the absent name of an unnamed
 * label goes through clean_name and comes out as the fallback.
 */
#include "vantorel/ingest/step/names.h"

#include <TCollection_ExtendedString.hxx>
#include <TDF_Label.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>

#include <gtest/gtest.h>

#include "vantorel/ingest/step/kernel_detail.h"

namespace vantorel::ingest::step {
namespace {

TEST(CleanName, CleansOrFallsBack) {
  struct Case {
    std::optional<std::string> raw;
    std::string expected;
  };
  // The fallback "part_007" marks the rejected names. "SOLID" survives because the marker is
  // "solid_" with its underscore, which "Solid_12" contains. "Base Plate (2)" first becomes
  // "Base_Plate__2_", then loses the trailing "_"; the inner pair stays, as runs are not merged.
  const std::vector<Case> cases = {
      {std::nullopt, "part_007"},
      {"", "part_007"},
      {"=>[0:1:1:3]", "part_007"},
      {"[0:1:1:2]", "part_007"},
      {"Open CASCADE STEP translator 7.8 1", "part_007"},
      {"COMPOUND", "part_007"},
      {"Solid_12", "part_007"},
      {"Compound Gear", "part_007"},
      {"my_open_cascade_thing", "part_007"},
      {"SOLID", "SOLID"},
      {"Base Plate (2)", "Base_Plate__2"},
      {"Motor-Mount #3", "Motor-Mount__3"},
      {"M3x8 Screw.step", "M3x8_Screw_step"},
      {"  wheel_left  ", "wheel_left"},
      {"2nd link", "part_2nd_link"},
      {"123", "part_123"},
      {"\xC3\x9C" "berrohr", "berrohr"},       // Überrohr
      {"Stra\xC3\x9F" "e", "Stra_e"},          // Straße: one "_" per code point
      {"a\xF0\x9F\x94\xA7" "b", "a_b"},       // a four-byte code point
      {"a\xE2\x82" "b\xFF" "c", "a_b_c"},     // a malformed sequence is one "_", its next byte kept
      {"...", "part_007"},
      {"___", "part_007"},
      {"\xC3\xA4\xC3\xB6", "part_007"},
      {"---", "---"},
      {"-arm-", "-arm-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.value_or("<absent>"));
    EXPECT_EQ(clean_name(c.raw, "part_007"), c.expected);
  }
}

TEST(LabelName, ReadsTheNameAttributeAsUtf8) {
  Handle(TDocStd_Document) document = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
  const TDF_Label root = document->Main();
  const TDF_Label plain = root.FindChild(1);
  const TDF_Label unicode = root.FindChild(2);
  const TDF_Label empty = root.FindChild(3);
  // This label gets no name attribute, unlike `empty`, which gets an empty one; label_name must
  // keep the two apart as nullopt and "".
  const TDF_Label unnamed = root.FindChild(4);
  TDataStd_Name::Set(plain, TCollection_ExtendedString("Base Plate"));
  // U+00DC and U+1F527 (a surrogate pair in the kernel's UTF-16).
  TDataStd_Name::Set(unicode, TCollection_ExtendedString("\xC3\x9C" "ber\xF0\x9F\x94\xA7", true));
  TDataStd_Name::Set(empty, TCollection_ExtendedString(""));

  EXPECT_EQ(detail::label_name(plain), "Base Plate");
  EXPECT_EQ(detail::label_name(unicode), "\xC3\x9C" "ber\xF0\x9F\x94\xA7");
  EXPECT_EQ(detail::label_name(empty), "");
  EXPECT_EQ(detail::label_name(unnamed), std::nullopt);
  EXPECT_EQ(clean_name(detail::label_name(unnamed), "part_000"), "part_000");
}

}  // namespace
}  // namespace vantorel::ingest::step
