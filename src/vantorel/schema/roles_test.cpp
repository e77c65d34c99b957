#include "vantorel/schema/roles.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::schema {
namespace {

class RoleTagging : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  RoleLexicon lexicon(const std::string& text) { return read_role_lexicon(dir.write("lib.json", text)); }
};

TEST_F(RoleTagging, LexiconCountsTokensAcrossRolesAndArchetypes) {
  const RoleLexicon lex = lexicon(R"({"archetypes": [
      {"roles": [{"role": "hip", "tokens": ["hip", "thigh_pitch"]}, {"role": "knee", "tokens": ["knee", "pitch"]}]},
      {"roles": [{"role": "ankle", "tokens": ["pitch", "Ankle"]}, {"tokens": ["of"]}, {"role": "x", "tokens": []}]},
      {"id": "no roles"}]})");
  EXPECT_EQ(lex.at("thigh"), "hip");
  EXPECT_EQ(lex.at("pitch"), "hip");  // one count each for hip, knee and ankle: the first counted
  EXPECT_EQ(lex.at("ankle"), "ankle");
  EXPECT_EQ(lex.at("of"), std::nullopt);  // a stop word enters whole; its entry had no role
  EXPECT_FALSE(lex.contains("Ankle"));
  const RoleLexicon twice = lexicon(R"({"archetypes": [{"roles": [{"role": "a", "tokens": ["pad"]},
      {"role": "b", "tokens": ["pad", "pad"]}]}]})");
  EXPECT_EQ(twice.at("pad"), "b");
  EXPECT_TRUE(read_role_lexicon(dir.path() / "missing.json").empty());
  EXPECT_TRUE(lexicon("not json").empty());
  EXPECT_THROW(lexicon(R"({"archetypes": [{"roles": [{"role": "a", "tokens": [3]}]}]})"), std::runtime_error);
  EXPECT_THROW(lexicon(R"([1])"), std::runtime_error);
}

TEST_F(RoleTagging, LongestTokenFirstThenTheRolePrior) {
  const RoleLexicon lex = lexicon(R"({"archetypes": [{"roles": [{"role": "arm", "tokens": ["arm"]},
      {"role": "shoulder", "tokens": ["shoulder"]}]}]})");
  const Json priors = Json::parse(R"({"tokens": {"forearm": {"role": "elbow"}, "blade": {"role": ""},
      "motor": {}, "rotor": {"role": "rotor"}, "bad": 3}})");
  struct Case {
    const char* name;
    std::optional<std::string> role;
  };
  const Case cases[] = {
      {"arm_shoulder_link", "shoulder"},  // the longer token wins whatever the order
      {"forearm_arm", "arm"},             // the lexicon before the prior, however long the prior's token
      {"forearm", "elbow"},               // no lexicon token: the prior
      {"blade_motor_rotor", "rotor"},     // empty entries and roles are passed over
      {"shoulderpitch", std::nullopt},    // whole tokens only
      {"the_left_xy", std::nullopt},      // stop words and short runs give nothing
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tag_role_in(c.name, lex, priors), c.role);
  }
  EXPECT_THROW(tag_role_in("bad_part", lex, priors), std::runtime_error);
  EXPECT_EQ(tag_role_in("forearm", RoleLexicon{}, priors), std::nullopt);  // no library, no prior either
  EXPECT_EQ(read_role_priors(dir.write("p.json", R"({"other": 1})")), Json::object());
}

TEST(RoleTags, ShippedTablesTagJointsAndReportIntent) {
  models::JointPrediction a, b, c;
  a.child = "left_shoulder_link", a.actuated = true;
  b.child = "Part_7", b.actuated = false;
  c.child = "front_left_wheel";
  const Json report = tag_roles({a, b, c});
  EXPECT_EQ(report.dump(),
            R"({"roles":{"left_shoulder_link":"shoulder","front_left_wheel":"drive_wheel"},"intent":{"left_shoulder_link":true,"Part_7":false},"n_roles":2})");
  EXPECT_EQ(tag_roles({}).dump(), R"({"roles":{},"intent":{},"n_roles":0})");
  EXPECT_EQ(tag_role("gimbal_mount"), "base");  // "gimbal" is only in the prior; the lexicon decides
  EXPECT_EQ(tag_role("pan_gimbal"), "head");
  EXPECT_EQ(actuated_prior("elbow", models::JointKind::FIXED), std::nullopt);
}

// A child named twice (two joints onto one link) keeps its first place in
// the report and takes the later joint's intent.
TEST(RoleTags, ARepeatedChildKeepsItsPlaceAndTakesTheLastIntent) {
  models::JointPrediction first, wheel, again;
  first.child = "left_shoulder_link", first.actuated = true;
  wheel.child = "front_left_wheel", wheel.actuated = true;
  again.child = "left_shoulder_link", again.actuated = false;
  EXPECT_EQ(tag_roles({first, wheel, again}).dump(),
            R"({"roles":{"left_shoulder_link":"shoulder","front_left_wheel":"drive_wheel"},)"
            R"("intent":{"left_shoulder_link":false,"front_left_wheel":true},"n_roles":2})");
}

}  // namespace
}  // namespace vantorel::schema
