/*
 * Checks how counts become a kind, how source strings map back to table keys, how the table
 * survives JSON, and which line a guessed joint takes. Most tests fill the table's maps by hand,
 * so an expected kind can be worked out from the numbers beside it. Several then send the table
 * through to_json and from_json and compare it with itself, which ties the stored form to the one
 * in memory. The file test alone uses the disk, with a temporary folder that also stands in for
 * the package data folder.
 */
#include "vantorel/joints/kind_guess.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

// Runs pooled counts without modes through kind_for, for a situation whose constant answer is
// REVOLUTE and for the ball leaf, whose constant is FIXED.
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
    // In the first case this stores an empty map, so the key is found but sums to zero. The
    // no-motion check below covers the other way to the constant, a key that is absent.
    table.counts["round_leaf"] = c.counts;
    EXPECT_EQ(table.kind_for(GuessSituation::kRoundLeaf), c.kind);
    EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion), JointKind::REVOLUTE);  // not counted
    // Balls that no table counted are held fixed, as every one measured was.
    EXPECT_EQ(table.kind_for(GuessSituation::kBallLeaf), JointKind::FIXED);
    table.counts["ball_leaf"] = c.counts;
    // Empty counts must still give FIXED here, although the tie order alone would answer rotary.
    EXPECT_EQ(table.kind_for(GuessSituation::kBallLeaf), c.counts.empty() ? JointKind::FIXED : c.kind);
    // The empty entry has to come back as a key with no counts, or the tables would differ.
    EXPECT_EQ(KindGuesses::from_json(table.to_json()), table);
  }
}

// A detail decides by its own counts once it has enough joints; the
// source a guess writes gives back the keys it is counted under.
TEST(KindGuesses, DetailsDecideOnceCountedEnough) {
  KindGuesses table;
  // The situation leans to rotary, 30 to 10, while both details lean to fixed, so the kind
  // returned shows which entry decided. Held has 10 joints, enough for its own say; seat has 7,
  // one short of MIN_DETAIL_JOINTS.
  table.counts["no_motion"] = {{"rotary", 30}, {"fixed", 10}};
  table.counts["no_motion/held"] = {{"fixed", 8}, {"rotary", 2}};
  table.counts["no_motion/seat"] = {{"fixed", 7}};
  EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion, HELD_DETAIL), JointKind::FIXED);
  EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion, SEAT_DETAIL), JointKind::REVOLUTE);  // too few: the situation's
  // This detail has no entry at all and takes the same way back to the situation.
  EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion, UNREAD_DETAIL), JointKind::REVOLUTE);
  using Keys = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(guess_keys("guess:no-motion(held)"), Keys(std::pair{"no_motion", "no_motion/held"}));
  // Whatever follows the closing parenthesis is ignored.
  EXPECT_EQ(guess_keys("guess:no-motion(seat)+ml:gnn-structure"), Keys(std::pair{"no_motion", "no_motion/seat"}));
  EXPECT_EQ(guess_keys("guess:round-leaf"), Keys(std::pair{"round_leaf", ""}));
  // A plus sign straight after the prefix means there is no detail, so the second key is empty.
  EXPECT_EQ(guess_keys("guess:slide-or-turn+geom:wheel"), Keys(std::pair{"slide_or_turn", ""}));
  EXPECT_EQ(guess_keys("guess:ball-leaf"), Keys(std::pair{"ball_leaf", ""}));
  // Shares the start "guess:" but matches no situation's full prefix.
  EXPECT_EQ(guess_keys("guess:twins"), std::nullopt);
  EXPECT_EQ(guess_keys("geometric:screw"), std::nullopt);
  // Bodies of one rigid group count under their evidence, and the share of
  // a family is read once enough are counted.
  EXPECT_EQ(guess_keys("group:seam"), Keys(std::pair{"group", "group/seam"}));
  // The word "group" names the group key itself, so no detailed key is formed from it.
  EXPECT_EQ(guess_keys("group:group"), Keys(std::pair{"group", ""}));
  EXPECT_EQ(rigid_group_key(features::RigidEvidence::kSeam), "group/seam");
  EXPECT_EQ(rigid_group_key(features::RigidEvidence::kNone), "group");
  // An assertion that stops the test, because the next check dereferences the optional.
  ASSERT_TRUE(table.share("no_motion/held", "fixed").has_value());
  // 8 fixed of 10 joints.
  EXPECT_DOUBLE_EQ(*table.share("no_motion/held", "fixed"), 0.8);
  // Seat has too few joints and the seam key below was never counted; both give nullopt, not a
  // share of zero.
  EXPECT_EQ(table.share("no_motion/seat", "fixed"), std::nullopt);
  EXPECT_EQ(table.share("group/seam", "fixed"), std::nullopt);
}

// A movable guess holds only where every scene mode counted on enough
// joints finds the movable family likelier than fixed: a contact rigid in
// per-body exports is fixed even where one part per link outweighs it.
TEST(KindGuesses, AMovableGuessNeedsEveryModeToFindItLikelierThanFixed) {
  struct Case {
    const char* what;
    FamilyCounts links;
    FamilyCounts bodies;
    JointKind kind;
  };
  // The pooled counts are the two modes added up. In the second case they favour rotary, 120 to
  // 80, yet the bodies' 40 to 60 makes the answer FIXED. In the case of too few, the bodies hold 6
  // joints, under the minimum of 8, and are skipped. In the last case the pooled 22 to 32 is
  // already fixed, and the bodies' lean to rotary cannot undo it.
  const Case cases[] = {
      {"both modes turn most", {{"rotary", 84}, {"fixed", 40}}, {{"rotary", 79}, {"fixed", 54}}, JointKind::REVOLUTE},
      {"per body finds it fixed", {{"rotary", 80}, {"fixed", 20}}, {{"rotary", 40}, {"fixed", 60}}, JointKind::FIXED},
      {"one part per link finds it fixed", {{"rotary", 3}, {"fixed", 9}}, {{"rotary", 50}, {"fixed", 10}}, JointKind::FIXED},
      {"a tie in one mode is no evidence of a joint", {{"rotary", 30}, {"fixed", 10}}, {{"rotary", 12}, {"fixed", 12}},
       JointKind::FIXED},
      {"a mode counted on too few says nothing", {{"rotary", 30}, {"fixed", 10}}, {{"fixed", 5}, {"rotary", 1}},
       JointKind::REVOLUTE},
      {"a slide needs both modes too", {{"prismatic", 20}, {"fixed", 2}}, {{"prismatic", 9}, {"fixed", 9}},
       JointKind::FIXED},
      {"fixed most pooled stays fixed", {{"rotary", 2}, {"fixed", 30}}, {{"rotary", 20}, {"fixed", 10}}, JointKind::FIXED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KindGuesses table;
    FamilyCounts& pooled = table.counts["no_motion/held"];
    for (const FamilyCounts* mode : {&c.links, &c.bodies}) {
      for (const auto& [family, n] : *mode) pooled[family] += n;
    }
    // Stored under the detailed key, since kind_for reads the modes of the entry that decides.
    table.mode_counts["no_motion/held"] = {{"links", c.links}, {"bodies", c.bodies}};
    table.counts["no_motion"] = {{"rotary", 500}};  // the situation's own counts never overrule its detail's
    EXPECT_EQ(table.kind_for(GuessSituation::kNoMotion, HELD_DETAIL), c.kind);
    const KindGuesses read = KindGuesses::from_json(table.to_json());
    EXPECT_EQ(read, table);
    // The kind written to the file must pass the same check by mode as kind_for, not follow the
    // pooled counts alone.
    EXPECT_EQ(table.to_json().at("situations").at("no_motion/held").at("kind"), std::string(models::to_string(c.kind)));
  }
}

// A table counted before the modes were kept apart reads as it always did,
// its pooled counts deciding; one with them keeps every mode's counts.
TEST(KindGuesses, ReadsTablesWithAndWithoutCountsByMode) {
  const Json before = Json::parse(R"({"schema": "vantorel.kind_guesses/1", "situations": {
      "no_motion": {"kind": "revolute", "counts": {"fixed": 160, "prismatic": 6, "rotary": 288}},
      "no_motion/seat": {"kind": "revolute", "counts": {"fixed": 41, "rotary": 61}}}})");
  const KindGuesses old_table = KindGuesses::from_json(before);
  EXPECT_TRUE(old_table.mode_counts.empty());
  EXPECT_EQ(old_table.counts.at("no_motion").at("rotary"), 288);
  // Seat has 102 joints here, so its own 61 rotary against 41 fixed decide.
  EXPECT_EQ(old_table.kind_for(GuessSituation::kNoMotion, SEAT_DETAIL), JointKind::REVOLUTE);
  // The member is left out rather than written empty, so a table without modes keeps its form.
  EXPECT_FALSE(old_table.to_json().at("situations").at("no_motion").contains("counts_by_mode"));

  const Json after = Json::parse(R"({"schema": "vantorel.kind_guesses/1", "situations": {
      "no_motion/seat": {"kind": "fixed", "counts": {"fixed": 39, "rotary": 67},
                         "counts_by_mode": {"bodies": {"fixed": 25, "rotary": 13}, "links": {"fixed": 14, "rotary": 54}}}}})");
  const KindGuesses new_table = KindGuesses::from_json(after);
  EXPECT_EQ(new_table.mode_counts.at("no_motion/seat").at("bodies").at("fixed"), 25);
  // Pooled counts say rotary, 67 to 39, but the bodies hold 25 fixed against 13 rotary.
  EXPECT_EQ(new_table.kind_for(GuessSituation::kNoMotion, SEAT_DETAIL), JointKind::FIXED);
  // Since reading ignores the stored kind, equality also shows that "fixed" was worked out again
  // from the counts.
  EXPECT_EQ(new_table.to_json(), after);

  // The pooled counts are valid in each case, so the refusal must come from the counts by mode: no
  // object, a negative count, and a mode that holds a number.
  for (const char* bad : {R"({"no_motion": {"counts": {"rotary": 1}, "counts_by_mode": 3}})",
                          R"({"no_motion": {"counts": {"rotary": 1}, "counts_by_mode": {"links": {"rotary": -2}}}})",
                          R"({"no_motion": {"counts": {"rotary": 1}, "counts_by_mode": {"links": 7}}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(KindGuesses::from_json(Json{{"schema", KIND_GUESSES_SCHEMA}, {"situations", Json::parse(bad)}}),
                 std::invalid_argument);
  }
}

TEST(KindGuesses, FileFormAndItsRefusals) {
  KindGuesses table;
  table.counts["no_motion"] = {{"rotary", 2}, {"fixed", 1}};
  // Compares the exact text, so the order of members matters: kind before counts as to_json writes
  // them, and families sorted by their map although rotary was set first.
  EXPECT_EQ(table.to_json().dump(),
            R"({"schema":"vantorel.kind_guesses/1","situations":{"no_motion":{"kind":"revolute",)"
            R"("counts":{"fixed":1,"rotary":2}}}})");
  EXPECT_THROW(KindGuesses::from_json(Json{{"schema", "other/1"}}), std::invalid_argument);
  EXPECT_THROW(KindGuesses::from_json(Json{{"schema", KIND_GUESSES_SCHEMA},
                                           {"situations", {{"no_motion", {{"counts", {{"rotary", -1}}}}}}}}),
               std::invalid_argument);
  const test_support::TempDir dir;
  EXPECT_EQ(load_kind_guesses(dir.path() / "missing.json"), std::nullopt);
  // This is well-formed JSON with a wrong schema; the loader answers with nullopt where from_json
  // on its own would throw.
  EXPECT_EQ(load_kind_guesses(dir.write("bad.json", "{\"schema\": 3}")), std::nullopt);
  EXPECT_EQ(load_kind_guesses(dir.write("good.json", table.to_json().dump())), table);
  // Points the package data folder at the temporary one, where KIND_GUESSES_FILE was not written.
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", dir.path().string());
  EXPECT_EQ(shipped_kind_guesses(), KindGuesses{});  // no table shipped there: every guess turns
}

// A guess hinges where the contact's line passes nearest the contact point;
// a fixed guess keeps no line.
TEST(KindGuesses, GuessedJointTakesTheLineThatSuitsItsKind) {
  // The axis has length 2, so the checks below fail unless it is normalised before use.
  const ScrewLine turn{.axis = Vec3(0, 0, 2), .point = Vec3(1, 0, 0)};
  const ScrewLine slide{.axis = Vec3::UnitX(), .point = Vec3::Zero(), .slide = true};
  const Vec3 contact(1.5, 0.2, 0.3);

  const auto hinge = guessed_joint("base", "tip", JointKind::REVOLUTE, GuessSituation::kRoundLeaf, {}, turn, contact);
  EXPECT_EQ(hinge.source, "guess:round-leaf");
  EXPECT_EQ(hinge.confidence, GUESS_CONFIDENCE);
  ASSERT_TRUE(hinge.axis);
  EXPECT_TRUE(hinge.axis->isApprox(Vec3::UnitZ()));
  // The contact lies 0.3 along the axis from the line's point, and its sideways offset of (0.5,
  // 0.2) is dropped.
  EXPECT_TRUE(hinge.origin_xyz.isApprox(Vec3(1, 0, 0.3)));
  EXPECT_TRUE(hinge.limits);

  // Gets the same turning line as the hinge, yet must keep neither axis nor limits and stay at the
  // contact point.
  const auto fixed = guessed_joint("base", "tip", JointKind::FIXED, GuessSituation::kNoMotion, HELD_DETAIL, turn, contact);
  EXPECT_EQ(fixed.source, "guess:no-motion(held)");
  EXPECT_FALSE(fixed.axis);
  EXPECT_FALSE(fixed.limits);
  EXPECT_TRUE(fixed.origin_xyz.isApprox(contact));

  const auto slider = guessed_joint("base", "tip", JointKind::PRISMATIC, GuessSituation::kNoMotion, {}, slide, contact);
  EXPECT_TRUE(slider.axis->isApprox(Vec3::UnitX()));
  // Projecting onto the slide's line would give (1.5, 0, 0); a slide must keep the contact itself.
  EXPECT_TRUE(slider.origin_xyz.isApprox(contact));

  ContactScrew screw;
  // The slide comes first, so a revolute guess has to pass over it to reach the turn.
  screw.candidates = {slide, turn};
  EXPECT_TRUE(guess_line(screw, slide, JointKind::REVOLUTE).point.isApprox(turn.point));
  EXPECT_TRUE(guess_line(screw, slide, JointKind::PRISMATIC).slide);
  screw.candidates = {slide};
  EXPECT_TRUE(guess_line(screw, slide, JointKind::REVOLUTE).slide);  // nothing turns: the chosen line lends its direction
}

}  // namespace
}  // namespace vantorel::joints
