/*
 * Calls the route functions directly, without an HTTP layer, and checks their status and JSON.
 * Several checks compare the dumped text of the whole body, so they pin the order of keys and the
 * form of numbers as well as the values. Retrieval runs against a recording index, which shows
 * what signature and k it was asked for and whether it was asked at all. The last test reads the
 * published table and calls one handler through it.
 */
#include "vantorel/service/catalogue_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::service {
namespace {

TEST(CatalogueRoutes, TemplatesAndArchetypesListTheirLibraries) {
  const RouteAnswer templates = templates_route();
  EXPECT_EQ(templates.status, 200);
  ASSERT_EQ(templates.body["templates"].size(), 6u);
  EXPECT_EQ(templates.body["templates"][0]["id"], "serial_arm_6dof");
  const RouteAnswer archetypes = archetypes_route();
  EXPECT_EQ(archetypes.status, 200);
  ASSERT_FALSE(archetypes.body["archetypes"].empty());
  EXPECT_EQ(archetypes.body["archetypes"][0].begin().key(), "id");
}

TEST(CatalogueRoutes, MatchEchoesTheRawQuery) {
  const RouteAnswer a = archetypes_match_route({{"q", "  six axis arm "}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["query"], "  six axis arm ");
  ASSERT_TRUE(a.body["best"].is_object());
  // The best match is the first candidate, not a separate result.
  EXPECT_EQ(a.body["best"], a.body["candidates"][0]);
  EXPECT_LE(a.body["candidates"].size(), 5u);
  const RouteAnswer blank = archetypes_match_route({{"q", "   "}});
  // A blank query is answered with 200 and no match, unlike a missing one. The text also fixes
  // "query" before "best", an order that sorted keys would reverse.
  EXPECT_EQ(blank.body.dump(), R"({"query":"   ","best":null,"candidates":[]})");
  EXPECT_EQ(archetypes_match_route({}).status, 422);
}

TEST(CatalogueRoutes, ClassifyPassesWordsAsNames) {
  // An empty q was still sent, so it is classified, here as "other" with confidence 0.0, and not
  // refused.
  const RouteAnswer empty = classify_route({{"q", ""}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body.dump(),
            R"({"query":"","robot_class":"other","confidence":0.0,"classes":["gripper","drone","quadruped",)"
            R"("humanoid","wheeled","leg","arm","other"]})");
  const RouteAnswer spaced = classify_route({{"q", "  quadruped   dog "}});
  EXPECT_EQ(spaced.body["query"], "  quadruped   dog ");
  EXPECT_EQ(spaced.body["robot_class"], "quadruped");
  const RouteAnswer missing = classify_route({});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body.dump(),
            R"({"detail":[{"type":"missing","loc":["query","q"],"msg":"Field required","input":null}]})");
}

TEST(CatalogueRoutes, RetrieveBuildsTheSignatureAndAsksTheIndex) {
  // No index is passed, so the default empty one answers; the signature is still complete, with
  // zeros and a null class.
  const RouteAnswer plain = retrieve_route({});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body.dump(),
            R"({"query":{"robot_class":null,"tokens":[],"dof":{"movable":0,"revolute":0,"prismatic":0,)"
            R"("continuous":0},"type_hist":{"revolute":0,"prismatic":0,"continuous":0}},"matches":[]})");

  std::vector<std::pair<Json, std::int64_t>> asked;
  const NearestRobots index = [&](const Json& signature, std::int64_t k) {
    asked.emplace_back(signature, k);
    // Returns ten rows whatever k is, so the 5 and 3 matches expected below prove that the route
    // itself trims the rows.
    return std::vector<Json>(10, Json{{"name", "r"}, {"score", 0.5}});
  };
  struct Case {
    QueryFields query;
    std::size_t matches;
    std::size_t calls;
  };
  // With no k the default of 5 applies. For k 0 and -2 the index must not be called at all.
  const std::vector<Case> cases = {
      {{}, 5, 1},
      {{{"k", "0"}}, 0, 0},
      {{{"k", "-2"}}, 0, 0},
      {{{"k", "3"}, {"robot_class", ""}, {"tokens", "ur5  arm"}, {"revolute", "6"}}, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.size());
    // Clearing for each case means that after the loop only the last case's call remains. The
    // checks below read that call, so the row with k 3 has to stay last.
    asked.clear();
    const RouteAnswer a = retrieve_route(c.query, index);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body["matches"].size(), c.matches);
    EXPECT_EQ(asked.size(), c.calls);
  }
  EXPECT_EQ(asked[0].second, 3);
  EXPECT_EQ(asked[0].first["robot_class"], nullptr);
  EXPECT_EQ(asked[0].first["tokens"], Json::array({"ur5", "arm"}));
  EXPECT_EQ(asked[0].first["type_hist"]["revolute"], 6);

  for (const char* name : {"movable", "k", "continuous"}) {
    SCOPED_TRACE(name);
    // "1.5" must be refused, not rounded or cut to 1, and "loc" must name the parameter that was
    // wrong.
    const RouteAnswer bad = retrieve_route({{name, "1.5"}}, index);
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(bad.body["detail"][0]["loc"], Json::array({"query", name}));
    EXPECT_EQ(bad.body["detail"][0]["type"], "int_parsing");
  }
}

TEST(CatalogueRoutes, PublishedTableInOrder) {
  std::vector<std::string> paths;
  for (const auto& r : catalogue_routes()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/templates", "/archetypes", "/archetypes/match", "/classify",
                                             "/retrieve"}));
  // Copied by value because the table is a temporary that is gone after this statement.
  const auto retrieve = catalogue_routes().back();
  // Two text parameters and five integers, with k last.
  EXPECT_EQ(retrieve.params.size(), 7u);
  EXPECT_EQ(retrieve.params.back().default_value, 5);
  EXPECT_EQ(retrieve.handler({{"k", "x"}}).status, 422);
}

}  // namespace
}  // namespace vantorel::service
