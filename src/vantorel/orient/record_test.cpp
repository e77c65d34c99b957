/*
 * Checks the record of how an input was placed: the up axis read from a path, the wording of a
 * turn, the JSON that orientation and grounding leave behind, and what a later turn by hand
 * changes in it. The axis cases write tiny files to a temporary directory, while the rest build
 * decisions directly, so no mesh is loaded. Summaries are compared as whole strings or endings, so
 * rewording a phrase in the record code breaks these tests. Numbers that pass through a rotation
 * matrix are compared with a tolerance.
 */
#include "vantorel/orient/record.h"

#include <numbers>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "test_support/test_support.h"

namespace vantorel::orient {
namespace {

using models::Vec3;

TEST(DeclaredUpAxis, FromTheFormat) {
  test_support::TempDir tmp;
  // The axis is found by plain text search for the tag, so this bare wrapper is enough and need
  // not be a complete Collada document.
  const auto dae = [&](const std::string& name, const std::string& asset) {
    return tmp.write(name, "<?xml version=\"1.0\"?><COLLADA><asset>" + asset + "</asset></COLLADA>");
  };
  struct Case {
    std::filesystem::path path;
    std::optional<Vec3> up;
  };
  // For glTF the suffix alone decides, in either case, so the content "x" is never parsed. The
  // blanks around X_UP are harmless because the value is searched, not compared. The missing .dae
  // fails to read and so declares nothing, unlike a readable one without the tag, which gives +Y.
  const Case cases[] = {
      {tmp.write("a.glb", "x"), Vec3::UnitY()},
      {tmp.write("a.GLTF", "x"), Vec3::UnitY()},
      {dae("z.dae", "<up_axis>Z_UP</up_axis>"), Vec3::UnitZ()},
      {dae("x.dae", "<up_axis> X_UP </up_axis>"), Vec3::UnitX()},
      {dae("y.dae", "<unit meter=\"1\"/>"), Vec3::UnitY()},  // the format's default
      {tmp.path() / "missing.dae", std::nullopt},
      {tmp.write("a.stl", "x"), std::nullopt},
      {tmp.write("a.step", "x"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    EXPECT_EQ(declared_up_axis(c.path), c.up);
  }
}

TEST(TurnPhrase, SaysHowTheInputWasTurned) {
  // The axis is normalized because AngleAxisd needs a unit vector: (1, -2, 3) has length 3.742 and
  // reads back as (0.27, -0.53, 0.80).
  const auto about = [](double deg, const Vec3& axis) {
    return Rotation(Eigen::AngleAxisd(deg * std::numbers::pi / 180.0, axis.normalized()).toRotationMatrix());
  };
  EXPECT_EQ(turn_phrase(std::nullopt), "kept the input frame");
  EXPECT_EQ(turn_phrase(about(90, Vec3::UnitX())), "turned 90\u00b0 about X to put +Z up");
  // A half turn about -Y and one about +Y are the same matrix, so the phrase settles on the
  // positive axis.
  EXPECT_EQ(turn_phrase(about(180, -Vec3::UnitY())), "turned 180\u00b0 about Y to put +Z up");
  EXPECT_EQ(turn_phrase(about(37.25, Vec3(1, -2, 3))), "turned 37.2\u00b0 about (0.27, -0.53, 0.80) to put +Z up");
}

TEST(OrientationRecord, RotationOffsetAndSummary) {
  const Rotation R = Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitX()).toRotationMatrix();
  // The offset is subtracted from positions, so (0.5, 0, -0.25) is reported as a move of (-0.5, 0,
  // 0.25). The negated zero must print without a sign.
  const Json turned = orientation_record(true, {R, "standing on the ends of 4 limbs"}, Vec3::UnitY(), true,
                                         Vec3(0.5, 0.0, -0.25));
  EXPECT_EQ(turned["oriented"], true);
  EXPECT_NEAR(turned["turn_deg"].get<double>(), 90.0, 1e-9);
  // A quarter turn about X carries +Y to +Z, which puts sin 90° = 1 in row 2, column 1.
  EXPECT_NEAR(turned["rotation"][2][1].get<double>(), 1.0, 1e-12);
  EXPECT_EQ(turned["evidence"], "standing on the ends of 4 limbs");
  EXPECT_EQ(turned["declared_up"], Json::array({0.0, 1.0, 0.0}));
  EXPECT_EQ(turned["summary"],
            "turned 90\u00b0 about X to put +Z up (standing on the ends of 4 limbs); moved by (-0.500, 0.000, 0.250) m "
            "to stand on z = 0, centred over the origin");
  // A move that only slides or only lowers says which it was.
  const struct {
    Vec3 offset;
    const char* tail;
  } moves[] = {
      {Vec3(0.05, 0.05, 0.0), "moved by (-0.050, -0.050, 0.000) m to centre it over the origin"},
      {Vec3(0.0, 0.0002, -0.3), "moved by (0.000, 0.000, 0.300) m to stand on z = 0"},
      {Vec3(1e-4, 0.0, 1e-4), "moved by (0.000, 0.000, 0.000) m (less than a millimetre) to stand on z = 0, centred "
                              "over the origin"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.tail);
    const Json record = orientation_record(false, {}, std::nullopt, true, move.offset);
    EXPECT_TRUE(record["summary"].get<std::string>().ends_with(move.tail)) << record["summary"];
  }

  EXPECT_FALSE(turned.contains("support"));
  // Without a rotation the matrix is left out but the angle is still written as 0. Without an
  // offset the summary has no move clause, even though grounding ran.
  const Json kept = orientation_record(
      true, {std::nullopt, "hanging from its base 'plate', mounted overhead", Support::kOverhead}, std::nullopt, true,
      std::nullopt);
  EXPECT_EQ(kept["support"], "overhead");
  EXPECT_FALSE(kept.contains("rotation"));
  EXPECT_FALSE(kept.contains("ground_offset"));
  EXPECT_FALSE(kept.contains("declared_up"));
  EXPECT_EQ(kept["turn_deg"], 0.0);
  EXPECT_EQ(kept["summary"], "kept the input frame (hanging from its base 'plate', mounted overhead)");

  const Json off = orientation_record(false, {std::nullopt, "", Support::kBase}, Vec3::UnitY(), false, std::nullopt);
  EXPECT_FALSE(off.contains("support"));  // orientation off decided nothing
  EXPECT_EQ(off["oriented"], false);
  EXPECT_EQ(off["grounded"], false);
  EXPECT_FALSE(off.contains("evidence"));
  EXPECT_EQ(off["summary"], "kept the input frame (orientation off)");
}

// A person's turn after the conversion's own: said after it, and the stance
// read before it dropped, since the base is judged on the turned parts,
// unless the turn was about the vertical.
TEST(OrientationRecord, ManualTurnIsSaidAndDropsTheStance) {
  const Rotation R = Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitX()).toRotationMatrix();
  // This matrix is diag(1, -1, -1): its last entry of -1 is far from the 1 of a turn about the
  // vertical, so the stance is dropped.
  const Rotation over = Eigen::AngleAxisd(std::numbers::pi, -Vec3::UnitX()).toRotationMatrix();
  Json record = orientation_record(true, {R, "standing on its base 'plate'", Support::kBase}, Vec3::UnitY(), false,
                                   std::nullopt);
  ASSERT_EQ(record["support"], "base");
  add_manual_turn(record, over);
  EXPECT_FALSE(record.contains("support"));
  EXPECT_NEAR(record["manual_turn_deg"].get<double>(), 180.0, 1e-9);
  EXPECT_NEAR(record["manual_turn"][1][1].get<double>(), -1.0, 1e-12);
  // What orientation did is kept as it was.
  EXPECT_NEAR(record["turn_deg"].get<double>(), 90.0, 1e-9);
  EXPECT_NEAR(record["rotation"][2][1].get<double>(), 1.0, 1e-12);
  EXPECT_EQ(record["summary"],
            "turned 90\u00b0 about X to put +Z up (standing on its base 'plate'); then turned 180\u00b0 about X by "
            "hand and set down again");

  // A turn about the vertical leaves it resting as it did: the stance stands.
  Json yawed = orientation_record(true, {R, "standing on its base 'plate'", Support::kBase}, Vec3::UnitY(), false,
                                  std::nullopt);
  // A turn about Z keeps the last diagonal entry at 1, within the 1e-9 allowed for rounding.
  add_manual_turn(yawed, Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitZ()).toRotationMatrix());
  EXPECT_EQ(yawed["support"], "base");
  EXPECT_EQ(yawed["summary"],
            "turned 90\u00b0 about X to put +Z up (standing on its base 'plate'); then turned 90\u00b0 about Z by "
            "hand and set down again");

  // With no earlier summary to follow, the sentence starts without "; then".
  Json bare = Json::object();
  add_manual_turn(bare, over);
  EXPECT_EQ(bare["summary"], "turned 180\u00b0 about X by hand and set down again");
  Json not_a_record = Json::array();
  add_manual_turn(not_a_record, over);
  EXPECT_EQ(not_a_record, Json::array());
}

// The record stores the stance as text, so each key must map back to the value it came from, and
// an unknown key must give no stance.
TEST(OrientationRecord, SupportKeysReadBack) {
  for (const Support s : {Support::kLimbs, Support::kBase, Support::kOverhead, Support::kResting}) {
    EXPECT_EQ(support_from_key(support_key(s)), s) << support_key(s);
  }
  EXPECT_FALSE(support_from_key("ceiling"));
  EXPECT_FALSE(support_from_key(""));
}

}  // namespace
}  // namespace vantorel::orient
