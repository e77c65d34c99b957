/*
 * Moves values between a network's parameters and name-tensor lists or plain float buffers,
 * matching by name. Copies go in place into the existing tensors, so the network keeps its own
 * element type and device. expect_stored_shape only inspects a list and needs no network, so it
 * can run before one is built.
 */
#include "torch_plugin/parameters.h"

#include <stdexcept>

namespace vantorel::torch_plugin {

NamedTensors named_parameters(const torch::nn::Module& net) {
  NamedTensors out;
  // Copying a tensor handle shares its storage, so writing into a returned tensor changes the
  // network.
  for (const auto& item : net.named_parameters()) out.emplace_back(item.key(), item.value());
  return out;
}

void expect_stored_shape(const NamedTensors& state, const std::string& name, std::int64_t rows, std::int64_t cols,
                         const char* sizes) {
  for (const auto& [key, tensor] : state) {
    if (key != name) continue;
    if (tensor.sizes() == torch::IntArrayRef{rows, cols}) return;
    throw std::invalid_argument(std::string(sizes) + " disagree with parameter '" + name + "' of shape " +
                                c10::str(tensor.sizes()));
  }
  throw std::invalid_argument("checkpoint lacks the network parameter '" + name + "'");
}

void load_parameters(torch::nn::Module& net, const NamedTensors& state, const std::set<std::string>& optional,
                     bool reject_unknown) {
  // Autograd refuses in-place writes to leaf parameters that require gradients while it is
  // recording.
  torch::NoGradGuard no_grad;
  auto params = net.named_parameters();
  if (reject_unknown) {
    for (const auto& entry : state) {
      if (params.find(entry.first) == nullptr) {
        throw CheckpointError("checkpoint parameter '" + entry.first + "' belongs to no layer of the network");
      }
    }
  }
  for (auto& item : params) {
    const torch::Tensor* found = nullptr;
    for (const auto& [name, tensor] : state) {
      // There is no break, so when a name is listed twice the last tensor is used.
      if (name == item.key()) found = &tensor;
    }
    if (found == nullptr) {
      if (optional.count(item.key()) != 0) continue;
      throw CheckpointError("checkpoint lacks the network parameter '" + item.key() + "'");
    }
    // copy_ broadcasts, so without this test a stored [1] would silently fill a whole [64]
    // parameter.
    if (found->sizes() != item.value().sizes()) {
      throw CheckpointError("checkpoint parameter '" + item.key() + "' has shape " + c10::str(found->sizes()) +
                            ", the network needs " + c10::str(item.value().sizes()));
    }
    item.value().copy_(*found);
  }
}

void set_parameter(torch::nn::Module& net, const std::string& name, const float* values, std::int64_t count) {
  for (auto& item : net.named_parameters()) {
    if (item.key() != name) continue;
    if (item.value().numel() != count) {
      throw std::invalid_argument("parameter '" + item.key() + "' holds " + std::to_string(item.value().numel()) +
                                  " values, not " + std::to_string(count));
    }
    if (values == nullptr) throw std::invalid_argument("no values given for parameter '" + item.key() + "'");
    torch::NoGradGuard no_grad;
    // A view of the caller's floats, not a copy; it is only read, and the buffer is needed only
    // until copy_ returns.
    const torch::Tensor src = torch::from_blob(const_cast<float*>(values), item.value().sizes().vec(), torch::kFloat32);
    item.value().copy_(src);
    return;
  }
  throw std::invalid_argument("the network has no parameter '" + name + "'");
}

}  // namespace vantorel::torch_plugin
