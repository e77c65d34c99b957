// orvanel-urdf serve as a user runs it: the banner, a real client served
// (a conversion included), and a clean stop on SIGTERM or SIGINT; a port in
// use ends with an error after the banner.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/processes.h"
#include "test_support/test_support.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// A listening socket on a free loopback port (the port is taken while it lives).
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

struct Served {
  pid_t pid = 0;
  fs::path out, err;
};

Served start_serve(const test_support::TempDir& dir, const std::vector<std::string>& flags,
                   const std::optional<fs::path>& reader = std::nullopt) {
  const test_support::ScopedEnv root("VANTOREL_WORK_ROOT", (dir.path() / "jobs").string());
  const test_support::ScopedEnv reader_worker(
      "VANTOREL_READER_WORKER", reader ? std::optional<std::string>(reader->string()) : std::nullopt);
  util::SpawnOptions options;
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_CLI_PROGRAM");
  options.args = {"serve"};
  options.args.insert(options.args.end(), flags.begin(), flags.end());
  options.stdout_file = dir.path() / "out.txt";
  options.stderr_file = dir.path() / "err.txt";
  return Served{util::spawn_process(options), options.stdout_file, options.stderr_file};
}

util::HttpResponse get(int port, const std::string& path) {
  util::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  request.timeout_s = 10;
  return util::http_request(request);
}

// Uploads the sample arm; the new job's id.
std::string submit_arm(int port) {
  util::HttpRequest upload;
  upload.method = "POST";
  upload.url = "http://127.0.0.1:" + std::to_string(port) + "/convert?usd=false";
  upload.headers = {{"Content-Type", "multipart/form-data; boundary=b"}};
  upload.body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"arm.glb\"\r\n\r\n" +
                util::read_text_file(test_support::source_dir() / "examples" / "arm" / "arm.glb") + "\r\n--b--\r\n";
  upload.timeout_s = 30;
  return util::json_loads(util::http_request(upload).body)["id"];
}

// Polls /health until it answers (or 30 s pass).
bool wait_healthy(int port) {
  for (int i = 0; i < 300; ++i) {
    try {
      if (get(port, "/health").status == 200) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The exit status once `pid` ended, or none after `seconds`.
std::optional<int> wait_exit(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const std::optional<int> status = util::try_reap(pid)) return util::exit_code(*status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  util::reap(pid);
  return std::nullopt;
}

TEST(ServeCommand, ServesARealClientAndStopsOnEitherSignal) {
  struct Case {
    int signal;
    bool reload;
  };
  for (const Case& c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(c.signal);
    test_support::TempDir dir;
    int port = 0;
    {
      const Listener probe;
      port = probe.port;
    }
    std::vector<std::string> flags = {"--port", std::to_string(port)};
    if (c.reload) flags.push_back("--reload");
    const Served served = start_serve(dir, flags);
    ASSERT_TRUE(wait_healthy(port)) << util::read_text_file(served.err);
    // A conversion through the real worker, as a browser would start it.
    const std::string id = submit_arm(port);
    std::string status;
    for (int i = 0; i < 600 && status != "done" && status != "error"; ++i) {
      status = util::json_loads(get(port, "/jobs/" + id).body)["status"];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, "done");
    EXPECT_EQ(get(port, "/jobs/" + id + "/urdf").status, 200);
    // The page the banner names answers, with the API's description.
    const auto described = get(port, "/openapi.json");
    EXPECT_EQ(described.status, 200);
    EXPECT_TRUE(util::json_loads(described.body).contains("paths"));

    ::kill(served.pid, c.signal);
    EXPECT_EQ(wait_exit(served.pid, 20), 0) << util::read_text_file(served.err);
    EXPECT_EQ(util::read_text_file(served.out),
              "vantorel HTTP API -> http://127.0.0.1:" + std::to_string(port) +
                  "  (described at /openapi.json; Ctrl+C to stop)\n");
    const std::string err = util::read_text_file(served.err);
    EXPECT_EQ(err.find("--reload has no effect") != std::string::npos, c.reload) << err;
    EXPECT_EQ(err.find("no authentication"), std::string::npos) << err;
    EXPECT_THROW(get(port, "/health"), std::exception);
  }
}

TEST(ServeCommand, StoppingEndsTheConversionsUnderWay) {
  test_support::TempDir dir;
  // No spare workers: their warm-up would start readers too, so the first
  // reader to tell its pid is the job's own.
  const test_support::ScopedEnv no_spares("VANTOREL_JOB_SPARES", "0");
  // A mesh reader that tells its pid and never answers.
  const fs::path hang = dir.path() / "hanging-reader";
  const fs::path pid_file = dir.path() / "reader.pid";
  {
    std::ofstream script(hang);
    // Written aside and renamed, so the file exists only once it holds the whole pid.
    script << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".part' && mv '" << pid_file.string() << ".part' '"
           << pid_file.string() << "'\nexec sleep 60\n";
  }
  fs::permissions(hang, fs::perms::owner_all);
  int port = 0;
  {
    const Listener probe;
    port = probe.port;
  }
  const Served served = start_serve(dir, {"--port", std::to_string(port)}, hang);
  ASSERT_TRUE(wait_healthy(port)) << util::read_text_file(served.err);
  submit_arm(port);
  for (int i = 0; i < 600 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(pid_file));
  const pid_t reader = std::stoi(util::read_text_file(pid_file));
  ::kill(served.pid, SIGTERM);
  EXPECT_EQ(wait_exit(served.pid, 20), 0) << util::read_text_file(served.err);
  // Nothing the conversion started outlives the service (a zombie waiting
  // for its reaper has ended).
  std::optional<test_support::ProcessEntry> left;
  for (int i = 0; i < 250; ++i) {
    left = test_support::process_entry(reader);
    if (!left || left->state == 'Z' || left->name != "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(!left || left->state == 'Z' || left->name != "sleep") << "the reader outlived the service";
  if (left && left->state != 'Z' && left->name == "sleep") ::kill(reader, SIGKILL);
}

TEST(ServeCommand, APortInUseEndsAfterTheBanner) {
  test_support::TempDir dir;
  const Listener taken;
  const Served served = start_serve(dir, {"--port", std::to_string(taken.port)});
  EXPECT_EQ(wait_exit(served.pid, 20), 1);
  EXPECT_EQ(util::read_text_file(served.out),
            "vantorel HTTP API -> http://127.0.0.1:" + std::to_string(taken.port) +
                "  (described at /openapi.json; Ctrl+C to stop)\n");
  EXPECT_EQ(util::read_text_file(served.err), "error: cannot listen on 127.0.0.1:" + std::to_string(taken.port) + "\n");
}

// A setting that cannot be used ends the command before the banner
// promises a service (an empty VANTOREL_RATE_LIMIT printed the banner, then
// failed).
TEST(ServeCommand, BadSettingsEndItBeforeTheBanner) {
  test_support::TempDir dir;
  const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", "");
  const Served served = start_serve(dir, {"--port", "0"});
  EXPECT_EQ(wait_exit(served.pid, 20), 1);
  EXPECT_EQ(util::read_text_file(served.out), "");
  EXPECT_NE(util::read_text_file(served.err).find("could not convert string to float: ''"), std::string::npos)
      << util::read_text_file(served.err);
}

}  // namespace
}  // namespace vantorel::cli
