/*
 * Turns a caller's device name into a torch device and checks a list of graph indices before it is
 * used, reporting each refusal as std::invalid_argument with the caller's name in front.
 */
#include "torch_plugin/device.h"

#include <stdexcept>
#include <string>

namespace vantorel::torch_plugin {

torch::Device training_device(const char* name, const char* who) {
  const std::string text = name == nullptr ? "cpu" : name;
  const auto refuse = [&](const std::string& why) { return std::invalid_argument(std::string(who) + ": " + why); };
  // This is only a prefix test: "cuda:1" passes, and so does "cudax", which the torch::Device
  // constructor below then rejects.
  if (text != "cpu" && text.rfind("cuda", 0) != 0) throw refuse("unknown device '" + text + "'");
  if (text != "cpu" && !torch::cuda::is_available())
    throw refuse("device '" + text + "' asked for, but CUDA is not available");
  try {
    return torch::Device(text);
  } catch (const c10::Error&) {
    throw refuse("unknown device '" + text + "'");
  }
}

void check_visiting_order(const std::int64_t* order, std::int64_t epochs, std::int64_t n_graphs, const char* who) {
  const auto refuse = [&](const std::string& why) { return std::invalid_argument(std::string(who) + ": " + why); };
  if (epochs < 1 || n_graphs < 1) {
    throw refuse("no optimisation step would be taken (" + std::to_string(epochs) + " epochs over " +
                 std::to_string(n_graphs) + " graphs)");
  }
  if (order == nullptr) throw refuse("missing visiting order");
  std::int64_t steps = 0;
  // The product bounds the loop over `order`, so it must not wrap. With 2 epochs over 3 graphs,
  // six entries are read and each must be 0, 1 or 2.
  if (__builtin_mul_overflow(epochs, n_graphs, &steps)) {
    throw refuse(std::to_string(epochs) + " epochs over " + std::to_string(n_graphs) + " graphs is too many");
  }
  for (std::int64_t k = 0; k < steps; ++k) {
    if (order[k] < 0 || order[k] >= n_graphs) {
      throw refuse("visiting order entry " + std::to_string(k) + " is " + std::to_string(order[k]) + ", outside 0.." +
                   std::to_string(n_graphs - 1));
    }
  }
}

}  // namespace vantorel::torch_plugin
