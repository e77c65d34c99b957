/*
 * Checks the archetype loader, the map forms of the records and the text matcher with gtest. Tests
 * of the reading and ranking rules write small JSON files into a temporary directory; others load
 * the packaged library and check its contents and what it matches. Because the loader caches its
 * result for the whole process, tests that load clear the cache before and after, through the
 * fixture or by hand. The last test runs loading, lookup and clearing on several threads at once.
 */
#include "vantorel/schema/archetypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <set>

#include "test_support/test_support.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"

namespace vantorel::schema {
namespace {

using test_support::TempDir;

// Every test starts from an empty cache and leaves none behind.
class ArchetypeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_archetype_cache(); }
  void TearDown() override { clear_archetype_cache(); }
  // gtest builds a new fixture object for each test, so this member is not shared between tests.
  TempDir dir;
};

TEST_F(ArchetypeLibraryTest, DefaultsOfAnEntryWithOnlyAnIdAndARoleWithOnlyAName) {
  const auto path = dir.write("a.json", R"({"archetypes": [{"id": "x", "roles": [{"role": "r"}]}]})");
  const auto library = load_archetypes(path);
  ASSERT_EQ(library->size(), 1u);
  const Archetype& a = library->front();
  EXPECT_TRUE(a.names.empty() && a.aliases.empty() && a.part_hints.empty());
  EXPECT_EQ(a.topology, "tree");
  EXPECT_EQ(a.dof, Json::object());
  EXPECT_EQ(a.notes, "");
  // The id counts as a phrase, so an archetype without names or aliases can still be matched.
  EXPECT_EQ(a.all_phrases(), std::vector<std::string>{"x"});
  const RoleSpec& r = a.roles.front();
  EXPECT_TRUE(r.tokens.empty());
  EXPECT_EQ(r.type, "fixed");
  EXPECT_FALSE(r.lateral);
  EXPECT_FALSE(r.axis_hint || r.limits || r.actuated || r.group || r.order);
  // Comparing the dumped text fixes the key order, and shows that absent values are written as
  // null instead of being left out.
  EXPECT_EQ(r.to_dict().dump(),
            R"({"role":"r","tokens":[],"type":"fixed","axis_hint":null,"limits":null,"actuated":null,"group":null,"order":null,"lateral":false})");
}

// The five roles cover what counts as empty: "limits" reads [], null and false as absent, and
// "lateral" takes 1 and "yes" as true but 0 and "" as false. If one of them were refused, the
// whole library would be empty and the size check would stop the test.
TEST_F(ArchetypeLibraryTest, RoleValuesAndTheirNullAndEmptyRules) {
  const auto path = dir.write("a.json", R"({"archetypes": [{"id": "x", "roles": [
      {"role": "a", "limits": [], "lateral": 1, "tokens": ["Knee", "knee"]},
      {"role": "b", "limits": null, "lateral": 0, "axis_hint": null, "order": null},
      {"role": "c", "limits": [-1.57, 1.57], "lateral": "", "actuated": false, "group": "lower_limb", "order": 2},
      {"role": "d", "limits": false, "lateral": "yes"},
      {"role": "e", "limits": [-1, 2.0]}]}]})");
  const auto library = load_archetypes(path);
  ASSERT_EQ(library->size(), 1u);
  const auto& roles = library->front().roles;
  ASSERT_EQ(roles.size(), 5u);
  EXPECT_FALSE(roles[0].limits);
  EXPECT_TRUE(roles[0].lateral);
  EXPECT_EQ(roles[0].tokens, (std::vector<std::string>{"Knee", "knee"}));  // kept as written, in order
  EXPECT_FALSE(roles[1].limits);
  EXPECT_FALSE(roles[1].lateral);
  ASSERT_TRUE(roles[2].limits);
  EXPECT_EQ(roles[2].to_dict()["limits"].dump(), "[-1.57,1.57]");
  EXPECT_FALSE(roles[2].lateral);
  // An optional equals false only when it holds a value, so this tells "actuated": false from an
  // absent one. The next line does the same for the order.
  EXPECT_EQ(roles[2].actuated, false);
  EXPECT_EQ(roles[2].order, 2);
  EXPECT_FALSE(roles[3].limits);
  EXPECT_TRUE(roles[3].lateral);
  // Numbers stand as written: an integer limit stays an integer in the map form.
  EXPECT_EQ(roles[4].limits, (std::pair{-1.0, 2.0}));
  // The stored doubles alone would print as [-1.0,2.0]; this text shows that to_dict used the pair
  // as read.
  EXPECT_EQ(roles[4].to_dict()["limits"].dump(), "[-1,2.0]");
}

TEST_F(ArchetypeLibraryTest, OneBadEntryAnywhereEmptiesTheWholeLibrary) {
  // The first text puts a valid entry before the bad one, so an empty result shows that good
  // entries are dropped too. The null lists fail because text_list excuses a missing key but not a
  // null. The last text is an ordinary literal, since a raw string would keep \xff as four
  // characters instead of one byte that is invalid in UTF-8.
  const char* bad[] = {
      R"({"archetypes": [{"id": "ok"}, {"names": ["no id"]}]})",
      R"({"archetypes": [{"id": "ok", "roles": [{"tokens": ["no role name"]}]}]})",
      R"({"archetypes": [{"id": "ok", "names": null}]})",
      R"({"archetypes": [{"id": "ok", "roles": [{"role": "r", "tokens": null}]}]})",
      R"({"archetypes": {"id": "ok"}})",
      R"({"archetypes": ["ok"]})",
      R"([{"id": "ok"}])",
      R"({"archetypes": [{"id": "ok"})",
      "{\"archetypes\": [{\"id\": \"ok\xff\"}]}",
  };
  int n = 0;
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // Each text needs its own file name. The cache goes by path, so a reused name would return the
    // empty library of the case before, and the check would pass without reading anything.
    EXPECT_TRUE(load_archetypes(dir.write("bad" + std::to_string(n++) + ".json", text))->empty());
  }
  // A missing file gives an empty library too, not an exception or a null pointer.
  EXPECT_TRUE(load_archetypes(dir.path() / "missing.json")->empty());
}

TEST_F(ArchetypeLibraryTest, CachedPerArgumentUntilCleared) {
  const auto path = dir.path() / "late.json";
  const auto first = load_archetypes(path);
  EXPECT_TRUE(first->empty());
  dir.write("late.json", R"({"archetypes": [{"id": "x"}]})");
  // Equal shared pointers mean the very same vector, not just equal contents; a second read would
  // have made a new one, now holding "x".
  EXPECT_EQ(load_archetypes(path), first);  // the failed read stays cached
  clear_archetype_cache();
  const auto second = load_archetypes(path);
  EXPECT_EQ(second->size(), 1u);
  EXPECT_EQ(load_archetypes(path).get(), second.get());  // the same records for every caller
}

TEST_F(ArchetypeLibraryTest, EmptyPathReadsTheShippedLibraryAndGetArchetypeTakesTheFirstExactId) {
  // With this variable set, the package data folder is the temporary directory, so the default
  // path finds the file written on the next line.
  test_support::ScopedEnv env("VANTOREL_DATA_DIR", dir.path().string());
  dir.write("schema/archetypes.json", R"({"archetypes": [{"id": "arm", "notes": "first"}, {"id": "arm"}]})");
  // The empty path resolves to the package file but has its own cache key, so the following call,
  // which passes nullopt, reads the file again.
  EXPECT_EQ(load_archetypes(std::filesystem::path())->size(), 2u);
  // Two entries share the id "arm" and only the first has notes, which is how the test tells them
  // apart.
  EXPECT_EQ(get_archetype("arm")->notes, "first");
  EXPECT_FALSE(get_archetype("ARM"));
  EXPECT_EQ(list_archetypes().size(), 2u);
}

TEST(ArchetypeRecords, PhrasesAndMapForms) {
  Archetype a{.id = "serial_arm_6dof", .names = {"robot arm"}, .aliases = {"manipulator"}};
  EXPECT_EQ(a.all_phrases(), (std::vector<std::string>{"serial arm 6dof", "robot arm", "manipulator"}));
  EXPECT_EQ(a.to_dict().dump(),
            R"({"id":"serial_arm_6dof","names":["robot arm"],"aliases":["manipulator"],"topology":"tree","dof":{},"roles":[],"part_hints":[],"notes":""})");
  // 0.123456 rounds to 0.1235 at four places. The exact text also shows that "carried" is left out
  // when it is false.
  ArchetypeMatch m{a, 0.123456, "lexical", "robot arm"};
  EXPECT_EQ(m.to_dict().dump(), R"({"id":"serial_arm_6dof","score":0.1235,"tier":"lexical","matched_phrase":"robot arm","confident":false})");
  // The threshold itself counts as confident: 0.45 passes and 0.4499 does not.
  m.score = 0.45;
  EXPECT_TRUE(m.confident());
  m.score = 0.4499;
  EXPECT_FALSE(m.confident());
}

// The shipped library is data: it must hold what the rest of the system
// relies on.
TEST(ShippedArchetypes, AreWellFormed) {
  // This test has no fixture, so it clears by hand. A library that an earlier test cached under
  // the default argument would otherwise be checked in place of the packaged one.
  clear_archetype_cache();
  const auto library = load_archetypes();
  // A packaged file that cannot be read or has a malformed entry shows up here as an empty
  // library, since the loader reports no error. The path is printed to help find it.
  ASSERT_GE(library->size(), 8u) << archetypes_path();
  const std::set<std::string> types{"revolute", "continuous", "prismatic", "fixed"};
  const std::set<std::string> hints{"lateral", "vertical", "forward"};
  const std::set<std::string> groups{"upper_limb", "lower_limb", "central"};
  std::set<std::string> ids;
  int serial = 0;
  for (const Archetype& a : *library) {
    SCOPED_TRACE(a.id);
    // get_archetype stops at the first entry with an id, so a second entry with the same id could
    // not be reached through it.
    EXPECT_TRUE(ids.insert(a.id).second) << "duplicate id";
    serial += a.topology == "serial" ? 1 : 0;
    EXPECT_FALSE(a.names.empty());
    EXPECT_FALSE(a.roles.empty());
    for (const auto& [key, range] : a.dof.items()) {
      SCOPED_TRACE(key);
      // The reader stores "dof" without looking inside, so the shape of each range is checked
      // here, then that 0 <= min <= max.
      ASSERT_TRUE(range.is_array() && range.size() == 2 && range[0].is_number_integer() && range[1].is_number_integer());
      EXPECT_LE(0, range[0].get<int>());
      EXPECT_LE(range[0].get<int>(), range[1].get<int>());
    }
    for (const RoleSpec& r : a.roles) {
      SCOPED_TRACE(r.role);
      // The reader takes any text as a type, so a misspelt one would load without complaint; this
      // check catches it.
      EXPECT_TRUE(types.contains(r.type));
      EXPECT_FALSE(r.tokens.empty());
      for (const std::string& t : r.tokens) EXPECT_EQ(t, util::ascii_lower(t)) << "a capitalised token never matches";
      EXPECT_TRUE(!r.axis_hint || hints.contains(*r.axis_hint));
      EXPECT_TRUE(!r.group || groups.contains(*r.group));
      // The reader accepts any two numbers as limits; here the first must be strictly below the
      // second.
      EXPECT_TRUE(!r.limits || r.limits->first < r.limits->second);
    }
  }
  EXPECT_GE(serial, 1);
  EXPECT_TRUE(ids.contains("humanoid") || ids.contains("biped") || ids.contains("android"));
  clear_archetype_cache();
}

// --- Matching -----------------------------------------------------------------

TEST(ArchetypeMatching, Tokens) {
  // "6" falls to the two-character minimum, and "robot" below is a stop word. "sg90" stays whole
  // because letters and digits form one run, and the "é" ends its run, leaving "articul".
  EXPECT_EQ(match_tokens("6-axis manipulator"), (std::set<std::string>{"axis", "manipulator"}));
  EXPECT_EQ(match_tokens("robot arm"), std::set<std::string>{"arm"});
  EXPECT_EQ(match_tokens("SG90"), std::set<std::string>{"sg90"});
  EXPECT_EQ(match_tokens("ROBOT-ARM"), std::set<std::string>{"arm"});
  EXPECT_EQ(match_tokens("a bras-articulé"), (std::set<std::string>{"bras", "articul"}));
}

// "robot arm" against "arm": both token sets are {arm}, which gives 0.45 + 0.35, and the ratio
// 2*3/(9+3) = 0.5 adds 0.1, so 0.9. "robot" against "arm" has no query tokens left, so only
// characters count: 2*1/(5+3) = 0.25, times 0.2, is 0.05.
TEST(ArchetypeMatching, PhraseScoresOfWorkedExamples) {
  struct Case {
    const char* query;
    const char* phrase;
    double score;
  };
  const Case cases[] = {
      {"robot arm", "arm", 0.9},
      {"robot arm", "robot arm", 1.0},
      {"robot arm", "manipulator", 0.02},
      {"6-axis manipulator", "manipulator", 0.45 * 0.5 + 0.35 + 0.2 * 22.0 / 29.0},
      {"robot", "arm", 0.05},
      {"arm", "manipulator", 0.2 * 4.0 / 14.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.phrase);
    // The tolerance absorbs floating-point rounding in the weighted sum. The check after the loop
    // repeats one case at the four places that to_dict prints.
    EXPECT_NEAR(phrase_score(c.query, match_tokens(c.query), c.phrase), c.score, 1e-12);
  }
  EXPECT_EQ(util::py_round(phrase_score("6-axis manipulator", match_tokens("6-axis manipulator"), "manipulator"), 4),
            0.7267);
}

// Inherits the cache clearing and the temporary directory, and adds a library with more entries
// than the default top_k of 5.
class ArchetypeRanking : public ArchetypeLibraryTest {
 protected:
  // The entries have only an id, so the id with spaces is the sole phrase: "arm_a" is scored as
  // "arm a".
  std::filesystem::path seven() {
    Json doc = {{"archetypes", Json::array()}};
    for (const char* id : {"arm_a", "arm_b", "leg_c", "hand_d", "wheel_e", "drone_f", "dog_g"}) {
      doc["archetypes"].push_back({{"id", id}});
    }
    return dir.write("seven.json", doc.dump());
  }
};

TEST_F(ArchetypeRanking, TopKTiesAndBlankText) {
  const auto path = seven();
  // "arm a" and "arm b" both reduce to the token set {arm}, as single letters are dropped, and
  // both have the ratio 6/14. Each scores 0.45 + 0.35 + 0.0857 = 0.8857.
  const auto ranked = rank_archetypes("robot arm", path, 10);
  // All seven are hits, because each phrase shares at least the space with "robot arm" and so has
  // a character ratio above zero.
  ASSERT_GE(ranked.size(), 7u);
  // "arm a" and "arm b" score alike; the stable sort keeps library order.
  EXPECT_EQ(ranked[0].archetype.id, "arm_a");
  EXPECT_EQ(ranked[1].archetype.id, "arm_b");
  EXPECT_EQ(rank_archetypes("robot arm", path, 2).size(), 2u);
  EXPECT_TRUE(rank_archetypes("robot arm", path, 0).empty());
  const auto [best, candidates] = match_archetype("robot arm", path);
  EXPECT_EQ(candidates.size(), 5u);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->archetype.id, "arm_a");
  for (const std::optional<std::string>& blank : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                  std::optional<std::string>{" \t\u3000"}}) {
    const auto [none, empty] = match_archetype(blank, path);
    EXPECT_FALSE(none);
    EXPECT_TRUE(empty.empty());
  }
}

TEST_F(ArchetypeRanking, EqualScoresKeepLibraryOrderAndTheIdPhraseWinsItsTies) {
  const auto path = dir.write("t.json", R"({"archetypes": [
      {"id": "leg", "names": ["walker"]},
      {"id": "robot_arm", "names": ["robot arm"], "aliases": ["arm"]},
      {"id": "other_arm", "names": ["robot arm"]}]})");
  // "robot_arm" reaches 1.0 through its id phrase and "other_arm" through its name, so library
  // order decides between them. The capitals in the text cost nothing, since both sides are
  // lower-cased.
  const auto ranked = rank_archetypes("Robot Arm", path);
  ASSERT_GE(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].archetype.id, "robot_arm");
  EXPECT_DOUBLE_EQ(ranked[0].score, 1.0);
  EXPECT_EQ(ranked[0].matched_phrase, "robot arm");
  EXPECT_EQ(ranked[1].archetype.id, "other_arm");
  // "robot" is a stop word, so the query has no tokens and no phrase can score above 0.2. A best
  // match is still returned, but it is not confident.
  const auto weak = match_archetype("robot", path);
  ASSERT_TRUE(weak.first);
  EXPECT_FALSE(weak.first->confident());
}

TEST(ArchetypeMatching, ShippedLibraryMatchesCommonClassTexts) {
  clear_archetype_cache();
  const std::pair<const char*, const char*> cases[] = {
      {"robot arm", "serial_arm_6dof"}, {"6-axis manipulator", "serial_arm_6dof"}, {"quadruped", "quadruped"},
      {"humanoid", "humanoid"},         {"quadcopter drone", "multirotor"},        {"parallel gripper", "parallel_gripper"},
      {"mobile base", "diff_drive_base"}, {"biped", "biped"},                    {"robot leg", "single_leg"},
  };
  for (const auto& [text, id] : cases) {
    SCOPED_TRACE(text);
    const auto [best, ranked] = match_archetype(text);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->archetype.id, id);
    // A right first place is not enough: apply_schema uses a match only when it is confident, so
    // these common texts must also reach the threshold.
    EXPECT_TRUE(best->confident());
  }
  clear_archetype_cache();
}

// An arm or a humanoid on wheels matches the arm or the humanoid well, and
// neither archetype holds the wheels: no match is confident.
TEST(ArchetypeMatching, AClassOnAWheeledBaseIsNoOneArchetype) {
  clear_archetype_cache();
  const std::pair<const char*, bool> cases[] = {
      {"mobile manipulator", true}, {"mobile robot arm", true}, {"wheeled humanoid", true},
      {"mobile robot", false},      {"two wheeled robot", false}, {"manipulator", false},
      // A keyword that only begins a longer word names nothing: a cartesian
      // or carbon-fibre arm is no car carrying an arm. Plurals still name.
      {"cartesian robot arm", false}, {"carbon fibre manipulator", false}, {"mobile manipulators", true},
      {"robot arm on a rover", true},
  };
  for (const auto& [text, carried] : cases) {
    SCOPED_TRACE(text);
    const auto [best, ranked] = match_archetype(text);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->carried, carried);
    // This works both ways: a carried text is not confident however well it scores, and each of
    // the other texts must reach the threshold.
    EXPECT_EQ(best->confident(), !carried);
    // The map leaves the key out when it is false, hence the default. Every candidate is checked,
    // not just the best.
    for (const ArchetypeMatch& m : ranked) EXPECT_EQ(m.to_dict().value("carried", false), carried) << m.archetype.id;
  }
  clear_archetype_cache();
}

}  // namespace
}  // namespace vantorel::schema

namespace vantorel::schema {
namespace {

// Threads 0 and 4 clear the cache on every tenth pass, ten times in all, while all eight keep
// loading, so cache hits, misses and refills can overlap.
TEST(ArchetypeLibraryThreads, EveryCallerSeesAWholeLibrary) {
  clear_archetype_cache();
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; `wrong` is
    // shared by reference and is atomic for that reason.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 4 == 0 && i % 10 == 0) clear_archetype_cache();
        const auto library = load_archetypes();
        // A library seen half-built or after a failed read would have fewer than the eight entries
        // the packaged file must hold.
        if (library->size() < 8) ++wrong;
        if (!get_archetype("humanoid")) ++wrong;
      }
    });
  }
  // Joining comes before the check, so that the count is final and no thread still uses `wrong`
  // when the test returns.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  clear_archetype_cache();
}

}  // namespace
}  // namespace vantorel::schema
