#include "vantorel/ml/tree_model_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/util/json.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {
namespace {

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error("tree model: " + why); }

const Json& member(const Json& parent, const char* key, const std::string& where) {
  if (!parent.is_object()) refuse(where + " is not an object");
  const auto it = parent.find(key);
  if (it == parent.end()) refuse(where + " has no \"" + key + "\"");
  return *it;
}

// The library writes its parameters as text ("31"); plain numbers are read
// as well.
std::int64_t whole_number(const Json& value, const std::string& what) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec == std::errc() && end == text.data() + text.size()) return out;
  }
  refuse(what + " is not a whole number: " + value.dump());
}

double real_number(const Json& value, const std::string& what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (const auto v = util::parse_py_float(value.get_ref<const std::string&>())) return *v;
  }
  refuse(what + " is not a number: " + value.dump());
}

// One tree's node arrays, each checked to hold one entry per node.
struct Nodes {
  const Json* left;
  const Json* right;
  const Json* parents;
  const Json* features;
  const Json* conditions;
  const Json* weights;
};

Nodes node_arrays(const Json& tree, std::size_t n, const std::string& where) {
  const auto array = [&](const char* key) -> const Json* {
    const Json& a = member(tree, key, where);
    if (!a.is_array() || a.size() != n) {
      refuse(where + ": \"" + key + "\" does not hold one entry for each of its " + std::to_string(n) + " nodes");
    }
    return &a;
  };
  Nodes nodes{array("left_children"), array("right_children"), array("parents"),
              array("split_indices"), array("split_conditions"), array("base_weights")};
  array("default_left");
  // Categorical splits read category lists this check does not follow; the
  // system never fits them.
  if (const auto types = tree.find("split_type"); types != tree.end()) {
    for (const Json& t : *array("split_type")) {
      if (!t.is_number_integer() || t.get<std::int64_t>() != 0) refuse(where + " has a categorical split");
    }
  }
  if (const auto cats = tree.find("categories_nodes"); cats != tree.end() && !cats->empty()) {
    refuse(where + " has a categorical split");
  }
  return nodes;
}

std::int64_t index_at(const Json& array, std::size_t i, const std::string& what) {
  if (!array[i].is_number_integer()) refuse(what + " is not a whole number: " + array[i].dump());
  return array[i].get<std::int64_t>();
}

void require_finite(const Json& array, std::size_t i, const std::string& what) {
  if (!array[i].is_number() || !std::isfinite(array[i].get<double>())) {
    refuse(what + " is not a finite number: " + array[i].dump());
  }
}

// Walks the tree from its root without recursion; every node is reached at
// most once, so a damaged tree cannot make the walk run on.
void check_tree(const Json& tree, std::size_t k, std::int64_t num_feature) {
  const std::string where = "tree " + std::to_string(k);
  const Json& param = member(tree, "tree_param", where);
  const std::int64_t n = whole_number(member(param, "num_nodes", where + "'s tree_param"), where + "'s node count");
  if (n < 1) refuse(where + " has no nodes");
  if (const auto leaf = param.find("size_leaf_vector"); leaf != param.end() && whole_number(*leaf, where) > 0) {
    refuse(where + " has vector leaves");
  }
  const auto count = static_cast<std::size_t>(n);
  const Nodes nodes = node_arrays(tree, count, where);
  std::vector<char> reached(count, 0);
  std::vector<std::size_t> pending{0};
  reached[0] = 1;
  while (!pending.empty()) {
    const std::size_t i = pending.back();
    pending.pop_back();
    const std::string node = where + ": node " + std::to_string(i);
    const std::int64_t left = index_at(*nodes.left, i, node + "'s left child");
    const std::int64_t right = index_at(*nodes.right, i, node + "'s right child");
    require_finite(*nodes.weights, i, node + "'s weight");
    require_finite(*nodes.conditions, i, node + (left == -1 ? "'s leaf value" : "'s split threshold"));
    if (left == -1 && right == -1) continue;
    if (left == -1 || right == -1) refuse(node + " has one child");
    for (const std::int64_t child : {left, right}) {
      if (child < 0 || child >= n) {
        refuse(node + "'s child " + std::to_string(child) + " is outside its " + std::to_string(n) + " nodes");
      }
    }
    if (left == right) refuse(node + " has node " + std::to_string(left) + " as both children");
    const std::int64_t feature = index_at(*nodes.features, i, node + "'s split feature");
    if (feature < 0 || feature >= num_feature) {
      refuse(node + " splits on feature " + std::to_string(feature) + " of " + std::to_string(num_feature));
    }
    for (const std::int64_t child : {left, right}) {
      const auto c = static_cast<std::size_t>(child);
      if (reached[c] != 0) refuse(where + ": node " + std::to_string(c) + " is reached twice (a cycle)");
      reached[c] = 1;
      if (index_at(*nodes.parents, c, where + ": node " + std::to_string(c) + "'s parent") !=
          static_cast<std::int64_t>(i)) {
        refuse(where + ": node " + std::to_string(c) + " hangs from node " + std::to_string(i) +
               " but names another parent");
      }
      pending.push_back(c);
    }
  }
}

}  // namespace

void check_tree_model(std::string_view model_json) {
  Json doc;
  try {
    doc = util::json_loads(model_json);
  } catch (const std::exception& e) {
    refuse(std::string("not JSON (") + e.what() + ")");
  }
  const Json& learner = member(doc, "learner", "the model");
  const Json& params = member(learner, "learner_model_param", "the learner");
  const std::int64_t num_feature = whole_number(member(params, "num_feature", "the learner"), "the feature count");
  const std::int64_t num_class = whole_number(member(params, "num_class", "the learner"), "the class count");
  if (num_feature < 1) refuse("the model reads no features");
  if (num_class < 0) refuse("the class count is negative");
  if (const auto targets = params.find("num_target"); targets != params.end() && whole_number(*targets, "") != 1) {
    refuse("the model predicts several targets");
  }
  if (!std::isfinite(real_number(member(params, "base_score", "the learner"), "the base score"))) {
    refuse("the base score is not finite");
  }
  const Json& booster = member(learner, "gradient_booster", "the learner");
  const Json& name = member(booster, "name", "the booster");
  if (name != "gbtree") refuse("the booster " + name.dump() + " is no tree ensemble");
  const Json& model = member(booster, "model", "the booster");
  const Json& trees = member(model, "trees", "the ensemble");
  const Json& info = member(model, "tree_info", "the ensemble");
  if (!trees.is_array() || !info.is_array() || trees.size() != info.size()) {
    refuse("\"trees\" and \"tree_info\" are not lists of one length");
  }
  const Json& ensemble = member(model, "gbtree_model_param", "the ensemble");
  if (whole_number(member(ensemble, "num_trees", "the ensemble"), "the tree count") !=
      static_cast<std::int64_t>(trees.size())) {
    refuse("the tree count disagrees with the trees stored");
  }
  const std::int64_t classes = std::max<std::int64_t>(num_class, 1);
  for (std::size_t k = 0; k < trees.size(); ++k) {
    const std::int64_t cls = index_at(info, k, "tree " + std::to_string(k) + "'s class");
    if (cls < 0 || cls >= classes) {
      refuse("tree " + std::to_string(k) + " adds to class " + std::to_string(cls) + " of " + std::to_string(classes));
    }
    check_tree(trees[k], k, num_feature);
  }
}

}  // namespace vantorel::ml
