#pragma once
// The HTTP/1.1 server under the service: cpp-httplib parses requests, reads
// bodies (chunked and multipart included) and writes answers; we own the
// connections. Each connection is served on one thread of the server's pool,
// keep-alive included. A request meets `before_body` as soon as its head has
// arrived (for "Expect: 100-continue" before the client is told to send), so
// a refusal costs no body. A connection whose request body was not read to
// its end is closed after the answer, reading and dropping what the client
// still sends for a short while so that it sees the answer rather than a
// reset. A request head must arrive whole within a time of its own, however
// steadily its bytes trickle in: else one slow client holds a thread for as
// long as it likes. Past it the connection gets 408 and is closed.
//
// Slow clients never hold what others need (connection_pool.h): a thread
// serves a connection only from the end of a request's head to the end of
// its answer; heads arriving, idle connections and drains wait on one
// watching thread. A body must arrive at a least mean pace after a grace
// (a client sending a byte a second is cut off with 408), and requests with
// a body are served on all but `reserved_threads` of the threads at once
// (one past that waits for one without a thread, at most `upload_wait_s`,
// then is answered 503 with Retry-After before its body is read), so health
// checks and reads are answered however many uploads trickle in.

#include <memory>
#include <optional>
#include <string>

#include "vantorel/service/http/exchange.h"

namespace vantorel::service::http {

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Called once per request, before any body byte is read: an answer
  // refuses the request (and its body is never read).
  virtual std::optional<Answer> before_body(const RequestHead& head) = 0;
  // The answer to a request that passed; may read the body through `body`.
  virtual Answer answer(const RequestHead& head, BodyReader& body) = 0;
  // A request that failed in a way no answer covers (told for the log).
  virtual void failed(const RequestHead& head, const std::string& what) = 0;
};

struct ServerLimits {
  int threads = 32;                 // connections served at once
  int keep_alive_max = 100;         // requests per connection
  double keep_alive_timeout_s = 5;  // idle wait for the next request
  double read_timeout_s = 30;       // longest stall while a request arrives
  double head_timeout_s = 10;       // a whole request head, from its first byte (0: none)
  double write_timeout_s = 30;      // longest stall while an answer leaves
  double linger_s = 5;              // draining an unread body after the answer
  // A body may take `body_grace_s` to begin, then must keep up a mean pace
  // of `body_min_rate` bytes a second since its start (0: no pace).
  double body_grace_s = 10;
  double body_min_rate = 16 * 1024;
  int reserved_threads = 4;  // never given to requests with a body
  double upload_wait_s = 30;  // most a request with a body waits for a thread
  int most_waiting = 1000;   // connections waiting between or before requests
};

class HttpServer {
 public:
  explicit HttpServer(std::shared_ptr<HttpHandler> handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `host` (a name or address) and `port` (0: a free one) and returns
  // the port. Throws std::runtime_error when it cannot.
  int bind(const std::string& host, int port);
  // Serves the bound socket until stop(); false when it could not listen.
  bool listen();
  // Stops listening and lets the connections go; returns at once.
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::service::http
