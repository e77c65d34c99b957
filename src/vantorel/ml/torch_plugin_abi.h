#ifndef VANTOREL_ML_TORCH_PLUGIN_ABI_H
#define VANTOREL_ML_TORCH_PLUGIN_ABI_H
/* The boundary between libvantorel and the tensor-library plugin
 * (libvantorel_torch.so), which the library opens on first use from its own
 * directory. Plain C, so that neither side depends on the other's C++ types
 * and libvantorel never links the tensor library. The plugin exports one
 * symbol, VT_TORCH_ENTRY, returning the function table below.
 *
 * Conventions: arrays are C-order float32 / int64; a function that can fail
 * returns 0 on success and otherwise non-zero with the reason in `err`. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VT_TORCH_ABI_VERSION 3
#define VT_TORCH_ENTRY "vt_torch_plugin_api"
#define VT_TORCH_PLUGIN_FILE "libvantorel_torch.so"

typedef struct vt_error {
  char message[1024];
} vt_error;

/* A point-cloud joint network with its feature statistics. */
typedef struct vt_pointnet vt_pointnet;

typedef struct vt_pointnet_info {
  int64_t n_feats;
  int64_t width;
  int has_axis_reg;
  /* n_feats values each, owned by the network; NULL for a network that was
   * built or trained rather than loaded. */
  const float* feat_mu;
  const float* feat_sd;
} vt_pointnet_info;

typedef struct vt_pointnet_train_input {
  const float* points; /* n x m x 4 */
  int64_t n;
  int64_t m;
  const float* feats; /* n x n_feats, standardised */
  int64_t n_feats;
  const int64_t* type;        /* n */
  const int64_t* axis_cls;    /* n */
  const float* axis_coeffs;   /* n x 3 */
  const uint8_t* articulated; /* n */
  const int64_t* train_idx;   /* n_train positions, ascending */
  int64_t n_train;
  int64_t epochs;
  int64_t width;
  int64_t batch_size;
  uint64_t seed;
} vt_pointnet_train_input;

/* An assembly graph network (two message-passing layers). */
typedef struct vt_gnn vt_gnn;

typedef struct vt_gnn_info {
  int64_t n_feats;
  int64_t width;
  int64_t n_edge_feats; /* 0: the network takes no edge features */
  int64_t n_axis_extra; /* 0: the axis heads take no candidate-axis input */
  /* The checkpoint's "has_actuated_head" and "has_axis_reg" (0 when absent
   * or for a network that was built or trained rather than loaded). */
  int has_actuated_head;
  int has_axis_reg;
} vt_gnn_info;

/* One assembly graph. The inputs are read by the forward pass; the targets
 * only by training (NULL in a forward call). */
typedef struct vt_gnn_graph {
  const float* node_points; /* n_nodes x n_points x 3 */
  int64_t n_nodes;
  int64_t n_points;
  const float* node_feats; /* n_nodes x n_feats */
  const int64_t* edges;    /* n_edges x 2, each index in [0, n_nodes) */
  int64_t n_edges;
  const float* edge_feats; /* n_edges x n_edge_feats, or NULL */
  const float* axis_extra; /* n_edges x n_axis_extra, or NULL */
  const uint8_t* is_joint;    /* n_edges */
  const int64_t* edge_type;   /* n_edges, class index on joint edges */
  const int64_t* axis_cls;    /* n_edges, 0..2 */
  const float* axis_reg;      /* n_edges x 3 */
  const uint8_t* articulated; /* n_edges */
  const uint8_t* actuated;    /* n_edges, or NULL when the record has none */
} vt_gnn_graph;

typedef struct vt_gnn_train_input {
  const vt_gnn_graph* graphs; /* the training graphs */
  int64_t n_graphs;
  /* epochs x n_graphs positions into `graphs`: the visiting order of each
   * epoch, drawn by the caller from the generator that made the split. */
  const int64_t* order;
  int64_t epochs;
  int64_t n_feats;
  int64_t width;
  int64_t n_edge_feats;
  int64_t n_axis_extra;
  const float* class_weights; /* 4, in type-class order */
  double gamma;
  uint64_t seed;
  const char* device; /* "cpu" or "cuda" */
} vt_gnn_train_input;

/* The five per-edge outputs of one forward pass, caller-owned buffers. */
typedef struct vt_gnn_outputs {
  float* struct_logit; /* n_edges */
  float* type_logits;  /* n_edges x 4 */
  float* axis_logits;  /* n_edges x 3 */
  float* axis_reg;     /* n_edges x 3 */
  float* actuated;     /* n_edges */
} vt_gnn_outputs;

typedef struct vt_torch_api {
  int abi_version;
  /* The tensor library's intra-op thread count (n >= 1). */
  void (*set_num_threads)(int n);
  /* 1 when training would run on a CUDA device, else 0. */
  int (*cuda_available)(void);
  /* Reads a checkpoint; every parameter of the network must be present with
   * its shape. */
  int (*pointnet_load)(const char* path, vt_pointnet** out, vt_error* err);
  /* A freshly initialised network, seeded with `seed`. */
  int (*pointnet_create)(int64_t n_feats, int64_t width, uint64_t seed, vt_pointnet** out, vt_error* err);
  /* Overwrites one parameter by its saved name; `count` must be its size. */
  int (*pointnet_set_param)(vt_pointnet* net, const char* name, const float* values, int64_t count, vt_error* err);
  void (*pointnet_info)(const vt_pointnet* net, vt_pointnet_info* info);
  /* One evaluation-mode pass without gradients over `batch` clouds of
   * `n_points` rows: type logits (batch x 4), axis-class logits (batch x 3)
   * and axis coefficients (batch x 3). */
  int (*pointnet_forward)(vt_pointnet* net, const float* points, int64_t batch, int64_t n_points, const float* feats,
                          float* type_logits, float* axis_logits, float* axis_reg, vt_error* err);
  /* Trains a fresh network; fails when no optimisation step was taken. */
  int (*pointnet_train)(const vt_pointnet_train_input* input, vt_pointnet** out, vt_error* err);
  /* Writes the checkpoint atomically (temporary file, then rename). */
  int (*pointnet_save)(const vt_pointnet* net, const char* path, const float* feat_mu, const float* feat_sd,
                       int has_axis_reg, vt_error* err);
  void (*pointnet_free)(vt_pointnet* net);

  /* Reads "joint_gnn.pt": "state_dict" and "n_feats" required, the other
   * sizes defaulted; every parameter present with its shape except those of
   * the axis-regression and actuation heads, which may be missing together
   * with their flag. The network comes back in evaluation mode on the CPU. */
  int (*gnn_load)(const char* path, vt_gnn** out, vt_error* err);
  /* A freshly initialised network, seeded with `seed`, in evaluation mode. */
  int (*gnn_create)(int64_t n_feats, int64_t width, int64_t n_edge_feats, int64_t n_axis_extra, uint64_t seed,
                    vt_gnn** out, vt_error* err);
  /* Overwrites one parameter by its saved name; `count` must be its size. */
  int (*gnn_set_param)(vt_gnn* net, const char* name, const float* values, int64_t count, vt_error* err);
  void (*gnn_info)(const vt_gnn* net, vt_gnn_info* info);
  /* One evaluation-mode pass without gradients over one graph. An edge
   * index outside the graph's nodes is an error. */
  int (*gnn_forward)(vt_gnn* net, const vt_gnn_graph* graph, const vt_gnn_outputs* out, vt_error* err);
  /* Trains a fresh network (one graph per optimisation step); it comes back
   * in evaluation mode on the training device. */
  int (*gnn_train)(const vt_gnn_train_input* input, vt_gnn** out, vt_error* err);
  /* Writes "joint_gnn.pt" atomically with "has_actuated_head" true and the
   * given "has_axis_reg". */
  int (*gnn_save)(const vt_gnn* net, const char* path, int has_axis_reg, vt_error* err);
  void (*gnn_free)(vt_gnn* net);

  /* The tensor library's version text ("1.13.0"), static storage. */
  const char* (*library_version)(void);
} vt_torch_api;

typedef const vt_torch_api* (*vt_torch_entry_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
