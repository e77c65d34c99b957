/*
 * Checks the similarity score and its helpers on JSON records, and checks that the compiled path
 * gives the same numbers. One test compares scores with values worked by hand, one feeds records
 * of the wrong shape to both paths, and one scores random signatures compiled against a shared
 * vocabulary and compares each result with the JSON score. The records come from one builder, so
 * the tests vary the contents of the four fields and not their names.
 */
#include "vantorel/retrieval/similarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace vantorel::retrieval {
namespace {

// An empty class becomes JSON null, and two records built that way must not earn the class bonus.
// A braced {} passed for `dof` or `hist` is null as well, so the cases mix null fields with empty
// objects.
Json sig(const std::string& cls, Json dof, Json hist, std::vector<std::string> tokens) {
  return Json{{"robot_class", cls.empty() ? Json(nullptr) : Json(cls)},
              {"dof", std::move(dof)},
              {"type_hist", std::move(hist)},
              {"tokens", tokens}};
}

TEST(Similarity, WeightedBlendOfTheFourTerms) {
  const Json query = sig("arm", {{"movable", 6}, {"revolute", 6}}, {{"revolute", 6}, {"fixed", 2}}, {"arm", "gripper"});
  const Json row = sig("arm", {{"movable", 7}, {"revolute", 7}}, {{"revolute", 7}, {"fixed", 1}}, {"arm", "wrist"});
  const Json route = sig("", {{"movable", 2}, {"revolute", 2}}, {{"revolute", 2}, {"prismatic", 0}, {"continuous", 0}}, {});
  struct Case {
    std::string what;
    Json a, b;
    double expected;
  };
  // Scores are rounded to four places, so short decimals can be compared exactly. In the last case
  // {a, b} and {a} share one of two tokens: 0.3 * 1/2 = 0.15.
  const std::vector<Case> cases = {
      // 0.35 + 0.25 * 0.98387 + 0.3 / 3 + 0.1 = 0.79597.
      {"the worked example", query, row, 0.796},
      {"identical", row, row, 1.0},
      // No fixed count on the route's side: cos = sqrt(1/2), and the DOF
      // vectors (2, 2, 0, 0) agree.
      {"the route's query", route, sig("", {{"movable", 2}, {"revolute", 2}}, {{"revolute", 2}, {"fixed", 2}}, {}),
       std::round((0.35 + 0.25 * std::sqrt(0.5)) * 1e4) / 1e4},
      {"zero counts score nothing", sig("", Json::object(), Json::object(), {"a"}), row, 0.0},
      {"only kinds outside the four", sig("", {{"movable", 7}, {"revolute", 7}}, {{"spherical", 3}}, {}), row, 0.35},
      {"an empty token list", sig("arm", Json::object(), Json::object(), {}), sig("arm", {}, {}, {"arm"}), 0.1},
      {"no class on either side", sig("", Json::object(), Json::object(), {}), sig("", {}, {}, {}), 0.0},
      {"classes compare exactly", sig("Arm", Json::object(), Json::object(), {}), sig("arm", {}, {}, {}), 0.0},
      {"duplicate tokens count once", sig("", {}, {}, {"a", "a", "b"}), sig("", {}, {}, {"a"}), 0.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(similarity(c.a, c.b), c.expected);
    EXPECT_EQ(similarity(c.b, c.a), c.expected);  // symmetric
  }
  EXPECT_NEAR(cosine({0.75, 0, 0, 0.25}, {0.875, 0, 0, 0.125}), 0.98387, 1e-5);
  EXPECT_EQ(cosine({0, 0}, {1, 1}), 0.0);
  // The dot product stops after two entries (1 + 1 = 2), while the longer norm still takes in the
  // 5: 1 + 1 + 25 = 27.
  EXPECT_EQ(cosine({1, 1, 5}, {1, 1}), 2 / (std::sqrt(27.0) * std::sqrt(2.0)));  // the shorter length
  EXPECT_EQ(jaccard({}, {"a"}), 0.0);
  EXPECT_EQ(type_vec(Json{{"spherical", 3}}), (Vec4{0, 0, 0, 0}));
  EXPECT_EQ(dof_vec(nullptr), (Vec4{0, 0, 0, 0}));
}

TEST(Similarity, FieldsOfTheWrongShapeAreRefused) {
  const Json ok = sig("arm", {{"movable", 1}}, Json::object(), {});
  for (const Json& bad : {Json{{"dof", {{"movable", "six"}}}}, Json{{"dof", Json::array({1, 2})}},
                          Json{{"type_hist", {{"revolute", true}}}}, Json{{"tokens", "arm"}}, Json{{"tokens", {1}}},
                          Json("arm")}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(similarity(ok, bad), std::invalid_argument);
    Vocabulary vocabulary;
    // Compiling must not throw for a bad row. The query below is a good one, so the throw there
    // comes from scoring the row.
    const SignatureRow row = compile_row(bad, vocabulary);
    EXPECT_FALSE(row.error.empty());
    EXPECT_THROW(similarity(compile_query(ok, vocabulary), row), std::invalid_argument);
  }
}

// The compiled score is the JSON score to the last bit, over random
// signatures of the shapes both indexes hold.
TEST(Similarity, CompiledRowsScoreAsTheirJson) {
  // The fixed seed repeats a failure under the same standard library.
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> count(0, 9), pick(0, 11);
  const std::vector<std::string> words = {"arm", "leg", "wheel", "base", "hand", "rotor", "hip", "knee",
                                          "link", "tool", "cam", "shell"};
  const std::vector<std::string> classes = {"", "arm", "wheeled", "quadruped"};
  const auto random_sig = [&] {
    Json dof = Json::object(), hist = Json::object();
    for (const char* k : {"movable", "revolute", "prismatic", "continuous"}) {
      // A draw of 0 to 2 leaves the key out, and a key that is kept can still hold 0.
      if (count(gen) > 2) dof[k] = count(gen);
    }
    // "planar" is not among TYPE_KEYS, so both paths must leave it out of the sum.
    for (const char* k : {"revolute", "continuous", "prismatic", "fixed", "planar"}) {
      if (count(gen) > 3) hist[k] = count(gen);
    }
    std::vector<std::string> tokens;
    for (int i = count(gen); i > 0; --i) tokens.push_back(words[pick(gen)]);
    return sig(classes[count(gen) % 4], dof, hist, tokens);
  };
  std::vector<Json> rows;
  Vocabulary vocabulary;
  std::vector<SignatureRow> compiled;
  for (int i = 0; i < 300; ++i) {
    rows.push_back(random_sig());
    compiled.push_back(compile_row(rows.back(), vocabulary));
  }
  for (int q = 0; q < 50; ++q) {
    Json query = random_sig();
    // The rows are compiled already, so this token has no id, yet it must still enlarge the union:
    // {arm, never_indexed} against {arm} is 1/2, not 1.
    query["tokens"].push_back("never_indexed");
    const SignatureRow cq = compile_query(query, vocabulary);
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(similarity(cq, compiled[i]), similarity(query, rows[i]));
  }
}

}  // namespace
}  // namespace vantorel::retrieval
