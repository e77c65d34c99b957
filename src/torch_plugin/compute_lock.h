#pragma once
// One tensor computation at a time in the whole process. The BLAS and
// OpenMP runtimes the tensor library runs on here give wrong results when
// two threads compute at once: concurrent passes of one network over one
// input came out up to 1% apart. Each pass, and each training step, holds
// this lock; the computation itself still uses every intra-op thread.

#include <mutex>

namespace vantorel::torch_plugin {

[[nodiscard]] std::unique_lock<std::mutex> compute_lock();

}  // namespace vantorel::torch_plugin
