#include "torch_plugin/compute_lock.h"

namespace vantorel::torch_plugin {

std::unique_lock<std::mutex> compute_lock() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace vantorel::torch_plugin
