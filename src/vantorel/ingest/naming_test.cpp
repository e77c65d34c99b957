/*
 * Pins the naming rules at two levels. Table and edge-case tests feed single strings through
 * summarize_name and then slug_of, while the assembly tests build small part lists with part(),
 * let summarize_part_names rewrite them in place, and compare the result with names_of().
 * Numbering depends on vertex means, so the positions given to part() are as much test input as
 * the names. Expected names follow list order, because renaming never reorders the parts.
 */
#include "vantorel/ingest/naming.h"

#include <gtest/gtest.h>

namespace vantorel::ingest {
namespace {

using models::AssemblyPart;
using models::PartMesh;
using models::Vertices;

// The slug column is what slug_of makes of the label, not of the raw name: "Hex Nut M5" has the
// slug "Nut" because its label has already dropped the size. The names-from-files test defines
// another struct called NameCase in the same outer namespace, so both must stay inside their
// unnamed namespaces.
struct NameCase {
  const char* raw;
  const char* label;
  const char* slug;
};

// Incoming name, label, slug.
const NameCase kNameCases[] = {
    {"base_link", "base_link", "base_link"},
    {"SERVO_HORN", "SERVO_HORN", "SERVO_HORN"},
    {"part_base", "part_base", "part_base"},
    {"Bracket_v3_final", "Bracket_v3_final", "Bracket_v3_final"},
    {"LEFT_FRONT_WHEEL_BRACKET", "LEFT_FRONT_WHEEL_BRACKET", "LEFT_FRONT_WHEEL_BRACKET"},
    {"LEFT_FRONT_WHEEL_BRACKETS", "Left Front Wheel Brackets", "Left_Front_Wheel_Brackets"},
    {"servo horn", "Servo Horn", "Servo_Horn"},
    {"pUMP hOUSING", "pUMP hOUSING", "pUMP_hOUSING"},
    {"Idler Pulley 20T", "Idler Pulley 20t", "Idler_Pulley_20t"},
    {"Gripper_v3", "Gripper", "Gripper"},
    {"Camera_Mount-V2-3", "Camera Mount", "Camera_Mount"},
    {"PART-base plate", "Base Plate", "Base_Plate"},
    {"part_12345_Arm Link_v2_1", "Arm Link", "Arm_Link"},
    {"12345K67_Aluminum Mounting Plate, 6 mm", "Mounting Plate Mm", "Mounting_Plate_Mm"},
    {"Socket Head Cap Screw M4 x 12", "M4x12 Bolt", "M4x12_Bolt"},
    {"m3X10 cap screw", "m3X10 Bolt", "m3X10_Bolt"},
    {"Washer M8 \xC3\x97 16 \xC3\x97 1.6", "M8x16x1 Washer", "M8x16x1_Washer"},
    {"Hex Nut M5", "Nut", "Nut"},
    {"Spinner Cap", "Pin", "Pin"},
    {"DIN 912 M6x20 Steel", "M6x20", "M6x20"},
    {"EN ISO 4762 - M3x8", "En M3x8", "En_M3x8"},
    {"Steel 4.6", "Part", "Part"},
    {"Left Front Suspension Upper Control Arm", "Left Front Suspension Upper", "Left_Front_Suspension_Upper"},
    {"Motor Mounting Bracket Assembly Left", "Motor Mounting Bracket Assem", "Motor_Mounting_Bracket_Assem"},
    {"7mm SMD Ceramic Capacitor", "7mm Smd Ceramic Capacitor", "_7mm_Smd_Ceramic_Capacitor"},
    {"Bracket (Left)", "Bracket (Left)", "Bracket_Left"},
    {"\xC3\x84rmel Halter", "\xC3\x84rmel Halter", "rmel_Halter"},
    // Further rules at the edges.
    {"PART_12345K67_Cover Plate", "12345k67 Cover Plate", "_12345k67_Cover_Plate"},
    {"PART_12345_Cover Plate", "Cover Plate", "Cover_Plate"},
    {"Bracket-V3-final", "Bracket V3 Final", "Bracket_V3_Final"},
    {"Black STEEL M Bracket MM Steels", "Bracket Mm Steels", "Bracket_Mm_Steels"},
    {"Bolt_1", "Bolt", "Bolt"},
    {"Spinner", "Pin", "Pin"},
    {"Part_1", "Part_1", "Part_1"},
    {"ISO", "ISO", "ISO"},
    {"GB", "GB", "GB"},
    {"12345K67_M5 socket screw", "Bolt", "Bolt"},
    {"", "Part", "Part"},
    {" \t\xE2\x80\x83 ", "Part", "Part"},
    {"  servo horn \n", "Servo Horn", "Servo_Horn"},
    // Casing is Unicode-aware: single-case words are capitalised, with the
    // final sigma; the slug keeps ASCII only.
    {"\xC3\x84RMEL HALTER 2", "\xC3\x84rmel Halter", "rmel_Halter"},
    {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 plate", "\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82 Plate", "Plate"},
    {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC", "part"},
};

TEST(SummarizeName, LabelAndSlugTable) {
  for (const auto& c : kNameCases) {
    SCOPED_TRACE(c.raw);
    const std::string label = summarize_name(c.raw);
    // A row tests the whole chain. "Steel 4.6" loses "Steel" as a material and "4.6" as a bare
    // number, which leaves nothing and gives "Part". "Bracket_v3_final" passes unchanged because a
    // version suffix counts only at the end of the name.
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(slug_of(label), c.slug);
  }
}

// In the last case the input has 5 + 1 + 10 + 1 + 9 + 1 + 4 = 31 characters, so the cut at 28
// leaves a single "d". The cut comes before the recasing, hence the final "D". Counting bytes
// would stop after the sixth "c", since the five leading letters take two bytes each.
TEST(SummarizeName, CleanNameLengthLimitCountsCharacters) {
  // 24 characters pass unchanged, 25 are cleaned and recased; a letter outside
  // ASCII is one character, not two bytes.
  EXPECT_EQ(summarize_name("ABCDEFGHIJ_KLMNOPQRST_UVW"), "Abcdefghij Klmnopqrst Uvw");
  EXPECT_EQ(summarize_name("ABCDEFGHIJ_KLMNOPQRST_UV"), "ABCDEFGHIJ_KLMNOPQRST_UV");
  // Cut at 28 characters, counted as characters.
  EXPECT_EQ(summarize_name("\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84 bbbbbbbbbb ccccccccc dddd"),
            "\xC3\x84\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 Bbbbbbbbbb Ccccccccc D");
}

TEST(Slug, Rules) {
  // Underscores belong to the replaced runs, so this becomes "_a_b_" first and is then trimmed at
  // both ends.
  EXPECT_EQ(slug_of("__a__b__"), "a_b");
  EXPECT_EQ(slug_of("___"), "part");
  EXPECT_EQ(slug_of(""), "part");
  // The leading underscore goes in after the trimming, which would otherwise strip it again.
  EXPECT_EQ(slug_of("9 lives"), "_9_lives");
  EXPECT_EQ(slug_of("a--b  c"), "a_b_c");
}

// Builds a part with just a name and vertices, which is all that naming reads. Without a mean the
// part has no vertices and sorts as if it stood at the origin.
AssemblyPart part(const std::string& name, std::optional<Eigen::Vector3d> mean) {
  AssemblyPart p;
  p.mesh.name = name;
  if (mean) {
    // Two vertices symmetric about the wanted mean.
    Vertices v(2, 3);
    // The offsets cancel in the mean. Equal requested coordinates go through the same arithmetic,
    // so ties between parts stay exact ties.
    v.row(0) = (*mean + Eigen::Vector3d(0.01, 0.02, 0.03)).transpose();
    v.row(1) = (*mean - Eigen::Vector3d(0.01, 0.02, 0.03)).transpose();
    p.mesh.vertices = v;
  } else {
    p.mesh.vertices = Vertices(0, 3);
  }
  return p;
}

std::vector<std::string> names_of(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

TEST(SummarizePartNames, WorkedAssembly) {
  std::vector<AssemblyPart> parts = {
      part("Wheel", Eigen::Vector3d(0.3, 0, 0)),   part("Wheel", Eigen::Vector3d(-0.3, 0, 0)),
      part("Wheel", Eigen::Vector3d(0, 0, 0)),     part("arm link", Eigen::Vector3d(0, 0, 1)),
      part("Arm_Link", Eigen::Vector3d(0, 0, 0.5)), part("Spacer", std::nullopt),
  };
  // The repeated "Wheel" is numbered; "Arm_Link" is a unique valid name and
  // stays, so the cleaned "arm link" takes the next free number.
  const NameMap map = summarize_part_names(parts);
  // Ascending x is -0.3, 0, 0.3, so the wheels listed at 0.3, -0.3 and 0 get the numbers 3, 1 and
  // 2.
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"Wheel_3", "Wheel_1", "Wheel_2", "Arm_Link_2",
                                                       "Arm_Link", "Spacer"}));
  // The map has one entry per old name. The last wheel in the list, at x = 0, overwrites the
  // earlier ones and leaves "Wheel_2".
  EXPECT_EQ(map, (NameMap{{"Wheel", "Wheel_2"}, {"arm link", "Arm_Link_2"}, {"Arm_Link", "Arm_Link"},
                          {"Spacer", "Spacer"}}));
  for (const auto& p : parts) EXPECT_EQ(p.parent_index, -1);
}

TEST(SummarizePartNames, CentroidOrderTiesAndMissingVertices) {
  std::vector<AssemblyPart> parts = {
      part("Caster", Eigen::Vector3d(0.1, 0.2, 0)), part("Caster", Eigen::Vector3d(0.1, -0.2, 0)),
      part("Caster", std::nullopt), part("Caster", Eigen::Vector3d(0.1, -0.2, 0))};
  summarize_part_names(parts);
  // The part without vertices has x = 0 and comes first. The two at y = -0.2 tie completely, and
  // the stable sort keeps their list order, giving 2 and 3; y = 0.2 comes last.
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"Caster_4", "Caster_2", "Caster_1", "Caster_3"}));
}

TEST(SummarizePartNames, NumbersWithoutPaddingPastNine) {
  std::vector<AssemblyPart> parts;
  // Positions run against list order, from x = 10 down to 0, so the first part gets the highest
  // number. A text sort of the numbers would put 10 before 2.
  for (int i = 0; i < 11; ++i) parts.push_back(part("M3 bolt", Eigen::Vector3d(10.0 - i, 0, 0)));
  summarize_part_names(parts);
  EXPECT_EQ(parts[0].mesh.name, "Bolt_11");
  EXPECT_EQ(parts[1].mesh.name, "Bolt_10");
  EXPECT_EQ(parts[2].mesh.name, "Bolt_9");
  EXPECT_EQ(parts[10].mesh.name, "Bolt_1");
}

TEST(SummarizePartNames, ClashesAcrossGroupsGetAFurtherNumber) {
  // "Cover_1" and "Cover_1_2" are kept; numbering the two "Cover" makes a
  // second "Cover_1", which moves on to the first free number.
  std::vector<AssemblyPart> parts = {part("Cover", Eigen::Vector3d(1, 0, 0)),
                                     part("Cover", Eigen::Vector3d(0, 0, 0)),
                                     part("Cover_1", Eigen::Vector3d(5, 0, 0)),
                                     part("Cover_1_2", Eigen::Vector3d(6, 0, 0))};
  const NameMap map = summarize_part_names(parts);
  // By position the parts at x = 1 and x = 0 become "Cover_2" and "Cover_1". The latter is held by
  // a kept name and "Cover_1_2" is taken as well, so k = 3 is the first that fits.
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"Cover_2", "Cover_1_3", "Cover_1", "Cover_1_2"}));
  EXPECT_EQ(map[1], (std::pair<std::string, std::string>{"Cover_1", "Cover_1"}));
}

TEST(SummarizePartNames, ValidUniqueNamesAreKeptByteForByte) {
  // Frames and controller configurations are written for these names.
  const std::vector<std::string> kept = {"iris__rotor_0", "depth_camera_front_camera", "_leading", "Bolt_1",
                                         "PART_12345_cover", "link__", "LEFT_FRONT_WHEEL_BRACKETS_v2"};
  // Several of these would change if they were summarised: "Bolt_1" alone gives "Bolt". They
  // survive because validity and uniqueness are checked before any cleaning.
  std::vector<AssemblyPart> parts;
  for (std::size_t i = 0; i < kept.size(); ++i) parts.push_back(part(kept[i], Eigen::Vector3d(double(i), 0, 0)));
  parts.push_back(part("servo horn", Eigen::Vector3d(0, 1, 0)));
  parts.push_back(part("7mm spacer", Eigen::Vector3d(0, 2, 0)));
  // Valid but repeated, so neither "twin" is kept; they are numbered by y, 3 before 4.
  parts.push_back(part("twin", Eigen::Vector3d(0, 4, 0)));
  parts.push_back(part("twin", Eigen::Vector3d(0, 3, 0)));
  summarize_part_names(parts);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"Servo_Horn", "_7mm_Spacer", "twin_2", "twin_1"});
  EXPECT_EQ(names_of(parts), expected);
}

TEST(SummarizePartNames, ValidLinkNames) {
  // Validity is wider than what slug_of produces: doubled, leading and trailing underscores are
  // accepted here, though slug_of would collapse or trim them.
  for (const char* name : {"a", "_", "A_1", "iris__rotor_0", "base_link_", "x9"}) EXPECT_TRUE(is_valid_link_name(name)) << name;
  for (const char* name : {"", "9a", "a b", "a-b", "a.b", "\xc3\xa4rm", "a/b"}) EXPECT_FALSE(is_valid_link_name(name)) << name;
}

TEST(SummarizePartNames, EmptyListGivesEmptyMap) {
  std::vector<AssemblyPart> parts;
  EXPECT_TRUE(summarize_part_names(parts).empty());
}

}  // namespace
}  // namespace vantorel::ingest
