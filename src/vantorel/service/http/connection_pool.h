#pragma once
// The HTTP server's connections between its requests, and the threads that
// serve them (server_httplib.cpp drives them). A connection holds a serving
// thread only while one of its requests is served, from the end of its head
// to the end of its answer. Before that (from its first byte to the blank
// line that ends its head), while it idles between requests and while an
// unread body is drained after an answer, it waits on the pool's one
// watching thread, which polls every such socket at once. So clients that
// send their heads a byte a second, or hold connections open and silent,
// hold no thread that health checks and reads need.
//
// A head goes to the next free serving thread once it has ended (a line of
// its own, "\r\n", after the request line), once it fills kMaxHeadBytes, or
// once its time is up (the serving side then answers 408: the connection's
// head_deadline has passed). A peer that closes before its head has ended
// is let go without an answer.
//
// Requests with a body are served on at most `body_slots` threads at once,
// so that the others are kept for requests without one: a request with a
// body past them waits, parked without a thread, for the next slot to be
// given back (first come, first served), or is handed on with `waited_out`
// set once it has waited its most (the serving side answers 503).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel::service::http::detail {

using SteadyClock = std::chrono::steady_clock;

// The request line and headers together: the HTTP library caps each line but
// not their number, so without this a client could fill memory with one head.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// One accepted connection and the bytes read from it ahead of the request
// that will take them. Closes its socket when it goes.
struct HeldConnection {
  HeldConnection(int socket, int requests) : fd(socket), requests_left(requests) {}
  ~HeldConnection();
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  int fd;
  int requests_left;         // requests it may still make on this connection
  std::vector<char> buffer;  // bytes read; [start, end) not yet taken
  std::size_t start = 0;
  std::size_t end = 0;
  // When the head under way must have arrived whole: set by the pool when
  // its first byte arrives (or at once when the time for it ran out).
  std::optional<SteadyClock::time_point> head_deadline;
  bool holds_slot = false;  // its request was admitted with a body slot
  bool waited_out = false;  // parked for a slot until its time was up

  std::size_t unread() const { return end - start; }
  // Whether the unread bytes hold a request head to its end, or as much as
  // a head may hold; the end is looked for from `from` on (an offset into
  // the buffer, at most a line end's length before the bytes new since the
  // last look), so a head that trickles in is not searched again whole.
  bool head_complete(std::size_t from = 0) const;
  // Whether the head read ahead declares a body: a Content-Length other
  // than 0, or a Transfer-Encoding (the server's framing checks come later).
  bool declares_body() const;
};

struct WaitLimits {
  double keep_alive_timeout_s = 5;  // idle wait for the next request
  double head_timeout_s = 10;       // a whole head, from its first byte (0: none)
  double read_timeout_s = 30;       // longest silence within a head
  double linger_s = 5;              // draining an unread body after the answer
  double slot_wait_s = 30;          // most a request with a body waits for a slot
  // Connections waiting at once: past it the one idle longest is closed,
  // else the newcomer.
  std::size_t most_waiting = 1000;
};

class ConnectionPool {
 public:
  // Serves one connection whose head is in (or whose time ran out); it
  // hands the connection back through keep() or drain(), or lets it go.
  using Serve = std::function<void(std::unique_ptr<HeldConnection>)>;

  ConnectionPool(int threads, int body_slots, const WaitLimits& limits, Serve serve);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A new connection, which may make `requests` requests: it waits for the
  // first byte of its first head.
  void accept(int fd, int requests);
  // A connection after an answer: served at once when the next head is read
  // already, else it waits for it (the keep-alive time while nothing came).
  void keep(std::unique_ptr<HeldConnection> connection);
  // A connection after an answer that left its body unread: no more is
  // written to it, and whatever it still sends is read and dropped until it
  // stops, closes or the linger time passes, so that its client reads the
  // answer rather than a reset.
  void drain(std::unique_ptr<HeldConnection> connection);
  // The connection back with a body slot taken for its request
  // (holds_slot set), or null when none is free: it is parked then, and
  // handed on again with the slot (or waited out) later.
  std::unique_ptr<HeldConnection> admit(std::unique_ptr<HeldConnection> connection);
  // Gives back the slot of a request served: to the connection parked
  // longest, which is handed on with it, else to the next to come.
  void give_slot();
  // Closes every waiting connection, lets each thread end the request it
  // serves, and joins them; once stopped, whatever comes back is closed.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::service::http::detail
