/*
 * Checks the name tokenizer, the loading and caching of the prior table, the switch, and the two
 * name-based suggestions. The loading tests write small files into a temporary folder and depend
 * on the process-wide cache, so the path used and the order of calls matter there. The suggestion
 * tests pass their own table by pointer and so do not touch that cache. Most rows come in pairs on
 * both sides of a threshold.
 */
#include "vantorel/joints/semantic_prior_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace vantorel::joints {
namespace {

using Tokens = std::vector<std::string>;

// "Left_Upper_Arm_Link2" keeps just "arm", as the other three runs are stop words, and "ab-cd_ef"
// gives nothing because each run has two letters. Repeats stay in the result, since each one votes
// later.
TEST(Tokenize, NamesGiveTheirWordRunsWithoutStopWords) {
  // The accented literal is split after its bytes because a hex escape takes in all hex digits
  // that follow, and the "c" of "clairage" is one.
  const std::vector<std::pair<std::string, Tokens>> cases = {
      {"Left_Upper_Arm_Link2", {"arm"}},
      {"base_link", {"base"}},
      {"Motor3Bracket", {"motor", "bracket"}},
      {"hip2knee", {"hip", "knee"}},
      {"roller_roller", {"roller", "roller"}},
      {"LINK_1", {}},
      {"Wheel_Front_Left", {"wheel"}},
      {"ab-cd_ef", {}},
      {"wheelwheel", {"wheelwheel"}},
      {"", {}},
      // An accented letter is outside a-z and ends the run before it.
      {"\xC3\x89" "clairage", {"clairage"}},
      // The Kelvin sign lowercases to a plain "k" and joins the run.
      {"\xE2\x84\xAA" "NEE_JOINT", {"knee"}},
      // Dotted capital I lowercases to "i" plus a combining dot, which splits.
      {"\xC4\xB0" "NSERT", {"nsert"}},
      {"gear.housing-v2 cover", {"gear", "housing", "cover"}},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(tokenize(name), expected) << name;
  }
}

TEST(Tokenize, EveryStopWordIsDroppedAndTheListHasFifty) {
  // A set drops repeats, so a size of 50 shows that no word is listed twice.
  EXPECT_EQ(std::set<std::string_view>(STOPWORDS.begin(), STOPWORDS.end()).size(), 50U);
  for (const auto word : STOPWORDS) {
    // Joined by an underscore, the word must be dropped both in the middle of a scan and at its
    // end. The one- and two-letter words fall to the length rule before the list is asked.
    const std::string doubled = std::string(word) + "_" + std::string(word);
    EXPECT_TRUE(tokenize(doubled).empty()) << word;
  }
  // Near-misses of stop words are real tokens.
  EXPECT_EQ(tokenize("links_tops"), (Tokens{"links", "tops"}));
}

TEST(PriorTables, KindTextsAndAuthoritativePrefixes) {
  EXPECT_EQ(kind_from_str("continuous"), JointKind::CONTINUOUS);
  EXPECT_EQ(kind_from_str("fixed"), JointKind::FIXED);
  // "floating" is a type text that a table may hold but that maps to no kind; "Revolute" fails
  // because the match is case-sensitive.
  EXPECT_EQ(kind_from_str("floating"), std::nullopt);
  EXPECT_EQ(kind_from_str("Revolute"), std::nullopt);
  EXPECT_TRUE(is_movable(JointKind::PRISMATIC));
  EXPECT_FALSE(is_movable(JointKind::FIXED));
  // The "brep:" prefix protects a fixed type but not limits, so the same source gives opposite
  // answers for the two lists.
  EXPECT_TRUE(has_prefix_in("brep:coaxial-pair", AUTHORITATIVE_TYPE));
  EXPECT_FALSE(has_prefix_in("brep:coaxial-pair", AUTHORITATIVE_LIMITS));
  EXPECT_TRUE(has_prefix_in("human:review", AUTHORITATIVE_LIMITS));
  EXPECT_FALSE(has_prefix_in("Human", AUTHORITATIVE_TYPE));
}

// Refused inputs include an array around a good table, an object without "tokens", a bare number,
// broken or empty text, a byte that is not UTF-8 and a leading byte order mark. Each gives the
// empty object instead of an exception.
TEST(LoadPriors, OnlyAnObjectHoldingTokensIsATable) {
  test_support::TempDir dir;
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"tokens": {"wheel": {"n": 3}}})", true},
      {R"({"tokens": []})", true},  // member types are not checked here
      {R"([{"tokens": {}}])", false},
      {R"({"shapes": {}})", false},
      {"42", false},
      {"not json", false},
      {"", false},
      {"{\"tokens\": {\"\xFF\": 1}}", false},
      {"\xEF\xBB\xBF{\"tokens\": {}}", false},
  };
  int i = 0;
  for (const auto& [text, accepted] : cases) {
    // Each case gets its own file name: the cache is keyed by path, so rewriting one file would
    // return the first case's answer again.
    const auto file = dir.write("t" + std::to_string(i++) + ".json", text);
    const auto table = load_priors(file.string());
    // A null pointer must stop the test here, since the comparisons below dereference it.
    ASSERT_TRUE(table);
    if (accepted) {
      EXPECT_EQ(*table, Json::parse(text)) << text;
    } else {
      EXPECT_EQ(*table, Json::object()) << text;
    }
  }
  // A folder given as the path cannot be read as a file and ends as the empty object too.
  EXPECT_EQ(*load_priors(dir.path().string()), Json::object());
}

TEST(LoadPriors, CachesOneEntryKeyedByTheArgument) {
  test_support::TempDir dir;
  const auto missing = (dir.path() / "later.json").string();
  // Shared pointers are kept and compared, so the check after the write proves that the same table
  // object came back, not just an equal one.
  const auto first = load_priors(missing);
  EXPECT_EQ(*first, Json::object());
  dir.write("later.json", R"({"tokens": {"arm": {"n": 1}}})");
  // The empty answer is remembered: the file created afterwards is not seen.
  EXPECT_EQ(load_priors(missing), first);

  // A second path evicts the first, because the cache holds a single entry.
  const auto other = dir.write("other.json", R"({"tokens": {}})");
  EXPECT_EQ(load_priors(other.string())->at("tokens"), Json::object());
  // Switching back replaces the single entry and reads the file anew.
  EXPECT_TRUE(load_priors(missing)->at("tokens").contains("arm"));
}

TEST(LoadPriors, EmptyOrNoPathReadsThePackageFile) {
  test_support::TempDir dir;
  // Points the package data folder at the temporary one, so both calls below read the file written
  // here.
  test_support::ScopedEnv env("VANTOREL_DATA_DIR", dir.path().string());
  dir.write("joints/joint_priors.json", R"({"tokens": {"gear": {"n": 2}}})");
  EXPECT_EQ(priors_path(), dir.path() / "joints" / "joint_priors.json");
  EXPECT_TRUE(load_priors(std::string())->at("tokens").contains("gear"));
  // Nullopt is a different cache key from the empty text, so this call reads the file again and
  // does not reuse the answer above.
  EXPECT_TRUE(load_priors()->at("tokens").contains("gear"));
}

TEST(PriorsEnabled, OnlyTheTextOneSwitchesThemOff) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"1", false}, {"0", true}, {"true", true}, {"yes", true}, {"", true}, {std::nullopt, true}};
  // The variable changes on each round, which works because priors_enabled reads it at every call.
  for (const auto& [value, enabled] : cases) {
    test_support::ScopedEnv env("VANTOREL_NO_PRIORS", value);
    EXPECT_EQ(priors_enabled(), enabled) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace vantorel::joints

namespace vantorel::joints {
namespace {

// "n" and the votes are set apart on purpose: "n" decides whether the token may vote, the votes
// decide the result.
Json token_entry(double n, const Json& types) { return {{"n", n}, {"types", types}}; }

TEST(SuggestType, SupportTotalPurityAndTheConfidenceRamp) {
  struct Case {
    const char* name;
    Json tokens;
    std::optional<std::string> type;
    double confidence;
  };
  const std::vector<Case> cases = {
      {"wheel", {{"wheel", token_entry(7, {{"continuous", 20}})}}, std::nullopt, 0},
      {"wheel", {{"wheel", token_entry(8, {{"continuous", 20}})}}, "continuous", 0.84},
      {"wheel", {{"wheel", token_entry(9, {{"continuous", 11}})}}, std::nullopt, 0},
      {"wheel", {{"wheel", token_entry(9, {{"continuous", 12}})}}, "continuous", 0.84},
      {"hinge", {{"hinge", token_entry(9, {{"revolute", 9}, {"fixed", 6}})}}, "revolute", 0.55},
      {"hinge", {{"hinge", token_entry(9, {{"revolute", 11}, {"fixed", 9}, {"prismatic", 0}})}}, std::nullopt, 0},
      {"hinge", {{"hinge", token_entry(9, {{"revolute", 6}, {"continuous", 6}})}}, std::nullopt, 0},
      {"float", {{"float", token_entry(9, {{"floating", 30}})}}, std::nullopt, 0},
      {"slide_rail", {{"slide", token_entry(9, {{"prismatic", 16}})}, {"rail", token_entry(9, {{"prismatic", 2}, {"fixed", 2}})}},
       "prismatic", 0.7675},
      {"nothing_known", {{"wheel", token_entry(9, {{"continuous", 12}})}}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const Json table = {{"tokens", c.tokens}};
    const auto s = suggest_type(c.name, &table);
    ASSERT_EQ(s.has_value(), c.type.has_value()) << c.name << " " << c.tokens.dump();
    if (!s) continue;
    EXPECT_EQ(s->type, *c.type);
    EXPECT_EQ(s->kind, *kind_from_str(*c.type));
    EXPECT_DOUBLE_EQ(s->confidence, c.confidence) << c.tokens.dump();
  }
}

TEST(SuggestType, RepeatedTokensVoteTwiceAndSupportSumsVotesNotN) {
  const Json table = {{"tokens", {{"roller", token_entry(100, {{"continuous", 5.5}, {"fixed", 1}})}}}};
  // "link" is a stop word and the repeated "roller" counts twice, giving continuous 11 and fixed
  // 2.
  const auto s = suggest_type("roller_roller_link", &table);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tokens, (std::vector<std::string>{"roller", "roller"}));
  EXPECT_EQ(s->support, 13);  // 2 * 6.5, fraction cut off
  // 11 / 13 rounded to four places.
  EXPECT_EQ(s->purity, 0.8462);
  // 0.55 + 0.29 * (0.84615 - 0.6) / 0.4 = 0.7285.
  EXPECT_EQ(s->confidence, 0.7285);
  const Json empty = Json::object();
  // An empty table that is passed in is used as it is; the shared one does not step in.
  EXPECT_FALSE(suggest_type("roller", &empty));
  const Json bad = {{"tokens", {{"roller", {{"n", "many"}}}}}};
  EXPECT_THROW(suggest_type("roller", &bad), std::invalid_argument);
}

TEST(SuggestLimits, TokenTierThenGlobalTier) {
  // The same sample count as the "elbow" entry, to set up a tie between the two tokens.
  const Json lim = {{"n", 10}, {"lower", -1.0}, {"upper", 1.0}};
  const Json table = {
      {"tokens",
       {{"elbow", {{"limits", {{"revolute", {{"n", 10}, {"lower", -2.0}, {"upper", 2.0}}}}}}},
        {"wrist", {{"limits", {{"revolute", lim}}}}},
        {"five", {{"limits", {{"revolute", {{"n", 5}, {"lower", 0}, {"upper", 9}}}}}}},
        {"six", {{"limits", {{"revolute", {{"n", 6}, {"lower", "0.5"}, {"upper", "1.5"}}}}}}},
        {"flat", {{"limits", {{"revolute", {{"n", 6}, {"lower", 1}, {"upper", 1}}}}}}},
        {"slider", {{"limits", 0}}}}},
      {"global_limits", {{"revolute", {{"n", 6}, {"lower", -3}, {"upper", 3}}}, {"prismatic", {{"n", 5}, {"lower", 0}, {"upper", 1}}}}}};
  using Range = std::optional<std::pair<double, double>>;
  struct Case {
    const char* name;
    JointKind kind;
    bool allow_global;
    Range expected;
  };
  // The tie at 10 samples goes to the token named first, whichever it is. "five" lacks samples and
  // falls back to the global range if allowed. "flat" has enough samples but equal bounds, and
  // gets nothing even though a global range exists. "slider" has 0 in place of its limits, which
  // reads as absent, and the global prismatic entry has one sample too few.
  for (const auto& c : std::vector<Case>{
           {"elbow_wrist", JointKind::REVOLUTE, true, std::pair{-2.0, 2.0}},
           {"wrist_elbow", JointKind::REVOLUTE, true, std::pair{-1.0, 1.0}},
           {"five", JointKind::REVOLUTE, true, std::pair{-3.0, 3.0}},
           {"five", JointKind::REVOLUTE, false, std::nullopt},
           {"six", JointKind::REVOLUTE, false, std::pair{0.5, 1.5}},
           {"flat", JointKind::REVOLUTE, true, std::nullopt},
           {"slider", JointKind::PRISMATIC, true, std::nullopt},
           {"elbow", JointKind::CONTINUOUS, true, std::nullopt},
           {"elbow", JointKind::FIXED, true, std::nullopt},
       }) {
    EXPECT_EQ(suggest_limits(c.name, c.kind, &table, c.allow_global), c.expected) << c.name;
  }
  const Json broken = {{"tokens", {{"arm", {{"limits", {{"revolute", {{"n", 9}, {"lower", 0}}}}}}}}}};
  // The entry has enough samples to be chosen, so its missing "upper" is an error and not a reason
  // to use another entry.
  EXPECT_ANY_THROW(suggest_limits("arm", JointKind::REVOLUTE, &broken));
  const Json empty = Json::object();
  EXPECT_FALSE(suggest_limits("elbow", JointKind::REVOLUTE, &empty));
}

}  // namespace
}  // namespace vantorel::joints
