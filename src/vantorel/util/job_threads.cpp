#include "vantorel/util/job_threads.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vantorel::util {

void run_on_threads(std::size_t n, int threads, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i = next++; i < n; i = next++) body(i);
  };
  std::vector<std::thread> started;
  const int count = std::max(1, std::min<int>(threads, static_cast<int>(n)));
  for (int k = 1; k < count; ++k) started.emplace_back(worker);
  worker();
  for (auto& t : started) t.join();
}

}  // namespace vantorel::util
