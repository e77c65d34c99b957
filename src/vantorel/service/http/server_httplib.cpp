// The one file that includes cpp-httplib, built into the module the server
// opens when it is first made (server.cpp), so that a process that serves
// nothing never loads the library or the TLS stack it brings, whose start-up
// alone costs every conversion and worker a few milliseconds. It is compiled
// with the library's pkg-config flags: Debian builds it with TLS, and its
// Request carries a member only under that macro, so the layouts must agree.
//
// The library parses and writes; we replace its connection loop so that we
// know, per request, whether the body was read to its end (a request answered
// early leaves bytes on the socket that must never be taken for the next
// request), so that such a connection can be drained before it closes, and so
// that a connection waits for its heads on the pool's watching thread, not on
// a serving thread (connection_pool.h).

#include "vantorel/service/http/server.h"
#include "vantorel/service/http/connection_pool.h"
#include "vantorel/service/http/server_core.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "vantorel/util/http.h"

namespace vantorel::service::http {
namespace {

using detail::HeldConnection;
using detail::kMaxHeadBytes;
using detail::SteadyClock;

int to_millis(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0); }

// Room for the body's reads.
constexpr std::size_t kReadRoom = 64 * 1024;

// Waits until `fd` is ready for `events`, at most `timeout_ms`.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int n = ::poll(&entry, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

std::string address_text(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(v6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

// One held connection as the library reads and writes it, through its read
// buffer, so that we know how many bytes the library took.
class Connection final : public httplib::Stream {
 public:
  Connection(HeldConnection& held, const ServerLimits& limits)
      : held_(held),
        read_ms_(to_millis(limits.read_timeout_s)),
        write_ms_(to_millis(limits.write_timeout_s)),
        head_ms_(to_millis(limits.head_timeout_s)),
        body_grace_(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(limits.body_grace_s))),
        body_rate_(limits.body_min_rate) {
    if (held_.buffer.size() < kReadRoom) held_.buffer.resize(kReadRoom);
  }

  bool is_readable() const override {
    if (held_.start < held_.end) return true;
    const int wait = read_wait_ms();
    return wait >= 0 && wait_for(held_.fd, POLLIN, wait);
  }
  bool is_writable() const override { return wait_for(held_.fd, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (head_open_ && consumed_ - head_start_ >= kMaxHeadBytes) {
      head_overflowed_ = true;
      return -1;
    }
    if (held_.start == held_.end) {
      const int wait = read_wait_ms();
      const ssize_t got = wait < 0 ? -1 : fill(wait);
      if (got <= 0) {
        head_expired_ = head_open_ && read_wait_ms() < 0;
        body_expired_ = body_open_ && read_wait_ms() < 0;
        return got;
      }
    }
    std::size_t n = std::min(size, held_.unread());
    if (head_open_) n = std::min<std::size_t>(n, kMaxHeadBytes - (consumed_ - head_start_));
    std::memcpy(ptr, held_.buffer.data() + held_.start, n);
    if (head_open_) note_lines(ptr, n);
    held_.start += n;
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait_for(held_.fd, POLLOUT, write_ms_)) return -1;
    for (;;) {
      const ssize_t n = ::send(held_.fd, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) wrote_ = true;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = peer(::getpeername, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = peer(::getsockname, port); }
  socket_t socket() const override { return held_.fd; }

  std::uint64_t consumed() const { return consumed_; }

  // Between these two the bytes read are the request's head, which must
  // have arrived whole by the held connection's head deadline (from now
  // when it has none).
  void open_head() {
    head_open_ = true;
    body_open_ = false;
    head_expired_ = false;
    body_expired_ = false;
    head_overflowed_ = false;
    line_ended_ = false;
    header_line_too_long_ = false;
    line_length_ = 0;
    wrote_ = false;
    head_start_ = consumed_;
    head_deadline_ = held_.head_deadline.value_or(SteadyClock::now() + std::chrono::milliseconds(head_ms_));
    if (head_ms_ == 0 && !held_.head_deadline) head_deadline_ = SteadyClock::time_point::max();
  }
  // The head has ended; what follows is its body, whose pace is held from now.
  void close_head() {
    head_open_ = false;
    body_open_ = true;
    body_start_ = consumed_;
    body_started_ = SteadyClock::now();
  }
  // The head's time ran out before it ended.
  bool head_expired() const { return head_expired_; }
  // The body fell behind its pace (or its stall limit) and was cut off.
  bool body_expired() const { return body_expired_; }
  // The head ran past kMaxHeadBytes; `request_line_ended` says whether its
  // first line had ended by then.
  bool head_overflowed() const { return head_overflowed_; }
  bool request_line_ended() const { return line_ended_; }
  // The headers are past what the library takes: the head past its cap
  // after the request line, or one header line past the library's limit.
  // The library calls either a bad request (400); it is a 431.
  bool headers_too_large() const { return (head_overflowed_ && line_ended_) || header_line_too_long_; }
  // Something of an answer went out since open_head.
  bool wrote() const { return wrote_; }

 private:
  ssize_t fill(int timeout_ms) {
    if (timeout_ms > 0 && !wait_for(held_.fd, POLLIN, timeout_ms)) return -1;
    for (;;) {
      const ssize_t n = ::recv(held_.fd, held_.buffer.data(), held_.buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      held_.start = 0;
      held_.end = n > 0 ? static_cast<std::size_t>(n) : 0;
      return n;
    }
  }

  template <typename Lookup>
  std::string peer(Lookup lookup, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    port = -1;
    if (lookup(held_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return address_text(address, port);
  }

  // How long the next read may wait: the stall limit, cut to what is left
  // of the head's time while a head arrives, or of the body's pace while a
  // body does; -1 once that time is up.
  int read_wait_ms() const {
    SteadyClock::time_point until = SteadyClock::time_point::max();
    if (head_open_) {
      until = head_deadline_;
    } else if (body_open_ && body_rate_ > 0) {
      // Each byte read buys 1/rate seconds beyond the grace.
      const double bought = static_cast<double>(consumed_ - body_start_) / body_rate_;
      until = body_started_ + body_grace_ +
              std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(bought));
    }
    if (until == SteadyClock::time_point::max()) return read_ms_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    if (left <= 0) return -1;
    return static_cast<int>(read_ms_ > 0 ? std::min<long long>(read_ms_, left) : left);
  }

  // Follows the head's lines through `n` bytes just read.
  void note_lines(const char* bytes, std::size_t n) {
    for (std::size_t at = 0; at < n;) {
      const void* found = std::memchr(bytes + at, '\n', n - at);
      const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) + 1 : n;
      line_length_ += end - at;
      if (line_ended_ && line_length_ > CPPHTTPLIB_HEADER_MAX_LENGTH) header_line_too_long_ = true;
      if (found) {
        line_ended_ = true;
        line_length_ = 0;
      }
      at = end;
    }
  }

  HeldConnection& held_;
  int read_ms_;
  int write_ms_;
  int head_ms_;
  SteadyClock::duration body_grace_;
  double body_rate_;
  std::uint64_t consumed_ = 0;
  bool head_open_ = false;
  bool body_open_ = false;
  bool head_expired_ = false;
  bool body_expired_ = false;
  bool head_overflowed_ = false;
  bool line_ended_ = false;
  bool header_line_too_long_ = false;
  std::uint64_t line_length_ = 0;  // of the head's line being read
  bool wrote_ = false;
  std::uint64_t head_start_ = 0;
  SteadyClock::time_point head_deadline_;
  std::uint64_t body_start_ = 0;
  SteadyClock::time_point body_started_;
};

// What the server knows of the request under way on this thread.
struct RequestState {
  bool started = false;   // the head was parsed
  bool gated = false;     // before_body has run
  bool refused = false;   // the head itself was refused (framing)
  bool must_close = false;
  bool body_done = false;  // a reader reached the end of the body
  std::uint64_t header_end = 0;
  RequestHead head;
  const Connection* connection = nullptr;
};

thread_local RequestState* current_request = nullptr;

RequestState& current() {
  if (current_request == nullptr) throw std::logic_error("HTTP request state missing on this thread");
  return *current_request;
}

bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The head of `req`; false when its framing cannot be trusted (two lengths,
// a length that is no number, a transfer coding other than chunked).
bool read_head(const httplib::Request& req, RequestHead& head) {
  head.method = req.method;
  head.path = req.path;
  head.target = req.target;
  head.remote_addr = req.remote_addr;
  head.local_addr = req.local_addr;
  for (const auto& [name, value] : req.params) head.query.emplace_back(name, value);
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) head.headers.emplace_back(name, value);
  }
  bool sound = true;
  if (req.has_header("Transfer-Encoding")) {
    head.chunked = true;
    sound = req.get_header_value_count("Transfer-Encoding") == 1 &&
            iequals(req.get_header_value("Transfer-Encoding"), "chunked") && !req.has_header("Content-Length");
  }
  if (req.has_header("Content-Length")) {
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    sound = sound && error == std::errc() && end == text.data() + text.size() &&
            req.get_header_value_count("Content-Length") == 1;
    head.content_length = length;
  }
  return sound;
}

void fill_response(httplib::Response& res, const Answer& answer, RequestState& state) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.file) {
    std::shared_ptr<FileBody> file = answer.file;
    auto scratch = std::make_shared<std::vector<char>>(256 * 1024);
    res.set_content_provider(static_cast<size_t>(file->size), answer.media_type,
                             [file, scratch](size_t offset, size_t length, httplib::DataSink& sink) {
                               const std::size_t n = std::min(length, scratch->size());
                               const ssize_t got = ::pread(file->fd, scratch->data(), n, static_cast<off_t>(offset));
                               return got > 0 && sink.write(scratch->data(), static_cast<size_t>(got));
                             });
  } else if (!answer.body.empty() || (answer.status != 204 && answer.status != 304)) {
    res.set_content(answer.body, answer.media_type);
  }
  if (state.head.has_body() && !state.body_done) {
    state.must_close = true;
    res.set_header("Connection", "close");
  }
}

void fill_detail(httplib::Response& res, int status, const std::string& detail) {
  res.status = status;
  res.set_content(detail_answer(status, detail).body, "application/json");
}

bool head_expired() { return current_request != nullptr && current_request->connection->head_expired(); }
bool headers_too_large() {
  return current_request != nullptr && current_request->connection->headers_too_large();
}

// An answer to a head the library gave up on (408 for one that took too
// long, 414 or 431 for one too long), written past the library; the
// connection closes after it.
void write_head_answer(httplib::Stream& stream, int status) {
  const std::string body = detail_answer(status, util::http_reason_phrase(status)).body;
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + util::http_reason_phrase(status) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
  stream.write(text.data(), text.size());
}

// The answer to a request with a body that waited its most for a thread:
// 503 with Retry-After, written straight to the socket (the request is
// never parsed), the connection closing after it.
void write_busy_answer(int fd) {
  const std::string body =
      detail_answer(503, "The service is taking as many uploads as it can; try again shortly.").body;
  const std::string text = "HTTP/1.1 503 " + util::http_reason_phrase(503) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + body;
  std::string_view left = text;
  while (!left.empty() && wait_for(fd, POLLOUT, 1000)) {
    const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The body of a POST through the library's content reader, read at most once.
class LibraryBody final : public BodyReader {
 public:
  LibraryBody(const httplib::Request& req, const httplib::ContentReader& reader, RequestState& state)
      : req_(req), reader_(reader), state_(state) {}

  bool multipart() const override { return req_.is_multipart_form_data(); }

  bool read(const std::function<bool(std::string_view)>& sink) override {
    if (!take() || multipart()) return false;
    return finish(reader_([&](const char* data, size_t n) { return sink(std::string_view(data, n)); }));
  }

  bool read_form(const std::function<bool(const FormPart&)>& start,
                 const std::function<bool(std::string_view)>& data) override {
    if (!take() || !multipart()) return false;
    return finish(reader_(
        [&](const httplib::MultipartFormData& part) {
          FormPart form{part.name, std::nullopt, part.content_type};
          if (!part.filename.empty()) form.filename = part.filename;
          return start(form);
        },
        [&](const char* bytes, size_t n) { return data(std::string_view(bytes, n)); }));
  }

 private:
  bool take() {
    if (used_) return false;
    used_ = true;
    return true;
  }
  bool finish(bool whole) {
    state_.body_done = whole;
    if (!whole) state_.must_close = true;
    return whole;
  }

  const httplib::Request& req_;
  const httplib::ContentReader& reader_;
  RequestState& state_;
  bool used_ = false;
};

// What the library's accept loop hands a connection to: it is taken at once
// by the pool, which waits for its first head on its watching thread.
class AcceptQueue final : public httplib::TaskQueue {
 public:
  explicit AcceptQueue(std::function<void()> on_shutdown) : on_shutdown_(std::move(on_shutdown)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { on_shutdown_(); }

 private:
  std::function<void()> on_shutdown_;
};

class Server final : public httplib::Server {
 public:
  explicit Server(ServerLimits limits) : limits_(limits) {
    new_task_queue = [this] {
      const int threads = std::max(1, limits_.threads);
      // The threads kept for requests without a body (health checks,
      // reads) are never taken by one with a body, however many arrive.
      const int body_slots = std::max(1, threads - std::max(0, limits_.reserved_threads));
      pool_ = std::make_unique<detail::ConnectionPool>(
          threads, body_slots,
          detail::WaitLimits{.keep_alive_timeout_s = limits_.keep_alive_timeout_s,
                             .head_timeout_s = limits_.head_timeout_s,
                             .read_timeout_s = limits_.read_timeout_s,
                             .linger_s = limits_.linger_s,
                             .slot_wait_s = limits_.upload_wait_s,
                             .most_waiting = static_cast<std::size_t>(std::max(1, limits_.most_waiting))},
          [this](std::unique_ptr<HeldConnection> held) { serve(std::move(held)); });
      return new AcceptQueue([this] { pool_->stop(); });
    };
  }
  ~Server() override {
    if (pool_) pool_->stop();
  }

  // The library listens with a backlog of 5: a burst of clients connecting
  // at once (a page's requests, a crowd of slow uploads) would have its
  // later connections refused or their handshakes dropped and retried a
  // second later, health checks among them. The socket is made to queue as
  // many as the system allows; listen() again only changes the backlog.
  void widen_backlog() {
    const socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    pool_->accept(sock, std::max(1, limits_.keep_alive_max));
    return true;
  }

  // Serves the requests whose heads are in, then hands the connection back
  // to the pool (to wait for the next head, or to be drained) or closes it.
  void serve(std::unique_ptr<HeldConnection> held) {
    if (held->waited_out) {
      // No slot came free in its time: told to come back, its body unread.
      write_busy_answer(held->fd);
      pool_->drain(std::move(held));
      return;
    }
    Connection connection(*held, limits_);
    for (;;) {
      if (!held->holds_slot && held->declares_body()) {
        held = pool_->admit(std::move(held));
        if (!held) return;  // parked until a slot is given back
      }
      --held->requests_left;
      RequestState state;
      state.connection = &connection;
      current_request = &state;
      connection.open_head();
      bool closed = false;
      const bool written = process_request(connection, held->requests_left <= 0, closed, [&](httplib::Request& req) {
        connection.close_head();
        state.started = true;
        state.header_end = connection.consumed();
        // Byte ranges are not served: every answer is whole, with the
        // status its route gave.
        req.ranges.clear();
        state.refused = !read_head(req, state.head);
      });
      current_request = nullptr;
      if (held->holds_slot) {
        held->holds_slot = false;
        pool_->give_slot();
      }
      // A head cut off inside its request line gets no answer from the
      // library; past that the error handler made it a 408. Either way the
      // request never started, so the connection closes below.
      if (connection.head_expired() && !connection.wrote()) write_head_answer(connection, 408);
      // A head past the byte cap: the library read no whole line and says
      // nothing. A request line that long is a target too long (414);
      // headers that long are 431.
      if (connection.head_overflowed() && !connection.wrote()) {
        write_head_answer(connection, connection.request_line_ended() ? 431 : 414);
      }
      if (!whole_request_read(state, connection.consumed())) {
        pool_->drain(std::move(held));
        return;
      }
      if (!written || closed || held->requests_left <= 0) return;
      // A pipelined head read already is served on this thread.
      if (held->unread() == 0 || !held->head_complete()) break;
      held->head_deadline.reset();
    }
    pool_->keep(std::move(held));
  }

  static bool whole_request_read(const RequestState& state, std::uint64_t consumed) {
    if (!state.started || state.refused || state.must_close) return false;
    if (state.head.chunked) return state.body_done;
    if (state.head.content_length) return consumed - state.header_end >= *state.head.content_length;
    return true;
  }

  ServerLimits limits_;
  // Last, so that it stops (and its threads end) before the rest goes.
  std::unique_ptr<detail::ConnectionPool> pool_;
};

class HttplibCore final : public detail::ServerCore {
 public:
  HttplibCore(std::shared_ptr<HttpHandler> h, ServerLimits l) : handler(std::move(h)), limits(l), server(l) {
    install();
  }

  int bind(const std::string& host, int port) override {
    int bound_port = -1;
    if (port == 0) {
      bound_port = server.bind_to_any_port(host);
    } else if (server.bind_to_port(host, port)) {
      bound_port = port;
    }
    if (bound_port <= 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    server.widen_backlog();
    bound = true;
    return bound_port;
  }
  bool listen() override { return bound && server.listen_after_bind(); }
  void stop() override { server.stop(); }
  bool running() const override { return server.is_running(); }

 private:
  std::shared_ptr<HttpHandler> handler;
  ServerLimits limits;
  Server server;
  std::atomic<bool> bound{false};

  // The refusal of a head whose framing cannot be trusted, or of
  // before_body; none when the request may go on.
  std::optional<Answer> gate(RequestState& state) {
    if (state.gated) return std::nullopt;
    state.gated = true;
    if (state.refused) return detail_answer(400, "Bad Request");
    return handler->before_body(state.head);
  }

  void install() {
    server.set_keep_alive_max_count(static_cast<size_t>(std::max(1, limits.keep_alive_max)));
    server.set_keep_alive_timeout(static_cast<time_t>(limits.keep_alive_timeout_s));
    server.set_expect_100_continue_handler([this](const httplib::Request&, httplib::Response& res) {
      RequestState& state = current();
      if (std::optional<Answer> refusal = gate(state)) {
        fill_response(res, *refusal, state);
        return refusal->status;
      }
      return 100;
    });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      RequestState& state = current();
      if (std::optional<Answer> refusal = gate(state)) {
        fill_response(res, *refusal, state);
        return httplib::Server::HandlerResponse::Handled;
      }
      // A POST's body is read by the content reader of the route below.
      if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
      NoBody none;
      fill_response(res, handler->answer(state.head, none), state);
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
      RequestState& state = current();
      LibraryBody body(req, reader, state);
      fill_response(res, handler->answer(state.head, body), state);
      // A body that fell behind its pace was cut off: whatever the route
      // made of the part that came, the answer is that it took too long.
      if (state.connection->body_expired()) {
        res = httplib::Response{};
        fill_detail(res, 408, util::http_reason_phrase(408));
        res.set_header("Connection", "close");
      }
    });
    // Answers the library makes itself (a malformed request line, a target
    // too long, a body that does not parse) in the service's error form.
    // Always "handled": on the 100-continue path that is what makes the
    // library write the answer's Content-Length.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
          // A head cut off by its time is no bad request; the connection goes.
          if (head_expired()) {
            fill_detail(res, 408, util::http_reason_phrase(408));
            res.set_header("Connection", "close");
          } else if (res.status == 400 && headers_too_large()) {
            fill_detail(res, 431, util::http_reason_phrase(431));
            res.set_header("Connection", "close");
          } else if (res.body.empty() && !res.content_provider_) {
            const std::string phrase = util::http_reason_phrase(res.status);
            fill_detail(res, res.status, phrase.empty() ? "Error" : phrase);
          }
          return httplib::Server::HandlerResponse::Handled;
        }));
    // The library adds its own Connection (and Keep-Alive) after ours: one
    // "Connection: close" stays when either side closes.
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      bool close = false;
      const auto [first, last] = res.headers.equal_range("Connection");
      for (auto it = first; it != last; ++it) close = close || iequals(it->second, "close");
      if (!close) return;
      res.headers.erase("Connection");
      res.headers.erase("Keep-Alive");
      res.set_header("Connection", "close");
    });
    server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
      std::string what = "unknown error";
      try {
        if (error) std::rethrow_exception(error);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      if (current_request != nullptr) {
        current_request->must_close = true;
        handler->failed(current_request->head, what);
      }
      fill_detail(res, 500, "Internal Server Error");
    });
  }
};

}  // namespace
}  // namespace vantorel::service::http

extern "C" __attribute__((visibility("default"))) vantorel::service::http::detail::ServerCore* vantorel_http_make_server(
    std::shared_ptr<vantorel::service::http::HttpHandler> handler, const vantorel::service::http::ServerLimits& limits) {
  return new vantorel::service::http::HttplibCore(std::move(handler), limits);
}
