// Slow clients against the real server on loopback: uploads sent a byte a
// second, heads sent a byte a second and silent connections, more of them
// than the server has threads. Each is cut off in its time, and health
// checks are answered all the while.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "vantorel/service/http/app_fixture_test.h"

namespace vantorel::service::http {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One byte a second for every slow client, until told to stop.
class Pace {
 public:
  // Waits a second: false once stopped.
  bool next() {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, seconds(1), [&] { return stopped_; });
  }
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

// The answers of the slow clients, as they come.
class Answers {
 public:
  void add(const RawAnswer& answer) {
    {
      const std::lock_guard lock(mutex_);
      answers_.push_back(answer);
    }
    changed_.notify_all();
  }
  // Waits until `enough` says yes of the answers so far, at most `limit`.
  bool wait(const std::function<bool(const std::vector<RawAnswer>&)>& enough, milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return enough(answers_); });
  }
  std::vector<RawAnswer> all() {
    const std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RawAnswer> answers_;
};

std::size_t with_status(const std::vector<RawAnswer>& answers, int status) {
  return static_cast<std::size_t>(
      std::count_if(answers.begin(), answers.end(), [&](const RawAnswer& a) { return a.status == status; }));
}

// GET /health, and how long its answer took.
double health_seconds(const LiveApp& live) {
  const auto start = std::chrono::steady_clock::now();
  const auto answer = send("GET", live.url("/health"));
  EXPECT_EQ(answer.status, 200);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Probes health every fifth of a second until `done` (or at most `limit`):
// the slowest answer.
double slowest_health_until(const LiveApp& live, Answers& answers,
                            const std::function<bool(const std::vector<RawAnswer>&)>& done, seconds limit,
                            int& probes) {
  double slowest = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    slowest = std::max(slowest, health_seconds(live));
    ++probes;
  } while (!answers.wait(done, milliseconds(200)) && std::chrono::steady_clock::now() < end);
  return slowest;
}

// More uploads sent a byte a second than the server has threads: those past
// the threads an upload may take wait for one without a thread (then have
// their turn, or are told to come back once they waited their most), and
// each is cut off after its grace, while health is answered throughout.
TEST(ServiceSlowClients, UploadsSentAByteASecondNeitherFreezeHealthNorLast) {
  const struct {
    const char* name;
    double upload_wait_s;
    bool parked_told_to_come_back;
  } cases[] = {{"waiting their turn", 30, false}, {"waiting past their most", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", "0");
    AppConfig config = test_config(dir.path() / "jobs");
    // Longer than a health check may take, short enough for a test.
    config.limits.body_grace_s = 3;
    config.limits.upload_wait_s = c.upload_wait_s;
    LiveApp live(config);
    const int threads = config.limits.threads;
    const int clients = threads + 1;
    const int taken = threads - config.limits.reserved_threads;
    const std::string body = multipart_body({{"file", "arm.stl", std::string(100'000, ' ')}});
    const std::string head = "POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                             "boundary=" + std::string(kBoundary) + "\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    Pace pace;
    Answers answers;
    std::vector<std::thread> slow;
    for (int k = 0; k < clients; ++k) {
      slow.emplace_back([&] {
        answers.add(raw_exchange(
            live.port(), head,
            [&](const auto& write) {
              for (std::size_t at = 0; at < body.size() && write(body.substr(at, 1)) && pace.next(); ++at) {
              }
            },
            seconds(60)));
      });
    }
    // While they trickle, health is answered; then they are cut off.
    int probes = 0;
    const auto cut_off = [&](const std::vector<RawAnswer>& a) { return with_status(a, 408) > 0; };
    const double slowest = slowest_health_until(live, answers, cut_off, seconds(30), probes);
    EXPECT_LT(slowest, 2.0);
    EXPECT_GE(probes, 5);
    const auto all_in = [&](const std::vector<RawAnswer>& a) { return a.size() == static_cast<std::size_t>(clients); };
    EXPECT_TRUE(answers.wait(all_in, seconds(30)));
    EXPECT_LT(health_seconds(live), 2.0);
    pace.stop();
    for (std::thread& client : slow) client.join();
    const std::vector<RawAnswer> all = answers.all();
    const auto parked = static_cast<std::size_t>(clients - taken);
    EXPECT_EQ(with_status(all, 503), c.parked_told_to_come_back ? parked : 0u);
    EXPECT_EQ(with_status(all, 408), static_cast<std::size_t>(clients) - with_status(all, 503));
    for (const RawAnswer& answer : all) {
      SCOPED_TRACE(answer.head);
      EXPECT_TRUE(answer.complete);
      EXPECT_EQ(answer.header("Connection"), "close");
      if (answer.status == 503) {
        EXPECT_EQ(answer.header("Retry-After"), "5");
      } else {
        EXPECT_EQ(util::json_loads(answer.body)["detail"], "Request Timeout");
      }
    }
    // The threads are free again: an upload sent at once is taken.
    EXPECT_EQ(post_form(live.url("/convert"), {{"file", "arm.stl", "solid a\n"}}).status, 202);
    EXPECT_EQ(job_folders(dir.path() / "jobs").size(), 1u);
  }
}

TEST(ServiceSlowClients, SlowHeadsAndSilentConnectionsHoldNoThread) {
  test_support::TempDir dir;
  AppConfig config = test_config(dir.path() / "jobs");
  config.limits.head_timeout_s = 4;
  config.limits.keep_alive_timeout_s = 4;
  LiveApp live(config);
  const int clients = config.limits.threads + 8;
  const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  Pace pace;
  Answers answers;
  std::vector<std::thread> slow;
  for (int k = 0; k < clients; ++k) {
    // Half send their heads a byte a second, half nothing at all.
    const bool silent = k % 2 == 1;
    slow.emplace_back([&, silent] {
      answers.add(raw_exchange(
          live.port(), silent ? std::string() : head.substr(0, 1),
          [&](const auto& write) {
            if (silent) return;
            for (std::size_t at = 1; at < head.size() && pace.next() && write(head.substr(at, 1)); ++at) {
            }
          },
          seconds(60)));
    });
  }
  int probes = 0;
  const auto cut_off = [&](const std::vector<RawAnswer>& a) { return !a.empty(); };
  const double slowest = slowest_health_until(live, answers, cut_off, seconds(30), probes);
  EXPECT_LT(slowest, 2.0);
  EXPECT_GE(probes, 2);
  const auto all_in = [&](const std::vector<RawAnswer>& a) { return a.size() == static_cast<std::size_t>(clients); };
  EXPECT_TRUE(answers.wait(all_in, seconds(30)));
  pace.stop();
  for (std::thread& client : slow) client.join();
  // The slow heads are told they took too long; the silent connections are
  // closed without a word once the keep-alive time is up.
  const std::vector<RawAnswer> all = answers.all();
  EXPECT_EQ(with_status(all, 408), static_cast<std::size_t>(clients / 2));
  EXPECT_EQ(with_status(all, 0), static_cast<std::size_t>(clients / 2));
  EXPECT_LT(health_seconds(live), 2.0);
}

}  // namespace
}  // namespace vantorel::service::http
