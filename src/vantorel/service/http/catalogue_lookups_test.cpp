/*
 * Sends GET requests to a running service and checks the status and JSON that come back through
 * the route table. The first test runs a list of paths, then looks closely at single answers and
 * at the published API description. The second writes a small robot index of its own and checks
 * how its entries are ranked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantorel/service/http/app_fixture_test.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

TEST(ServiceCatalogueRoutes, AnsweredThroughTheRouteTable) {
  test_support::TempDir dir;
  LiveApp live(test_config(dir.path() / "jobs"));
  struct Case {
    std::string path;
    int status;
    std::string check;  // a key the answer holds
  };
  // An empty q counts as sent and is answered, while a missing one is a 422. "two" and "1.5" are
  // both refused for integer parameters.
  const std::vector<Case> cases = {
      {"/templates", 200, "templates"},
      {"/archetypes", 200, "archetypes"},
      {"/archetypes/match?q=" + percent_encoded("six axis arm"), 200, "best"},
      {"/classify?q=", 200, "classes"},
      {"/classify", 422, "detail"},
      {"/retrieve", 200, "matches"},
      {"/retrieve?movable=two", 422, "detail"},
      {"/retrieve?k=1.5", 422, "detail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = send("GET", live.url(c.path));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(json_of(answer).contains(c.check)) << answer.body;
  }
  const Json classify = json_of(send("GET", live.url("/classify?q=")));
  EXPECT_EQ(classify["robot_class"], "other");
  EXPECT_EQ(classify["confidence"], 0.0);
  EXPECT_EQ(classify["classes"].size(), 8u);
  // With k=0 the matches stay empty whatever the index holds, so the whole answer can be compared
  // as text, key order included. The %20 separates two tokens, and joint counts that were not sent
  // come back as 0.
  const Json retrieve = json_of(send("GET", live.url("/retrieve?tokens=ur5%20arm&revolute=6&k=0")));
  EXPECT_EQ(retrieve.dump(),
            R"({"query":{"robot_class":null,"tokens":["ur5","arm"],"dof":{"movable":0,"revolute":6,"prismatic":0,)"
            R"("continuous":0},"type_hist":{"revolute":6,"prismatic":0,"continuous":0}},"matches":[]})");
  const Json bad = json_of(send("GET", live.url("/retrieve?movable=two")));
  EXPECT_EQ(bad["detail"][0]["loc"], Json::array({"query", "movable"}));
  EXPECT_EQ(bad["detail"][0]["type"], "int_parsing");

  // Published with their descriptions, after /health; integers typed as such.
  const Json api = json_of(send("GET", live.url("/openapi.json")));
  std::vector<std::string> paths;
  for (const auto& [path, item] : api["paths"].items()) paths.push_back(path);
  // Stops the test if there are fewer than six paths, because the next check reads that far.
  // Routes after the sixth are free to change.
  ASSERT_GE(paths.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 6),
            (std::vector<std::string>{"/health", "/templates", "/archetypes", "/archetypes/match", "/classify",
                                      "/retrieve"}));
  const Json& get = api["paths"]["/retrieve"]["get"];
  // Parameters are picked by position, so adding or moving one ahead of these shifts the indexes.
  EXPECT_EQ(get["parameters"][2]["schema"]["type"], "integer");
  EXPECT_EQ(get["parameters"][6]["schema"]["default"], 5);
  EXPECT_EQ(api["paths"]["/archetypes/match"]["get"]["parameters"][0]["description"],
            "Free-text robot class to match.");
}

// /retrieve answers from the robot index in the package data folder.
TEST(ServiceCatalogueRoutes, RetrievalAnswersFromTheRobotIndex) {
  test_support::TempDir dir;
  // The variable and the index file are both in place before the service is built, so they are
  // there whenever it reads them.
  const test_support::ScopedEnv data("VANTOREL_DATA_DIR", (dir.path() / "data").string());
  const auto robot = [](const std::string& name, const std::string& cls, int revolute) {
    return Json{{"robot", name},
                {"repo", name + "_description"},
                {"robot_class", cls},
                {"dof", {{"movable", revolute}, {"revolute", revolute}, {"prismatic", 0}, {"continuous", 0}}},
                {"type_hist", {{"revolute", revolute}}},
                {"tokens", {name}},
                {"rev_span_median", 3.1416}};
  };
  dir.write("data/retrieval/robot_index.json",
            Json{{"version", 1}, {"n_robots", 3}, {"robots", {robot("cart", "wheeled", 0), robot("ur5", "arm", 6),
                                                              robot("kr6", "arm", 6)}}}
                .dump());
  LiveApp live(test_config(dir.path() / "jobs"));
  // Both arms fit the class and the joint counts, but only ur5 has the token. That alone separates
  // 1.0 from 0.7, and k=2 leaves no room for the wheeled cart.
  const Json answer = json_of(send("GET", live.url("/retrieve?robot_class=arm&tokens=ur5&movable=6&revolute=6&k=2")));
  ASSERT_EQ(answer["matches"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["matches"][0]["robot"], "ur5");
  EXPECT_EQ(answer["matches"][0]["score"], 1.0);
  EXPECT_EQ(answer["matches"][1]["robot"], "kr6");
  EXPECT_EQ(answer["matches"][1]["score"], 0.7);
  // A negative k is a valid integer, so it gives an empty list rather than a 422.
  EXPECT_EQ(json_of(send("GET", live.url("/retrieve?k=-1")))["matches"], Json::array());
}

}  // namespace
}  // namespace vantorel::service::http
