#include "vantorel/util/parallel.h"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_arena.h>

#include "vantorel/util/env.h"

namespace vantorel::util {
namespace {

tbb::task_arena& shared_arena() {
  static tbb::task_arena arena;
  return arena;
}

}  // namespace

namespace {

// How deep the calling thread is in bodies of the pool's loops (its own or
// ones it took up while waiting).
thread_local int loop_bodies = 0;

struct InLoopBody {
  InLoopBody() { ++loop_bodies; }
  ~InLoopBody() { --loop_bodies; }
  InLoopBody(const InLoopBody&) = delete;
  InLoopBody& operator=(const InLoopBody&) = delete;
};

}  // namespace

bool in_pool_loop() { return loop_bodies > 0; }

std::shared_future<void> ready_future() {
  std::promise<void> done;
  done.set_value();
  return done.get_future().share();
}

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  if (n == 1) {
    body(0);
    return;
  }
  shared_arena().execute([&] {
    // Each loop cancels in a context of its own, never in one it might
    // inherit from the thread that starts it: a loop inside another loop's
    // body runs every index even when another index of the outer loop
    // throws, as its caller reads every slot.
    tbb::task_group_context own(tbb::task_group_context::isolated);
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n),
        [&](const tbb::blocked_range<std::size_t>& r) {
          const InLoopBody in_body;
          for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
        },
        own);
  });
}

void parallel_for_in_order(std::size_t n, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  parallel_for(std::min(n, concurrency()), [&](std::size_t) {
    try {
      for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) body(i);
    } catch (...) {
      // The pool does not stop a running loop: the others are told here.
      next.store(n);
      throw;
    }
  });
}

void isolated(const std::function<void()>& body) {
  shared_arena().execute([&] { tbb::this_task_arena::isolate(body); });
}

std::size_t concurrency() {
  return std::min<std::size_t>(
      static_cast<std::size_t>(shared_arena().max_concurrency()),
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

void prefer_passive_openmp() { set_env("OMP_WAIT_POLICY", "PASSIVE", false); }

struct ConcurrencyLimit::Impl {
  explicit Impl(std::size_t max_threads)
      : control(tbb::global_control::max_allowed_parallelism, std::max<std::size_t>(1, max_threads)) {}
  tbb::global_control control;
};

ConcurrencyLimit::ConcurrencyLimit(std::size_t max_threads) : impl_(std::make_unique<Impl>(max_threads)) {}

ConcurrencyLimit::~ConcurrencyLimit() = default;

}  // namespace vantorel::util
