#pragma once
// A few threads of a caller's own for work that mostly waits (child
// processes run one per index): the shared pool of parallel.h is for work
// that computes, and a pool thread held waiting on a child would starve it.

#include <cstddef>
#include <functional>

namespace vantorel::util {

// Runs body(i) for every i in [0, n) on at most `threads` threads (at least
// one; the caller is one of them), each taking the next index not yet
// started, and returns once all have run. The body must not throw.
void run_on_threads(std::size_t n, int threads, const std::function<void(std::size_t)>& body);

}  // namespace vantorel::util
