#include "torch_plugin/compute_lock.h"

#include <ATen/Parallel.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace vantorel::torch_plugin {
namespace {

std::atomic<int> intra_op_threads{0};  // 0: never set, each thread keeps its own

std::mutex& computation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::unique_lock<std::mutex> compute_lock() {
  std::unique_lock<std::mutex> lock(computation_mutex());
  // Setting the count rebuilds the library's thread pool, so it is done only
  // where this thread's count differs (its first pass, or after a change).
  const int wanted = intra_op_threads.load();
  if (wanted > 0 && at::get_num_threads() != wanted) at::set_num_threads(wanted);
  return lock;
}

void set_intra_op_threads(int n) {
  if (n < 1) throw std::invalid_argument("intra-op thread count must be at least 1, got " + std::to_string(n));
  const std::lock_guard<std::mutex> lock(computation_mutex());
  intra_op_threads.store(n);
  at::set_num_threads(n);
}

}  // namespace vantorel::torch_plugin
