#pragma once
// A network's parameters by their saved names ("enc.0.weight", ...), the
// strict copy of a checkpoint's parameter dictionary into a network, the
// overwrite of one parameter from plain floats and the joint-type classes
// every type head predicts. Every network of the plugin uses these, so the
// checkpoint rules are the same for all of them.

#include <torch/torch.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "torch_plugin/checkpoint.h"

namespace vantorel::torch_plugin {

// The joint-type classes in type-head order, as saved under "type_classes".
inline const std::vector<std::string> kTypeClassNames = {"fixed", "revolute", "continuous", "prismatic"};
inline constexpr std::int64_t kTypeClasses = 4;

// The parameters by saved name, in registration order.
NamedTensors named_parameters(const torch::nn::Module& net);

template <typename Impl>
NamedTensors named_parameters(const torch::nn::ModuleHolder<Impl>& net) {
  return named_parameters(*net);
}

// Copies `state` into `net`. Every parameter of the network must be present
// with its shape, except those named in `optional`, which keep their values
// when absent (CheckpointError naming the first that is missing or
// differs). Entries of other names are ignored unless `reject_unknown`,
// when they are an error too.
void load_parameters(torch::nn::Module& net, const NamedTensors& state, const std::set<std::string>& optional = {},
                     bool reject_unknown = false);

template <typename Impl>
void load_parameters(torch::nn::ModuleHolder<Impl>& net, const NamedTensors& state) {
  load_parameters(*net, state);
}

// Holds a checkpoint's stored sizes against a stored layer before any
// network is built from them, so a damaged size fails the load instead of
// asking for a network far larger than the file. Throws
// std::invalid_argument unless `state` holds `name` with shape [rows, cols];
// `sizes` names the entries the shape was worked out from.
void expect_stored_shape(const NamedTensors& state, const std::string& name, std::int64_t rows, std::int64_t cols,
                         const char* sizes);

// Overwrites the parameter `name` with `count` float32 values in its own
// C order. Throws std::invalid_argument for an unknown name, a count that
// is not the parameter's size or no values.
void set_parameter(torch::nn::Module& net, const std::string& name, const float* values, std::int64_t count);

}  // namespace vantorel::torch_plugin
