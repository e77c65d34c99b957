#pragma once
// The structure of a gradient-boosted tree model, checked before the tree
// library is handed it. The trees run inside this process, and the library
// takes a model file at its word: a child index past the node array reads
// outside it, a node that is its own descendant walks forever, a split on a
// feature a row does not have reads past the row. A model file is input like
// any other, so it is refused with a clear error instead.

#include <string_view>

namespace vantorel::ml {

// Checks the library's JSON model text (what BoostedTrees::to_json_text
// writes): one tree ensemble ("gbtree") of numerical splits with scalar
// leaves; per tree, node arrays as long as its node count, every reachable
// inner node with two distinct children inside the array, each node reached
// once from the root (no cycle, no shared child) with a parent entry that
// names the node it hangs from, split features inside the model's feature
// count, split thresholds and leaf values finite; one class index per tree
// inside the class count; a finite base score. Throws std::runtime_error
// naming the tree and node at fault.
void check_tree_model(std::string_view model_json);

}  // namespace vantorel::ml
