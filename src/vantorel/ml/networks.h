#pragma once
// The learned networks' forward passes on Eigen, read from the checkpoint
// files the tensor plugin trains and writes, so that inference never loads
// the tensor library. Each network is the plugin's evaluation-mode pass
// (dropout off) layer for layer: the point-cloud joint
// network, the assembly graph network and the segmentation network. The
// per-point encoders run in single precision, the layers after the pooling
// sum in double precision and round once, and the mean messages are summed
// in single precision in the tensor library's own order. A
// loaded network is only read by a pass, so threads share one. Every sum
// runs in a fixed order on the calling thread, whatever the thread count.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "vantorel/ml/checkpoint_file.h"
#include "vantorel/ml/graph_tensors.h"

namespace vantorel::ml {

using RowMatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// y = W x + b; W (out x in) as stored, and widened for the layers that sum
// in double precision.
struct DenseLayer {
  RowMatrixF weight;
  Eigen::VectorXf bias;
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> weight_d;
  Eigen::VectorXd bias_d;
  Eigen::Index inputs() const { return weight.cols(); }
  Eigen::Index outputs() const { return weight.rows(); }
};

// The point-cloud joint network: a per-point encoder (4 -> width/4 -> width/2
// -> width, ReLU each) max-pooled over the cloud, joined with the joint
// features, a trunk (-> width -> width/2, ReLU each) and three heads.
class PointNetModel {
 public:
  // Reads "n_feats" (required), "width" (256), "state_dict" (every one of
  // the sixteen parameters with its shape; others ignored), "has_axis_reg"
  // (false) and the feature statistics "feat_mu" / "feat_sd" (n_feats values
  // each when present). Throws CheckpointFileError.
  static PointNetModel load(const std::filesystem::path& path);

  // One cloud of `n_points` rows of (x, y, z, flag) and n_feats standardised
  // features: type logits (4), axis-class logits (3), axis coefficients (3).
  // Throws std::runtime_error for an empty cloud.
  void forward(const float* points, std::int64_t n_points, const float* feats, float type_logits[4],
               float axis_logits[3], float axis_reg[3]) const;

  std::int64_t n_feats = 0;
  std::int64_t width = 0;
  bool has_axis_reg = false;
  std::optional<std::vector<float>> feat_mu, feat_sd;

 private:
  DenseLayer enc_[3], trunk_[2], type_head_, axis_head_, axis_reg_head_;
};

// The assembly graph network: a shared point encoder (3 -> 64 -> 128 ->
// width) max-pooled per node, joined with the node features, two rounds of
// mean messages over the edges in both directions, an edge layer over
// (first, second, edge features) and five heads.
class GraphModel {
 public:
  // Reads "joint_gnn.pt": "state_dict" and "n_feats" required, "width"
  // (128), "n_edge_feats" and "n_axis_extra" (0), "has_actuated_head" and
  // "has_axis_reg" (false). Strict: every parameter with its shape and none
  // of another name, except that the axis-regression and actuation heads
  // may each be missing whole while their flag is not true (their outputs
  // are then zero). Throws CheckpointFileError.
  static GraphModel load(const std::filesystem::path& path);

  // The five outputs for the graph `g` (its edge features read only when
  // the network takes them, its candidate-axis input taken as zeros when
  // absent). Throws std::runtime_error "graph network input: ..." for
  // arrays of the wrong sizes or an edge outside the nodes.
  GraphOutputs forward(const GraphInputs& g) const;

  std::int64_t n_feats = 0;
  std::int64_t width = 0;
  std::int64_t n_edge_feats = 0;
  std::int64_t n_axis_extra = 0;
  bool has_actuated_head = false;
  bool has_axis_reg = false;

 private:
  DenseLayer enc_[3], node0_, mp_[2], edge_, struct_head_, type_head_, axis_head_, axis_reg_head_, actuated_head_;
  bool axis_reg_stored_ = false, actuated_stored_ = false;
};

// The segmentation network: a shared point encoder (3 -> 64 -> width)
// max-pooled per fragment, the fragment features, two rounds of mean
// messages, an edge layer over (h[a] + h[b], |h[a] - h[b]|, edge features)
// and one same-part logit per edge.
class SegmentModel {
 public:
  // Reads "segment_gnn.pt": "state_dict" and "n_feats" required, "width"
  // (96) and "n_edge_feats" (0); strict like the graph network's, with no
  // optional parameter. Throws CheckpointFileError.
  static SegmentModel load(const std::filesystem::path& path);

  // The E logits. Throws like GraphModel::forward.
  std::vector<float> forward(const GraphInputs& g) const;

  std::int64_t n_feats = 0;
  std::int64_t width = 0;
  std::int64_t n_edge_feats = 0;

 private:
  DenseLayer enc_[2], node0_, mp_[2], edge_, same_head_;
};

}  // namespace vantorel::ml
