#pragma once
// The segmentation network's inference side: whether a model directory holds
// a usable network, and the same-body probability of each candidate edge
// between the convex fragments of one fused mesh (and its complement, the
// cut-boundary score). One network pass serves all fragments. The network
// runs on Eigen (SegmentModel), read from "segment_gnn.pt"; the tensor
// library is never opened for it. The plugin pass below is training's.

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "vantorel/ml/graph_tensors.h"
#include "vantorel/ml/model_dir.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/models.h"

namespace vantorel::ml {

// The checkpoint's file name inside a model directory.
inline constexpr const char* kSegmentCheckpoint = "segment_gnn.pt";

// Scores keyed by the edge as given, (i, j) in the caller's orientation.
using PairProbabilities = std::map<PartPair, double>;

// True when `model_dir` holds "segment_gnn.pt" and a network is built from
// it. Loaded networks are cached per
// directory text (the two most recently used); a directory without one is
// looked at again on the next call, so a checkpoint written later is seen.
// Throws std::runtime_error for a checkpoint that exists but cannot be read
// or built (no "n_feats" or "state_dict", a missing, extra or misshapen
// parameter); nothing is cached then.
bool segment_model_available(const std::filesystem::path& model_dir = default_model_dir());

// The same-body probability (the sigmoid of the network's logit) of every
// edge, fragment k being node k: node clouds, part features and, when the
// network takes them, edge features as the stored training graphs hold them.
// {} when no model is available or `edges` is empty; the fragments are not
// read then. An edge listed twice gives one key. Throws std::out_of_range
// for an endpoint outside the fragments (before the forward pass), and what
// loading, feature extraction and the network throw.
PairProbabilities predict_same_part(const std::vector<models::AssemblyPart>& fragments,
                                    const std::vector<PartPair>& edges,
                                    const std::filesystem::path& model_dir = default_model_dir());

// The same keys, each 1 - the same-body probability: the chance that the
// interface between the two fragments is a real boundary between links.
PairProbabilities predict_cut_boundary(const std::vector<models::AssemblyPart>& fragments,
                                       const std::vector<PartPair>& edges,
                                       const std::filesystem::path& model_dir = default_model_dir());

// The graph as the segmentation network reads it (`same_part`, E flags or
// null, only for training). Points into `g`: valid while it lives unchanged.
vt_segment_graph segment_view(const GraphInputs& g, const std::uint8_t* same_part = nullptr);

// One evaluation pass of `net` over `graph`: the E logits. Throws
// std::runtime_error with the plugin's message.
std::vector<float> run_segment(const vt_torch_api& api, vt_segment_gnn* net, const vt_segment_graph& graph);

}  // namespace vantorel::ml
