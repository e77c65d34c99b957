// The HTTP service's hot paths on loopback, conversions stood in for: a job's
// status polled by 4 clients at once (p50 and p99 per poll, a fresh
// connection each, as a browser tab's poll), a 50 MiB upload until its 202,
// and a 200 MB package download streamed from its file (a sparse file, so
// the disk is not what is measured). Counters are milliseconds, or MB/s.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/service/http/app.h"
#include "vantorel/service/job_fixtures_test.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"

namespace {

namespace fs = std::filesystem;
namespace http = vantorel::service::http;
namespace service = vantorel::service;
using vantorel::Json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPackageBytes = 200ull * 1000 * 1000;

// A service on 127.0.0.1 whose conversions write the stand-in's files, the
// package made `package_bytes` long (sparse).
class Service {
 public:
  explicit Service(std::uint64_t package_bytes = 0) {
    http::AppConfig config;
    config.work_root = dir_.path() / "jobs";
    config.static_dir = dir_.path() / "none";
    config.vlm_switched_on = [] { return false; };
    config.executor = [package_bytes](const service::ConversionCall& call, double) {
      Json result = service::testing::fake_conversion(call);
      if (package_bytes > 0) {
        const fs::path zip = service::testing::call_out_dir(call) / (result["robot_name"].get<std::string>() + ".zip");
        fs::resize_file(zip, package_bytes);
      }
      return result;
    };
    app_ = http::create_app(config);
    port_ = app_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { app_->serve(); });
  }
  ~Service() {
    app_->stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  // A finished job converted from a small STL.
  std::string finished_job() {
    const std::string id = submit("arm.stl", "solid arm\nendsolid arm\n");
    for (;;) {
      const Json job = vantorel::util::json_loads(get(url("/jobs/" + id)).body);
      if (job["status"] == "done" || job["status"] == "error") return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string submit(const std::string& name, const std::string& content) {
    vantorel::util::HttpRequest request;
    request.method = "POST";
    request.url = url("/convert");
    request.headers = {{"Content-Type", "multipart/form-data; boundary=b"}};
    request.body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n\r\n" + content +
                   "\r\n--b--\r\n";
    return vantorel::util::json_loads(vantorel::util::http_request(request).body)["id"];
  }

  static vantorel::util::HttpResponse get(const std::string& url) {
    vantorel::util::HttpRequest request;
    request.url = url;
    return vantorel::util::http_request(request);
  }

 private:
  vantorel::test_support::TempDir dir_;
  std::unique_ptr<http::App> app_;
  int port_ = 0;
  std::thread thread_;
};

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_StatusPoll4Clients(benchmark::State& state) {
  Service service;
  const std::string url = service.url("/jobs/" + service.finished_job());
  constexpr int kClients = 4;
  constexpr int kPolls = 250;
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<std::vector<double>> taken(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < kPolls; ++i) {
          const auto start = Clock::now();
          benchmark::DoNotOptimize(Service::get(url).status);
          taken[c].push_back(millis(Clock::now() - start));
        }
      });
    }
    for (std::thread& client : clients) client.join();
    for (const auto& client : taken) all.insert(all.end(), client.begin(), client.end());
  }
  state.counters["p50_ms"] = percentile(all, 0.5);
  state.counters["p99_ms"] = percentile(all, 0.99);
  state.counters["polls"] = static_cast<double>(all.size());
}
BENCHMARK(BM_StatusPoll4Clients)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload50MiBTo202(benchmark::State& state) {
  Service service;
  std::string content = "solid big\n";
  content.resize(50u << 20, ' ');
  for (auto _ : state) benchmark::DoNotOptimize(service.submit("big.stl", content));
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(content.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Upload50MiBTo202)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// GET `path` on a raw socket, the body read and dropped; the bytes received.
std::uint64_t drain_get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::uint64_t total = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
      std::vector<char> buffer(1 << 20);
      for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) total += static_cast<std::uint64_t>(n);
    }
  }
  ::close(fd);
  return total;
}

void BM_Download200MBPackage(benchmark::State& state) {
  Service service(kPackageBytes);
  const std::string path = "/jobs/" + service.finished_job() + "/package";
  std::uint64_t received = 0;
  for (auto _ : state) received = drain_get(service.port(), path);
  if (received < kPackageBytes) state.SkipWithError("the package did not arrive whole");
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(kPackageBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Download200MBPackage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
