#pragma once
// Data-parallel loops on one worker pool shared by the whole process, so two
// conversions running at once divide the cores instead of each taking them
// all. Callers keep results deterministic by writing each index's answer to
// its own slot and reading the slots in index order afterwards.

#include <cstddef>
#include <functional>
#include <memory>

namespace vantorel::util {

// Runs body(i) for every i in [0, n) on the shared pool and returns, on the
// calling thread, once all have run. The order and the threads that run the
// indices are unspecified; the first exception thrown is rethrown here.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body);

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
