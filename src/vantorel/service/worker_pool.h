#pragma once
// A fixed pool of worker threads that runs tasks in submission order. Stopping
// it cancels every task that has not started and waits for none; the tasks
// under way run to their end.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantorel::service {

// A task offered to a pool that has been shut down.
class PoolShutDown : public std::runtime_error {
 public:
  PoolShutDown() : std::runtime_error("cannot schedule new futures after shutdown") {}
};

class WorkerPool {
 public:
  // `threads` worker threads (at least one).
  explicit WorkerPool(int threads);
  // Shuts down, then waits for the tasks under way.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; throws PoolShutDown after `shutdown`.
  void submit(std::function<void()> task);
  // Refuses new tasks and drops the waiting ones; returns at once.
  void shutdown();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantorel::service
