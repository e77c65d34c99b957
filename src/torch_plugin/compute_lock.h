#pragma once
// One tensor computation at a time in the whole process. The BLAS and
// OpenMP runtimes the tensor library runs on here give wrong results when
// two threads compute at once: concurrent passes of one network over one
// input came out up to 1% apart. Each pass, and each training step, holds
// this lock; the computation itself still uses every intra-op thread.
//
// The intra-op thread count is a property of the calling thread in the
// OpenMP runtime: the tensor library's own setter changes only the thread
// that calls it, and the BLAS reads its caller's count before the library
// has set it for a new thread. A pass on any other thread then ran with the
// runtime's default team (the affinity mask, or OMP_NUM_THREADS) and its
// sums came out a few ulps away from the same pass on the setting thread.
// The count set here is applied to whichever thread takes the lock.

#include <mutex>

namespace vantorel::torch_plugin {

// Holds the process's computation lock, with the calling thread's intra-op
// thread count brought to the one set_intra_op_threads last set.
[[nodiscard]] std::unique_lock<std::mutex> compute_lock();

// The intra-op thread count of every later pass and training step, on any
// thread. `n` must be at least 1 (std::invalid_argument otherwise).
void set_intra_op_threads(int n);

}  // namespace vantorel::torch_plugin
