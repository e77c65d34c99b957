// The real inputs through `orvanel-urdf serve`, as a client meets them: each
// uploaded (time to its 202), converted (job time, from the record), then
// its package, URDF, review and every mesh the URDF names fetched through
// the viewer's file route; the service restarted and every job fetched
// again. One table row per input on standard output; counters sum them.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "real_inputs.h"
#include "test_support/fake_http.h"
#include "vantorel/service/http/app_fixture_test.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"

namespace {

namespace fs = std::filesystem;
namespace util = vantorel::util;
using vantorel::Json;
using Clock = std::chrono::steady_clock;

// The answer whatever its status (the service tests' client).
using vantorel::service::http::testing::send;

// `orvanel-urdf serve` on a free port over `root`, until the object goes.
class Served {
 public:
  // Starts the service and returns as soon as /health answers 200, so callers can send requests
  // straight after construction. The port is chosen first, in the initializer list, because both
  // the arguments and url() need it.
  explicit Served(const fs::path& root) : port_(vantorel::test_support::closed_loopback_port()) {
    util::SpawnOptions options;
    options.program = VANTOREL_CLI_PATH;
    options.args = {"serve", "--port", std::to_string(port_)};
    // The child's environment is built as a list: a copy of this process's own entries plus two
    // settings, so nothing changes in the benchmark's own environment.
    options.environment = std::vector<std::string>{};
    for (char** entry = environ; *entry != nullptr; ++entry) options.environment->emplace_back(*entry);
    options.environment->push_back("VANTOREL_WORK_ROOT=" + root.string());
    options.environment->push_back("VANTOREL_RATE_LIMIT=0");
    pid_ = util::spawn_process(options);
    // Up to 600 tries with 50 ms between them, about 30 s of waiting. A request that throws while
    // the service is still starting counts as one more try.
    for (int i = 0; i < 600; ++i) {
      try {
        if (send("GET", url("/health")).status == 200) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The end of the object's scope is what stops the service, which the restart below relies on.
  ~Served() {
    ::kill(pid_, SIGTERM);
    util::reap(pid_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_;
  pid_t pid_ = 0;
};

// The mesh files a URDF names, as paths inside the job's output folder.
std::set<std::string> mesh_paths(const std::string& urdf) {
  // A set, so a mesh named twice, say for both visual and collision, is fetched once.
  std::set<std::string> paths;
  for (std::size_t at = urdf.find("filename=\""); at != std::string::npos; at = urdf.find("filename=\"", at + 1)) {
    const std::size_t start = at + 10;
    const std::string name = urdf.substr(start, urdf.find('"', start) - start);
    const std::size_t meshes = name.rfind("meshes/");
    if (meshes != std::string::npos) paths.insert(name.substr(meshes));
  }
  return paths;
}

struct Fetched {
  int files = 0;
  int failed = 0;
};

// Counts every request and those not answered with 200. A URDF naming 3 distinct meshes gives 6
// files: package, review, URDF and the meshes.
Fetched fetch_outputs(const Served& served, const std::string& id) {
  Fetched fetched;
  const auto count = [&](const util::HttpResponse& answer) {
    ++fetched.files;
    if (answer.status != 200) ++fetched.failed;
    // The answer is handed back so that the URDF's body can be searched for mesh names.
    return answer;
  };
  count(send("GET", served.url("/jobs/" + id + "/package")));
  count(send("GET", served.url("/jobs/" + id + "/review")));
  const util::HttpResponse urdf = count(send("GET", served.url("/jobs/" + id + "/urdf")));
  for (const std::string& path : mesh_paths(urdf.body)) count(send("GET", served.url("/jobs/" + id + "/files/" + path)));
  return fetched;
}

// A multipart body with a single part. The boundary b must match the one in the Content-Type
// header sent with the upload.
std::string upload_body(const fs::path& input) {
  return "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + input.filename().string() + "\"\r\n\r\n" +
         util::read_text_file(input) + "\r\n--b--\r\n";
}

void BM_RealInputsThroughServe(benchmark::State& state) {
  const auto& inputs = vantorel::bench::real_inputs();
  for (auto _ : state) {
    // Declared outside both service scopes, so the job folder outlives the first service and is
    // there for the second.
    const vantorel::test_support::TempDir dir;
    std::vector<std::pair<fs::path, std::string>> jobs;
    double total_202 = 0, total_job = 0;
    int failed_files = 0, files = 0, done = 0;
    std::printf("%-28s %10s %9s %8s %7s %6s\n", "input", "to 202 ms", "job s", "status", "files", "fails");
    {
      const Served served(dir.path() / "jobs");
      for (const fs::path& input : inputs) {
        const std::string body = upload_body(input);
        // The clock starts after the body is built, so reading the input from disk is not part of
        // the figure.
        const auto start = Clock::now();
        const util::HttpResponse answer =
            send("POST", served.url("/convert"), body, {{"Content-Type", "multipart/form-data; boundary=b"}});
        const double to_202 = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const std::string id = util::json_loads(answer.body).value("id", "");
        Json job;
        // Only done or error ends the polling; there is no time limit.
        for (;;) {
          job = util::json_loads(send("GET", served.url("/jobs/" + id)).body);
          if (job["status"] == "done" || job["status"] == "error") break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Both times come from the job's record, so the 20 ms polling step does not blur the
        // result.
        const double job_s = job["finished_at"].get<double>() - job["started_at"].get<double>();
        Fetched fetched;
        if (job["status"] == "done") {
          fetched = fetch_outputs(served, id);
          ++done;
        }
        std::printf("%-28s %10.1f %9.2f %8s %7d %6d\n", input.filename().string().c_str(), to_202, job_s,
                    job["status"].get<std::string>().c_str(), fetched.files, fetched.failed);
        total_202 += to_202;
        total_job += job_s;
        files += fetched.files;
        failed_files += fetched.failed;
        // An empty id marks a job that did not finish, and the restart pass skips it.
        jobs.emplace_back(input, job["status"] == "done" ? id : "");
      }
    }
    // After a restart the same jobs and files answer again.
    int failed_after_restart = 0;
    {
      const Served served(dir.path() / "jobs");
      for (const auto& [input, id] : jobs) {
        if (id.empty()) continue;
        const Json job = util::json_loads(send("GET", served.url("/jobs/" + id)).body);
        const Fetched again = fetch_outputs(served, id);
        // Counts jobs, not files: with 5 finished jobs, one of them missing two files, the line
        // below prints 4 of 5.
        if (job["status"] != "done" || again.failed > 0) ++failed_after_restart;
      }
    }
    std::printf("restart: %d of %d finished jobs answered whole\n", done - failed_after_restart, done);
    state.counters["inputs"] = static_cast<double>(inputs.size());
    state.counters["done"] = done;
    state.counters["mean_to_202_ms"] = total_202 / static_cast<double>(inputs.size());
    state.counters["total_job_s"] = total_job;
    state.counters["files"] = files;
    state.counters["failed_files"] = failed_files;
    state.counters["failed_after_restart"] = failed_after_restart;
  }
}
// One iteration, as the counters are assigned rather than summed over rounds. Real time is used
// because the conversion runs in the service's process, outside this one's CPU time.
BENCHMARK(BM_RealInputsThroughServe)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
