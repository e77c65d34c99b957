// The C table that libvantorel opens; every C++ exception stops here and
// becomes the error text of the call.
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <torch/version.h>

#include "torch_plugin/compute_lock.h"
#include "torch_plugin/gnn.h"
#include "torch_plugin/gnn_train.h"
#include "torch_plugin/parameters.h"
#include "torch_plugin/point_ae.h"
#include "torch_plugin/pointnet.h"
#include "torch_plugin/segment_gnn.h"
#include "torch_plugin/segment_train.h"
#include "torch_plugin/device.h"
#include "vantorel/ml/torch_plugin_abi.h"

// The handle behind the pointnet_ calls. The nullptr leaves the module holder empty until a
// network is assigned, which has to happen before the handle is given out. Only pointnet_load
// fills the flag and the two feature vectors; a created or trained handle keeps them at false and
// unset.
struct vt_pointnet {
  vantorel::torch_plugin::PointNetJoint net{nullptr};
  bool has_axis_reg = false;
  std::optional<std::vector<float>> feat_mu;
  std::optional<std::vector<float>> feat_sd;
};

// A built or trained network keeps both checkpoint flags false.
struct vt_gnn : vantorel::torch_plugin::LoadedGnn {};

struct vt_segment_gnn {
  vantorel::torch_plugin::SegmentGNN net{nullptr};
};

// Keeps the whole training object rather than just its network, so that successive point_ae_step
// calls work on the same one.
struct vt_point_ae {
  vantorel::torch_plugin::PointAeTraining training;
};

namespace {

using namespace vantorel::torch_plugin;

// Runs body and returns 0, or 1 if it threw. A null err only loses the text, not the return code,
// and err is left untouched on success. The bodies that make a handle write *out as their last
// step, so a failed call leaves the caller's pointer as it was.
template <typename Body>
int guarded(vt_error* err, Body&& body) {
  try {
    body();
    return 0;
  } catch (const std::exception& e) {
    if (err != nullptr) {
      // strncpy adds no terminator when the text fills the space it is given, so the last byte is
      // kept out of the copy and set by hand. A longer message is cut off.
      std::strncpy(err->message, e.what(), sizeof(err->message) - 1);
      err->message[sizeof(err->message) - 1] = '\0';
    }
  } catch (...) {
    if (err != nullptr) std::strncpy(err->message, "unknown error in the tensor plugin", sizeof(err->message) - 1);
  }
  return 1;
}

// A text the caller must give; the standard library's own conversions would
// read through a null pointer.
const char* required(const char* text, const char* what) {
  // Throws, so it has to be called inside a guarded body, where a null path becomes the text "no
  // checkpoint path given".
  if (text == nullptr) throw std::invalid_argument(std::string("no ") + what + " given");
  return text;
}

// Wraps the caller's floats in row-major order without copying or owning them. The buffer must
// outlive the tensor, and the tensor must not be written to, since the const is cast away only to
// satisfy from_blob. Code that keeps the data longer has to clone it, as pointnet_train does.
torch::Tensor float_view(const float* data, std::vector<std::int64_t> shape) {
  return torch::from_blob(const_cast<float*>(data), shape, torch::kFloat32);
}

void set_num_threads(int n) { set_intra_op_threads(n); }

int cuda_available() { return torch::cuda::is_available() ? 1 : 0; }

int pointnet_load(const char* path, vt_pointnet** out, vt_error* err) {
  return guarded(err, [&] {
    LoadedPointNet loaded = load_pointnet(required(path, "checkpoint path"));
    // The unique_ptr owns the handle until it is complete, so an exception while filling it frees
    // it; release then passes ownership to the caller, who returns it through pointnet_free.
    auto handle = std::make_unique<vt_pointnet>();
    handle->net = loaded.net;
    handle->has_axis_reg = loaded.has_axis_reg;
    handle->feat_mu = std::move(loaded.feat_mu);
    handle->feat_sd = std::move(loaded.feat_sd);
    *out = handle.release();
  });
}

int pointnet_create(std::int64_t n_feats, std::int64_t width, std::uint64_t seed, vt_pointnet** out, vt_error* err) {
  return guarded(err, [&] {
    // Seeds the library's global generator before the network is built, because the layers draw
    // their initial weights while being constructed. Seeding afterwards would leave those weights
    // dependent on earlier random draws.
    torch::manual_seed(seed);
    auto handle = std::make_unique<vt_pointnet>();
    handle->net = PointNetJoint(n_feats, width);
    *out = handle.release();
  });
}

int pointnet_set_param(vt_pointnet* net, const char* name, const float* values, std::int64_t count, vt_error* err) {
  // count is a number of floats, not bytes, and set_parameter compares it with the parameter's
  // size before reading values.
  return guarded(err, [&] { set_parameter(*net->net, required(name, "parameter name"), values, count); });
}

void pointnet_info(const vt_pointnet* net, vt_pointnet_info* info) {
  info->n_feats = net->net->n_feats;
  info->width = net->net->width;
  info->has_axis_reg = net->has_axis_reg ? 1 : 0;
  // Lends the handle's own memory instead of copying it, so both pointers end with pointnet_free.
  // Null means that the handle holds no such vector; otherwise the caller reads the length from
  // n_feats.
  info->feat_mu = net->feat_mu ? net->feat_mu->data() : nullptr;
  info->feat_sd = net->feat_sd ? net->feat_sd->data() : nullptr;
}

int pointnet_forward(vt_pointnet* net, const float* points, std::int64_t batch, std::int64_t n_points,
                     const float* feats, float* type_logits, float* axis_logits, float* axis_reg, vt_error* err) {
  return guarded(err, [&] {
    torch::NoGradGuard no_grad;
    // Taken before the mode test, because the training flag belongs to the shared network: two
    // calls on one handle must not switch it while the other is computing. The named variable
    // holds the lock until the outputs have been copied.
    const auto lock = compute_lock();
    // Modules start in training mode and pointnet_create leaves them there, so the switch is made
    // here, on first use.
    if (net->net->is_training()) net->net->eval();
    // The first parameter stands for the whole network, which therefore has to sit on one device.
    // The inputs are moved there; on the CPU, to() returns the same view and copies nothing.
    const torch::Device device = net->net->parameters().front().device();
    const torch::Tensor pts = float_view(points, {batch, n_points, 4}).to(device);
    const torch::Tensor fv = float_view(feats, {batch, net->net->n_feats}).to(device);
    const auto [t, a, r] = net->net->forward(pts, fv);
    const auto copy_out = [](const torch::Tensor& src, float* dst) {
      // memcpy ignores strides, so the result has to be in host memory and contiguous first. No
      // buffer length is passed in, so dst must have room for every element: a (2, 4) result
      // writes 8 floats, or 32 bytes.
      const torch::Tensor host = src.to(torch::kCPU).contiguous();
      std::memcpy(dst, host.data_ptr<float>(), static_cast<std::size_t>(host.numel()) * sizeof(float));
    };
    copy_out(t, type_logits);
    copy_out(a, axis_logits);
    copy_out(r, axis_reg);
  });
}

int pointnet_train(const vt_pointnet_train_input* in, vt_pointnet** out, vt_error* err) {
  return guarded(err, [&] {
    // Cloned, so the training data does not depend on the caller's arrays.
    const auto longs = [](const std::int64_t* data, std::int64_t n) {
      return torch::from_blob(const_cast<std::int64_t*>(data), {n}, torch::kInt64).clone();
    };
    TrainData data;
    // The caller supplies n * m * 4 floats, one cloud after another: 2 clouds of 100 points are
    // 800 floats.
    data.points = float_view(in->points, {in->n, in->m, 4}).clone();
    data.feats = float_view(in->feats, {in->n, in->n_feats}).clone();
    data.type = longs(in->type, in->n);
    data.axis_cls = longs(in->axis_cls, in->n);
    data.axis_coeffs = float_view(in->axis_coeffs, {in->n, 3}).clone();
    // Needs no clone, because the change from bytes to bool already makes a new tensor. Any
    // nonzero byte counts as true.
    data.articulated =
        torch::from_blob(const_cast<std::uint8_t*>(in->articulated), {in->n}, torch::kUInt8).to(torch::kBool);
    data.train_idx = longs(in->train_idx, in->n_train);
    const TrainSettings settings{.epochs = in->epochs, .width = in->width, .batch_size = in->batch_size, .seed = in->seed};
    auto handle = std::make_unique<vt_pointnet>();
    // Concurrent tensor work in one process does not give repeatable
    // results with this math library, so training holds the lock throughout.
    const auto lock = compute_lock();
    handle->net = train_network(data, settings);
    *out = handle.release();
  });
}

int pointnet_save(const vt_pointnet* net, const char* path, const float* feat_mu, const float* feat_sd,
                  int has_axis_reg, vt_error* err) {
  return guarded(err, [&] {
    const auto n = static_cast<std::size_t>(net->net->n_feats);
    // Both arrays must hold n_feats floats, as they are read without a length or null test. The
    // statistics and the flag come from the arguments, not from the handle, so saving a loaded
    // network again means passing its pointnet_info values back in.
    save_pointnet(net->net, required(path, "checkpoint path"), std::vector<float>(feat_mu, feat_mu + n), std::vector<float>(feat_sd, feat_sd + n),
                  has_axis_reg != 0);
  });
}

// Deleting null does nothing, so a handle that was never filled in may be passed if it was set to
// null.
void pointnet_free(vt_pointnet* net) { delete net; }

int gnn_load(const char* path, vt_gnn** out, vt_error* err) {
  return guarded(err, [&] {
    *out = new vt_gnn{load_gnn(required(path, "checkpoint path"))};
  });
}

int gnn_create(std::int64_t n_feats, std::int64_t width, std::int64_t n_edge_feats, std::int64_t n_axis_extra,
               std::uint64_t seed, vt_gnn** out, vt_error* err) {
  return guarded(err, [&] {
    torch::manual_seed(seed);
    auto handle = std::make_unique<vt_gnn>();
    // The four sizes are filled in by position and share one integer type, so a swapped pair would
    // still compile and build a network of the wrong shape.
    handle->net = AssemblyGNN(GnnConfig{n_feats, width, n_edge_feats, n_axis_extra});
    // Leaves training mode at once, unlike pointnet_create, which relies on its forward call for
    // that.
    handle->net->eval();
    *out = handle.release();
  });
}

int gnn_set_param(vt_gnn* net, const char* name, const float* values, std::int64_t count, vt_error* err) {
  return guarded(err, [&] { set_parameter(*net->net, required(name, "parameter name"), values, count); });
}

void gnn_info(const vt_gnn* net, vt_gnn_info* info) {
  const GnnConfig& c = net->net->config;
  info->n_feats = c.n_feats;
  info->width = c.width;
  info->n_edge_feats = c.n_edge_feats;
  info->n_axis_extra = c.n_axis_extra;
  info->has_actuated_head = net->has_actuated_head ? 1 : 0;
  info->has_axis_reg = net->has_axis_reg ? 1 : 0;
}

int gnn_forward(vt_gnn* net, const vt_gnn_graph* graph, const vt_gnn_outputs* out, vt_error* err) {
  return guarded(err, [&] {
    if (graph == nullptr || out == nullptr) throw std::invalid_argument("graph network forward: no graph or no outputs");
    const torch::Device device = net->net->parameters().front().device();
    // The graph is turned into tensors on the network's device, using the network's own config for
    // the expected sizes, and then evaluated.
    const GnnOutputs result = evaluate(net->net, graph_tensors(*graph, net->net->config, device, false));
    const auto copy_out = [](const torch::Tensor& src, float* dst) {
      // Tested before the null check, so a caller may pass null for an output that has no
      // elements. A null buffer for a result with elements is an error, and the outputs copied
      // before it have already been written.
      if (src.numel() == 0) return;
      if (dst == nullptr) throw std::invalid_argument("graph network forward: an output buffer is missing");
      // Copies straight from the result, so evaluate has to return contiguous float32 tensors in
      // host memory; unlike in pointnet_forward, nothing is moved here.
      std::memcpy(dst, src.data_ptr<float>(), static_cast<std::size_t>(src.numel()) * sizeof(float));
    };
    copy_out(result.struct_logit, out->struct_logit);
    copy_out(result.type_logits, out->type_logits);
    copy_out(result.axis_logits, out->axis_logits);
    copy_out(result.axis_reg, out->axis_reg);
    copy_out(result.actuated, out->actuated);
  });
}

int gnn_train(const vt_gnn_train_input* input, vt_gnn** out, vt_error* err) {
  return guarded(err, [&] {
    if (input == nullptr) throw std::invalid_argument("graph network training: no input");
    auto handle = std::make_unique<vt_gnn>();
    // Only the network is set, so gnn_info reports both head flags as 0 for a trained handle.
    handle->net = train_gnn(*input);
    *out = handle.release();
  });
}

int gnn_save(const vt_gnn* net, const char* path, int has_axis_reg, vt_error* err) {
  // The flag written is the caller's argument; the has_axis_reg kept in the handle is not
  // consulted.
  return guarded(err, [&] { save_gnn(net->net, required(path, "checkpoint path"), has_axis_reg != 0); });
}

void gnn_free(vt_gnn* net) { delete net; }

int segment_load(const char* path, vt_segment_gnn** out, vt_error* err) {
  return guarded(err, [&] { *out = new vt_segment_gnn{load_segment_gnn(required(path, "checkpoint path"))}; });
}

int segment_create(std::int64_t n_feats, std::int64_t width, std::int64_t n_edge_feats, std::uint64_t seed,
                   vt_segment_gnn** out, vt_error* err) {
  return guarded(err, [&] {
    torch::manual_seed(seed);
    auto handle = std::make_unique<vt_segment_gnn>();
    // Positional as in gnn_create: features, width, edge features.
    handle->net = SegmentGNN(SegmentConfig{n_feats, width, n_edge_feats});
    handle->net->eval();
    *out = handle.release();
  });
}

int segment_set_param(vt_segment_gnn* net, const char* name, const float* values, std::int64_t count, vt_error* err) {
  return guarded(err, [&] { set_parameter(*net->net, required(name, "parameter name"), values, count); });
}

void segment_info(const vt_segment_gnn* net, vt_segment_info* info) {
  const SegmentConfig& c = net->net->config;
  info->n_feats = c.n_feats;
  info->width = c.width;
  info->n_edge_feats = c.n_edge_feats;
}

int segment_forward(vt_segment_gnn* net, const vt_segment_graph* graph, float* logits, vt_error* err) {
  return guarded(err, [&] {
    if (graph == nullptr) throw std::invalid_argument("segmentation network forward: no graph");
    const torch::Device device = net->net->parameters().front().device();
    const torch::Tensor out = evaluate_segment(net->net, segment_tensors(*graph, net->net->config, device, false));
    // Leaves only the lambda, so the call still reports success. A graph with no logits thus needs
    // no output buffer.
    if (out.numel() == 0) return;
    if (logits == nullptr) throw std::invalid_argument("segmentation network forward: no output buffer");
    std::memcpy(logits, out.data_ptr<float>(), static_cast<std::size_t>(out.numel()) * sizeof(float));
  });
}

int segment_train(const vt_segment_train_input* input, vt_segment_gnn** out, vt_error* err) {
  return guarded(err, [&] {
    if (input == nullptr) throw std::invalid_argument("segmentation network training: no input");
    auto handle = std::make_unique<vt_segment_gnn>();
    handle->net = train_segment_gnn(*input);
    *out = handle.release();
  });
}

int segment_save(const vt_segment_gnn* net, const char* path, vt_error* err) {
  return guarded(err, [&] { save_segment_gnn(net->net, required(path, "checkpoint path")); });
}

void segment_free(vt_segment_gnn* net) { delete net; }

// The seed goes to PointAeTraining instead of the global generator call used by the other create
// functions. The device text is resolved first, so a device that is refused fails the call before
// any handle exists.
int point_ae_create(std::int64_t n_points, std::int64_t width, std::uint64_t seed, const char* device,
                    vt_point_ae** out, vt_error* err) {
  return guarded(err, [&] {
    *out = new vt_point_ae{PointAeTraining(n_points, width, seed, training_device(device, "point pretraining"))};
  });
}

// Runs one training step on n clouds of p points. clouds holds n * p * 3 floats, order holds n
// cloud indices and visible holds n * p bytes.
int point_ae_step(vt_point_ae* ae, const float* clouds, std::int64_t n, std::int64_t p, const std::int64_t* order,
                  const std::uint8_t* visible, double* loss, vt_error* err) {
  return guarded(err, [&] {
    if (n < 1 || p < 1 || clouds == nullptr || order == nullptr || visible == nullptr || loss == nullptr) {
      throw std::invalid_argument("point pretraining step: no clouds, order, mask or loss (" + std::to_string(n) +
                                  " clouds of " + std::to_string(p) + " points)");
    }
    std::int64_t count = 0;
    // Only the overflow result matters; count is not used again. The factor 3 is checked
    // separately because n * p can fit where the coordinates do not: with n and p both 2^31 the
    // product is 2^62, and three times that exceeds the int64 maximum of 2^63 - 1.
    if (__builtin_mul_overflow(n, p, &count) || __builtin_mul_overflow(count, std::int64_t{3}, &count)) {
      throw std::invalid_argument("point pretraining step: " + std::to_string(n) + " clouds of " + std::to_string(p) +
                                  " points is too many");
    }
    // Range-checked on the host, so a bad entry is named before index_select sees it. Repeats are
    // accepted: with n = 3, order 2, 0, 0 trains on cloud 2 once and cloud 0 twice.
    for (std::int64_t i = 0; i < n; ++i) {
      if (order[i] < 0 || order[i] >= n) {
        throw std::invalid_argument("point pretraining step: order entry " + std::to_string(i) + " is " +
                                    std::to_string(order[i]) + ", outside 0.." + std::to_string(n - 1));
      }
    }
    const torch::Device device = ae->training.device;
    const torch::Tensor index = torch::from_blob(const_cast<std::int64_t*>(order), {n}, torch::kInt64).to(device);
    const torch::Tensor batch = float_view(clouds, {n, p, 3}).to(device).index_select(0, index);
    // The mask is not reordered as the clouds are. Row i of visible belongs to batch position i,
    // that is to cloud order[i], so the caller has to lay it out in the shuffled order.
    const torch::Tensor mask =
        torch::from_blob(const_cast<std::uint8_t*>(visible), {n, p}, torch::kUInt8).to(device).ne(0);
    *loss = ae->training.step(batch, mask);
  });
}

int point_ae_save(const vt_point_ae* ae, const char* path, double recon_loss, vt_error* err) {
  return guarded(err, [&] { save_point_ae(ae->training.net, required(path, "checkpoint path"), recon_loss); });
}

void point_ae_free(vt_point_ae* ae) { delete ae; }

// A macro fixed at compile time, so this is the version of the headers the plugin was built with.
// The text is static and must not be freed.
const char* library_version() { return TORCH_VERSION; }

// Filled by position, so the order has to match the members of vt_torch_api. Adding, removing or
// moving a function needs the same change in both places, or later entries land in the wrong
// slots.
const vt_torch_api kApi = {VT_TORCH_ABI_VERSION, set_num_threads,   cuda_available,  pointnet_load,
                           pointnet_create,      pointnet_set_param, pointnet_info,   pointnet_forward,
                           pointnet_train,       pointnet_save,     pointnet_free,   gnn_load,
                           gnn_create,           gnn_set_param,     gnn_info,        gnn_forward,
                           gnn_train,            gnn_save,          gnn_free,        library_version,
                           segment_load,         segment_create,    segment_set_param, segment_info,
                           segment_forward,      segment_train,     segment_save,    segment_free,
                           point_ae_create,      point_ae_step,     point_ae_save,   point_ae_free};

}  // namespace

// C linkage keeps the symbol name unmangled and the visibility attribute exports it, so it can be
// looked up by name at run time. The table is static: the caller does not free it, and it is valid
// only while the plugin stays loaded.
extern "C" __attribute__((visibility("default"))) const vt_torch_api* vt_torch_plugin_api(void) { return &kApi; }
