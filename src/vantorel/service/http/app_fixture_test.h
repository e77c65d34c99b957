#pragma once
// Fixtures of the HTTP service's tests: an application serving on 127.0.0.1
// on a thread of its own (conversions by default through the store tests'
// stand-in, which writes what a finished job holds), requests through the
// project's HTTP client with any status returned, multipart bodies, and a
// raw exchange for what a polite client never sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/service/http/app.h"
#include "vantorel/service/job_fixtures_test.h"
#include "vantorel/errors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::http::testing {

namespace fs = std::filesystem;

// Writes a test file, its folders made first.
inline void put_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  util::write_text_file(path, text);
}

using service::testing::one_joint_review;

// Probes that report no learned model without loading anything.
inline MlProbes no_models() {
  return MlProbes{[] { return std::optional<std::string>(); }, [] { return false; }, [] { return false; },
                  [] { return false; }};
}

// The stand-in conversion, steered by the first input's stem: "fail..."
// fails with an ingest error, "full..." also writes every description
// format and the physics-preview spec; anything else writes what
// fake_conversion writes.
inline Json scripted_conversion(const ConversionCall& call) {
  const std::string stem = util::path_stem(call.args.at(0).get<std::string>());
  if (stem.starts_with("fail")) throw errors::IngestFailedError("'" + stem + "' did not load.");
  Json result = service::testing::fake_conversion(call);
  if (stem.starts_with("full")) {
    const fs::path out = service::testing::call_out_dir(call);
    const std::string robot = result["robot_name"].get<std::string>();
    for (const char* suffix : {".sdf", ".mjcf.xml", ".usd", ".dmd.yaml", ".world.sdf"}) {
      util::write_text_file(out / (robot + suffix), "x");
    }
    util::write_text_file(out / (robot + ".simspec.json"), R"({"schema": "vantorel.simspec/1", "bodies": []})");
  }
  return result;
}

// Every conversion call the stand-in received.
class CallLog {
 public:
  void add(const ConversionCall& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<ConversionCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<ConversionCall> calls_;
};

// A configuration for tests: the store under `root`, stand-in conversions
// (told to `log` when given), no front end, the opinion switched off, no
// models, short waits.
inline AppConfig test_config(const fs::path& root, std::shared_ptr<CallLog> log = nullptr) {
  AppConfig config;
  config.work_root = root;
  config.executor = [log](const ConversionCall& call, double) {
    if (log) log->add(call);
    return scripted_conversion(call);
  };
  config.static_dir = root / "no-front-end";
  config.vlm_switched_on = [] { return false; };
  config.ml_probes = no_models();
  config.limits.linger_s = 2;
  config.limits.keep_alive_timeout_s = 2;
  return config;
}

// An application serving on 127.0.0.1 until the object goes.
class LiveApp {
 public:
  explicit LiveApp(const AppConfig& config) : app_(create_app(config)) {
    port_ = app_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { app_->serve(); });
  }
  ~LiveApp() {
    app_->stop();
    thread_.join();
  }
  LiveApp(const LiveApp&) = delete;
  LiveApp& operator=(const LiveApp&) = delete;

  App& app() { return *app_; }
  JobStore& store() { return app_->store(); }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::unique_ptr<App> app_;
  int port_ = 0;
  std::thread thread_;
};

// One request through the project's client; the answer whatever its status.
inline util::HttpResponse send(const std::string& method, const std::string& url,
                               std::optional<std::string> body = std::nullopt,
                               std::vector<util::HttpHeader> headers = {}) {
  util::HttpRequest request;
  request.method = method;
  request.url = url;
  request.body = std::move(body);
  request.headers = std::move(headers);
  request.timeout_s = 30;
  try {
    return util::http_request(request);
  } catch (const util::HttpStatusError& refused) {
    return refused.response;
  }
}

inline Json json_of(const util::HttpResponse& response) { return util::json_loads(response.body); }

// `text` percent-encoded for a query value (only unreserved bytes kept).
inline std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

struct FormFile {
  std::string field;
  std::optional<std::string> filename;  // none: no filename parameter
  std::string content;
};

inline constexpr const char* kBoundary = "vantorel-test-boundary-7f3a";

inline std::string multipart_body(const std::vector<FormFile>& parts) {
  std::string body;
  for (const FormFile& part : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + part.field + "\"";
    if (part.filename) body += "; filename=\"" + *part.filename + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + part.content + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

inline util::HttpHeader multipart_type() {
  return {"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary};
}

// POST of a multipart form.
inline util::HttpResponse post_form(const std::string& url, const std::vector<FormFile>& parts,
                                    std::vector<util::HttpHeader> headers = {}) {
  headers.push_back(multipart_type());
  return send("POST", url, multipart_body(parts), std::move(headers));
}

// An answer read off a raw socket.
struct RawAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  bool complete = false;  // the whole answer arrived before the close or the time-out
  std::optional<std::string> header(std::string_view name) const {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      const std::size_t colon = head.find(':', at);
      const std::size_t end = head.find("\r\n", at);
      if (colon == std::string::npos || colon > end) continue;
      if (util::ascii_lower(head.substr(at, colon - at)) == util::ascii_lower(name)) {
        return std::string(util::py_strip(head.substr(colon + 1, end - colon - 1)));
      }
    }
    return std::nullopt;
  }
};

// Connects to 127.0.0.1:`port`, sends `head`, then lets `send_body` write
// the body on a thread of its own (it gets a writer that answers false once
// the server stops taking bytes), while the answer is read here until it is
// complete (by its Content-Length), the server closes, or `timeout` passes.
inline RawAnswer raw_exchange(int port, const std::string& head,
                              const std::function<void(const std::function<bool(std::string_view)>&)>& send_body = {},
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  RawAnswer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  const auto write = [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  write(head);
  std::thread sender([&] {
    if (send_body) send_body(write);
  });
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    answer.head = received.substr(0, end);
    answer.body = received.substr(end + 4);
    const auto length = answer.header("Content-Length");
    if (length && answer.body.size() >= std::stoull(*length)) {
      answer.body.resize(std::stoull(*length));
      answer.complete = true;
      break;
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  if (answer.head.size() > 12) answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

// The job folders under the store root (its spool folder left out).
inline std::vector<std::string> job_folders(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (entry.path().filename() != ".incoming") names.push_back(entry.path().filename().string());
  }
  return names;
}

// Entries left in the store's spool folder.
inline std::size_t spooled_files(const fs::path& root) {
  std::size_t n = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(root / ".incoming", error); !error && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Polls GET /jobs/<id> until the job is done or failed.
inline Json wait_job(const LiveApp& live, const std::string& id,
                     std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const Json job = json_of(send("GET", live.url("/jobs/" + id)));
    const std::string status = job.value("status", "");
    if (status == "done" || status == "error" || std::chrono::steady_clock::now() > deadline) return job;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vantorel::service::http::testing
