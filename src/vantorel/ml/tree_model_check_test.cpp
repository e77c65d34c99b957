#include "vantorel/ml/tree_model_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "vantorel/ml/boosted_trees.h"
#include "vantorel/util/json.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {
namespace {

// A small fitted model as the tree library writes it: three classes, so
// trees of depth two with inner nodes and leaves.
std::string fitted_model() {
  std::vector<float> rows;
  std::vector<int> labels;
  for (int i = 0; i < 30; ++i) {
    rows.push_back(static_cast<float>(i % 10));
    rows.push_back(static_cast<float>(i % 3));
    labels.push_back(i % 3);
  }
  const std::vector<double> weights(labels.size(), 1.0);
  return BoostedTrees::fit(rows, 2, labels, weights, 3, {.rounds = 2, .max_depth = 2}).to_json_text();
}

Json& first_tree(Json& model) { return model["learner"]["gradient_booster"]["model"]["trees"][0]; }

// The first inner node's left child, in the first tree.
std::size_t inner_node(const Json& tree) {
  for (std::size_t i = 0; i < tree["left_children"].size(); ++i) {
    if (tree["left_children"][i] != -1) return i;
  }
  return 0;
}

TEST(TreeModelCheck, FittedModelPassesAndDamagedOnesAreRefusedBeforeTheLibraryRunsThem) {
  if (!boosted_trees_available()) GTEST_SKIP() << "the tree library is not installed";
  const std::string text = fitted_model();
  EXPECT_NO_THROW(check_tree_model(text));
  struct Case {
    const char* what;
    std::function<void(Json&)> damage;
    const char* said;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"child out of range", [](Json& m) { first_tree(m)["left_children"][0] = 999; }, "outside its"},
      {"negative child", [](Json& m) { first_tree(m)["right_children"][0] = -7; }, "outside its"},
      {"a node its own child",
       [](Json& m) {
         Json& t = first_tree(m);
         t["left_children"][0] = 0;
       },
       "reached twice"},
      {"a child hung twice",
       [](Json& m) {
         Json& t = first_tree(m);
         t["right_children"][0] = t["left_children"][0];
       },
       "as both children"},
      {"a loop below the root",
       [](Json& m) {
         Json& t = first_tree(m);
         const std::size_t below = t["left_children"][0].get<std::size_t>();
         t["left_children"][below] = 0;
         if (t["right_children"][below] == -1) t["right_children"][below] = t["right_children"][0];
       },
       "reached twice"},
      {"one child only", [](Json& m) { first_tree(m)["right_children"][inner_node(first_tree(m))] = -1; }, "one child"},
      {"feature past the row", [](Json& m) { first_tree(m)["split_indices"][0] = 2; }, "splits on feature 2 of 2"},
      {"leaf value not finite",
       [nan](Json& m) {
         Json& t = first_tree(m);
         t["split_conditions"][t["left_children"][0].get<std::size_t>()] = nan;
       },
       "not a finite number"},
      {"short node array", [](Json& m) { first_tree(m)["split_indices"].erase(0); }, "one entry for each"},
      {"node count beyond the arrays", [](Json& m) { first_tree(m)["tree_param"]["num_nodes"] = "4000000000"; },
       "one entry for each"},
      {"class past the classes", [](Json& m) { m["learner"]["gradient_booster"]["model"]["tree_info"][0] = 3; },
       "class 3 of 3"},
      {"parent entry disagrees",
       [](Json& m) {
         Json& t = first_tree(m);
         t["parents"][t["left_children"][0].get<std::size_t>()] = 5;
       },
       "names another parent"},
      {"tree count", [](Json& m) { m["learner"]["gradient_booster"]["model"]["gbtree_model_param"]["num_trees"] = "1"; },
       "tree count"},
      {"no tree ensemble", [](Json& m) { m["learner"]["gradient_booster"]["name"] = "gblinear"; }, "no tree ensemble"},
      {"base score", [nan](Json& m) { m["learner"]["learner_model_param"]["base_score"] = nan; }, "base score"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json model = util::json_loads(text);
    c.damage(model);
    const std::string damaged = util::json_dumps(model);
    try {
      BoostedTrees::from_json_text(damaged);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(check_tree_model("{\"learner\": "), std::runtime_error);
}

}  // namespace
}  // namespace vantorel::ml
