#include "vantorel/joints/kind_guess.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

TEST(KindGuesses, LikeliestFamilyPerSituation) {
  struct Case {
    const char* what;
    FamilyCounts counts;
    JointKind kind;
  };
  const Case cases[] = {
      {"never counted", {}, JointKind::REVOLUTE},
      {"turning most", {{"rotary", 118}, {"fixed", 34}}, JointKind::REVOLUTE},
      {"fixed most", {{"rotary", 3}, {"fixed", 9}, {"prismatic", 1}}, JointKind::FIXED},
      {"sliding most", {{"prismatic", 4}, {"fixed", 1}}, JointKind::PRISMATIC},
      {"a tie goes to turning", {{"rotary", 5}, {"fixed", 5}}, JointKind::REVOLUTE},
      {"a tie without turning goes to fixed", {{"fixed", 2}, {"prismatic", 2}}, JointKind::FIXED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KindGuesses table;
    table.counts["round_leaf"] = c.counts;
    EXPECT_EQ(table.kind_for(GuessSituation::kRoundLeaf), c.kind);
    EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion), JointKind::REVOLUTE);  // not counted
    EXPECT_EQ(KindGuesses::from_json(table.to_json()), table);
  }
}

// A detail decides by its own counts once it has enough joints; the
// source a guess writes gives back the keys it is counted under.
TEST(KindGuesses, DetailsDecideOnceCountedEnough) {
  KindGuesses table;
  table.counts["no_motion"] = {{"rotary", 30}, {"fixed", 10}};
  table.counts["no_motion/held"] = {{"fixed", 8}, {"rotary", 2}};
  table.counts["no_motion/seat"] = {{"fixed", 7}};
  EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion, HELD_DETAIL), JointKind::FIXED);
  EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion, SEAT_DETAIL), JointKind::REVOLUTE);  // too few: the situation's
  EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion, UNREAD_DETAIL), JointKind::REVOLUTE);
  using Keys = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(guess_keys("guess:no-motion(held)"), Keys(std::pair{"no_motion", "no_motion/held"}));
  EXPECT_EQ(guess_keys("guess:no-motion(seat)+ml:gnn-structure"), Keys(std::pair{"no_motion", "no_motion/seat"}));
  EXPECT_EQ(guess_keys("guess:round-leaf"), Keys(std::pair{"round_leaf", ""}));
  EXPECT_EQ(guess_keys("guess:twins"), std::nullopt);
  EXPECT_EQ(guess_keys("geometric:screw"), std::nullopt);
  // Bodies of one rigid group count under their evidence, and the share of
  // a family is read once enough are counted.
  EXPECT_EQ(guess_keys("group:seam"), Keys(std::pair{"group", "group/seam"}));
  EXPECT_EQ(guess_keys("group:group"), Keys(std::pair{"group", ""}));
  EXPECT_EQ(rigid_group_key(features::RigidEvidence::kSeam), "group/seam");
  EXPECT_EQ(rigid_group_key(features::RigidEvidence::kNone), "group");
  ASSERT_TRUE(table.share("no_motion/held", "fixed").has_value());
  EXPECT_DOUBLE_EQ(*table.share("no_motion/held", "fixed"), 0.8);
  EXPECT_EQ(table.share("no_motion/seat", "fixed"), std::nullopt);
  EXPECT_EQ(table.share("group/seam", "fixed"), std::nullopt);
}

TEST(KindGuesses, FileFormAndItsRefusals) {
  KindGuesses table;
  table.counts["no_motion"] = {{"rotary", 2}, {"fixed", 1}};
  EXPECT_EQ(table.to_json().dump(),
            R"({"schema":"vantorel.kind_guesses/1","situations":{"no_motion":{"kind":"revolute",)"
            R"("counts":{"fixed":1,"rotary":2}}}})");
  EXPECT_THROW(KindGuesses::from_json(Json{{"schema", "other/1"}}), std::invalid_argument);
  EXPECT_THROW(KindGuesses::from_json(Json{{"schema", KIND_GUESSES_SCHEMA},
                                           {"situations", {{"no_motion", {{"counts", {{"rotary", -1}}}}}}}}),
               std::invalid_argument);
  const test_support::TempDir dir;
  EXPECT_EQ(load_kind_guesses(dir.path() / "missing.json"), std::nullopt);
  EXPECT_EQ(load_kind_guesses(dir.write("bad.json", "{\"schema\": 3}")), std::nullopt);
  EXPECT_EQ(load_kind_guesses(dir.write("good.json", table.to_json().dump())), table);
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", dir.path().string());
  EXPECT_EQ(shipped_kind_guesses(), KindGuesses{});  // no table shipped there: every guess turns
}

// A guess hinges where the contact's line passes nearest the contact point;
// a fixed guess keeps no line.
TEST(KindGuesses, GuessedJointTakesTheLineThatSuitsItsKind) {
  const ScrewLine turn{.axis = Vec3(0, 0, 2), .point = Vec3(1, 0, 0)};
  const ScrewLine slide{.axis = Vec3::UnitX(), .point = Vec3::Zero(), .slide = true};
  const Vec3 contact(1.5, 0.2, 0.3);

  const auto hinge = guessed_joint("base", "tip", JointKind::REVOLUTE, GuessSituation::kRoundLeaf, {}, turn, contact);
  EXPECT_EQ(hinge.source, "guess:round-leaf");
  EXPECT_EQ(hinge.confidence, GUESS_CONFIDENCE);
  ASSERT_TRUE(hinge.axis);
  EXPECT_TRUE(hinge.axis->isApprox(Vec3::UnitZ()));
  EXPECT_TRUE(hinge.origin_xyz.isApprox(Vec3(1, 0, 0.3)));
  EXPECT_TRUE(hinge.limits);

  const auto fixed = guessed_joint("base", "tip", JointKind::FIXED, GuessSituation::kNoMotion, HELD_DETAIL, turn, contact);
  EXPECT_EQ(fixed.source, "guess:no-motion(held)");
  EXPECT_FALSE(fixed.axis);
  EXPECT_FALSE(fixed.limits);
  EXPECT_TRUE(fixed.origin_xyz.isApprox(contact));

  const auto slider = guessed_joint("base", "tip", JointKind::PRISMATIC, GuessSituation::kNoMotion, {}, slide, contact);
  EXPECT_TRUE(slider.axis->isApprox(Vec3::UnitX()));
  EXPECT_TRUE(slider.origin_xyz.isApprox(contact));

  ContactScrew screw;
  screw.candidates = {slide, turn};
  EXPECT_TRUE(guess_line(screw, slide, JointKind::REVOLUTE).point.isApprox(turn.point));
  EXPECT_TRUE(guess_line(screw, slide, JointKind::PRISMATIC).slide);
  screw.candidates = {slide};
  EXPECT_TRUE(guess_line(screw, slide, JointKind::REVOLUTE).slide);  // nothing turns: the chosen line lends its direction
}

}  // namespace
}  // namespace vantorel::joints
