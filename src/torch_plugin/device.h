#pragma once
// What every trainer checks before its first step: the device it runs on, as
// its caller names it, and the visiting orders the caller drew.

#include <torch/torch.h>

#include <cstdint>

namespace vantorel::torch_plugin {

// "cpu" (also for a null name) or a "cuda..." device when CUDA is there.
// Throws std::invalid_argument "<who>: ..." for an unknown name or a CUDA
// device on a machine without one.
torch::Device training_device(const char* name, const char* who);

// Throws std::invalid_argument "<who>: ..." when no optimisation step would
// be taken (epochs or n_graphs below 1), `order` is null, epochs x n_graphs
// overflows, or an entry of the epochs x n_graphs positions lies outside
// 0..n_graphs-1.
void check_visiting_order(const std::int64_t* order, std::int64_t epochs, std::int64_t n_graphs, const char* who);

}  // namespace vantorel::torch_plugin
