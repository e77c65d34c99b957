#pragma once
// Data-parallel loops on one worker pool shared by the whole process, so two
// conversions running at once divide the cores instead of each taking them
// all. Callers keep results deterministic by writing each index's answer to
// its own slot and reading the slots in index order afterwards.

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel::util {

// Runs body(i) for every i in [0, n) on the shared pool and returns, on the
// calling thread, once all have run. The order and the threads that run the
// indices are unspecified; the first exception thrown is rethrown here.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body);

// Runs body(i) for every i in [0, n) on the shared pool, the indices
// starting in order, each free thread taking the next one not yet started:
// the work in flight is a window of the order. For loops whose early items
// hold memory that later items in the order let go of. After a body throws
// no further index starts, and the first exception is rethrown here. The
// body should run no parallel loop of its own: a thread waiting in one may
// take up this loop's remaining indices on top of the item it waits in.
void parallel_for_in_order(std::size_t n, const std::function<void(std::size_t)>& body);

// [compute(0), ..., compute(n - 1)], each computed on the shared pool into its
// own slot. When several throw, the exception of the lowest index is
// rethrown once all have run: the one a loop in index order meets first.
template <typename T, typename Compute>
std::vector<T> parallel_map(std::size_t n, Compute&& compute) {
  std::vector<std::optional<T>> slots(n);
  std::vector<std::exception_ptr> errors(n);
  parallel_for(n, [&](std::size_t i) {
    try {
      slots[i].emplace(compute(i));
    } catch (...) {
      errors[i] = std::current_exception();
    }
  });
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    out.push_back(std::move(*slots[i]));
  }
  return out;
}

// Runs body() on the shared pool such that, while its parallel loops wait,
// the thread running it takes up work of those loops alone, never of loops
// other threads started: for a body whose thread carries state of its own
// (a stop flag) that other work must not see. With every slot of the pool
// taken, the body may run on a pool thread while the caller waits.
void isolated(const std::function<void()>& body);

// A future that is ready already: the answer of side work that did not
// start (nothing to do, or one thread to use).
std::shared_future<void> ready_future();

// Whether the calling thread is running a body of one of the pool's loops
// (of more than one index). Such a thread must not block on work that may
// itself wait for a thread of the pool: it could be that work's own
// thread, or hold the slot it needs.
bool in_pool_loop();

// The number of threads parallel_for may use right now (1: the caller
// alone), for libraries with pools of their own to size them alike.
std::size_t concurrency();

// Sets OMP_WAIT_POLICY to PASSIVE unless the environment already names a
// policy. Called before opening a library that brings OpenMP (the tensor
// plugin, the boosted trees): OpenMP reads the policy once, when it loads,
// and its default has idle threads spin, taking cores from the shared pool
// while other stages work.
void prefer_passive_openmp();

// While alive, caps the threads every parallel_for uses (1: the caller
// alone). For tests and for hosts that budget cores themselves.
class ConcurrencyLimit {
 public:
  explicit ConcurrencyLimit(std::size_t max_threads);
  ~ConcurrencyLimit();
  ConcurrencyLimit(const ConcurrencyLimit&) = delete;
  ConcurrencyLimit& operator=(const ConcurrencyLimit&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::util
