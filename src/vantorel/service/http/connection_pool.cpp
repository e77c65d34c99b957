/*
 * Keeps accepted sockets between requests on one polling thread and passes them to a fixed set of
 * serving threads only when there is a request to serve. A connection enters through accept(),
 * keep() or drain() into `incoming`, and the watcher takes it over into a list of its own. When
 * its head is in or its time is up, it moves to `ready`, where a serving thread picks it up and
 * runs the callback. Requests with a body also pass admit() and give_slot(), which count slots and
 * park the surplus. Ownership travels with the unique_ptr, so dropping one at any stage closes the
 * socket.
 */
#include "vantorel/service/http/connection_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace vantorel::service::http::detail {
namespace {

// What a waiting connection waits for.
enum class Phase { Idle, Head, Drain };

// The first read of a head takes this much room; a head grows it up to
// kMaxHeadBytes, so a silent connection costs little memory.
constexpr std::size_t kFirstRoom = 8 * 1024;
// Most bytes drained from one connection per wake, so that one fast
// sender does not keep the others waiting.
constexpr std::size_t kDrainPerWake = 1 << 20;

// The explicit cast is needed because a floating-point duration does not convert implicitly to the
// clock's whole ticks; what is left below one tick is cut off.
SteadyClock::duration seconds(double s) {
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
}

// Once `done` is set, `connection` is null, so an entry must not be read or expired after that,
// only erased.
struct Waiting {
  std::unique_ptr<HeldConnection> connection;
  Phase phase = Phase::Idle;
  SteadyClock::time_point since = {};     // when it began to wait
  SteadyClock::time_point deadline = {};  // when waiting ends
  bool done = false;                 // closed or handed on
};

}  // namespace

HeldConnection::~HeldConnection() {
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

// Looks only at bytes already in the buffer and takes none of them, so the request can still be
// parsed from `start` afterwards.
bool HeldConnection::declares_body() const {
  static constexpr char kEnd[] = "\n\r\n";
  const char* first = buffer.data() + start;
  const char* last = buffer.data() + end;
  // The match begins at the '\n' that ends the last header line, so `head_end` is that newline and
  // not the blank line. `kEnd + 3` leaves out the literal's closing zero byte.
  const char* head_end = std::search(first, last, kEnd, kEnd + 3);
  if (head_end == last) return false;  // no whole head: it is answered without a body
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto named = [&](std::string_view line, std::string_view name) {
    // The colon must follow the name directly, and `name` must be given in lower case, as only the
    // line's letters are lowered.
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (lower(line[k]) != name[k]) return false;
    }
    return true;
  };
  // The header lines after the request line.
  const char* at = std::find(first, head_end, '\n');
  while (at < head_end) {
    const char* line_start = at + 1;
    // Searching to `head_end + 1` takes in the newline at `head_end`, so the last header line is
    // found like the others; `at` then equals `head_end` and the loop ends.
    const char* line_end = std::find(line_start, head_end + 1, '\n');
    std::string_view line(line_start, static_cast<std::size_t>(line_end - line_start));
    if (named(line, "transfer-encoding")) return true;
    if (named(line, "content-length")) {
      // 15 is the 14 letters of "content-length" plus its colon. "Content-Length: 0\r" leaves "
      // 0\r", trimmed to "0": no body. The comparison is of text, so "00" or an empty value counts
      // as a body.
      std::string_view value = line.substr(15);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      if (value != "0") return true;
    }
    at = line_end;
  }
  return false;
}

bool HeldConnection::head_complete(std::size_t from) const {
  // A head that fills the limit counts as complete, which also keeps read_head() from being called
  // with a buffer that can't grow any more.
  if (unread() >= kMaxHeadBytes) return true;
  // The blank line after the request line: "\n\r\n" wherever a line ends.
  const char* first = buffer.data() + std::max(start, from);
  const char* last = buffer.data() + end;
  static constexpr char kEnd[] = "\n\r\n";
  return std::search(first, last, kEnd, kEnd + 3) != last;
}

// `mutex` guards the queues, `free_slots` and `stopping`. The limits, the callback and the pipe
// ends are set before any thread starts and then only read, so they need no lock.
struct ConnectionPool::Impl {
  WaitLimits limits;
  Serve serve;
  std::mutex mutex;
  std::condition_variable ready_changed;
  std::deque<std::unique_ptr<HeldConnection>> ready;  // heads in, for the serving threads
  std::vector<Waiting> incoming;                      // for the watching thread
  int free_slots = 0;
  std::deque<Waiting> parked;  // waiting for a slot, the longest waiting first
  bool stopping = false;
  int wake_read = -1;
  int wake_write = -1;
  std::vector<std::thread> threads;
  std::thread watcher;

  // The pipe does not block: if it is full the write fails with EAGAIN and the loop ends, which
  // loses nothing, since the bytes already in it will wake the watcher.
  void wake() {
    const char byte = 1;
    while (::write(wake_write, &byte, 1) < 0 && errno == EINTR) {
    }
  }

  void add(Waiting waiting) {
    {
      const std::lock_guard lock(mutex);
      if (stopping) return;  // the connection closes as it goes
      incoming.push_back(std::move(waiting));
    }
    wake();
  }

  void hand_on(std::unique_ptr<HeldConnection> connection) {
    {
      const std::lock_guard lock(mutex);
      if (stopping) return;
      ready.push_back(std::move(connection));
    }
    ready_changed.notify_one();
  }

  void serving_thread() {
    for (;;) {
      std::unique_ptr<HeldConnection> connection;
      {
        std::unique_lock lock(mutex);
        ready_changed.wait(lock, [&] { return stopping || !ready.empty(); });
        if (stopping) return;
        connection = std::move(ready.front());
        ready.pop_front();
      }
      // Called with the mutex released, since the callback may come back through keep(), drain(),
      // admit() or give_slot(), which all lock it.
      serve(std::move(connection));
    }
  }

  // Waiting for a head under way: until its deadline, or a silence as
  // long as the stall limit, whichever comes first.
  void await_head(Waiting& w, SteadyClock::time_point now) {
    HeldConnection& c = *w.connection;
    // Set once per head and kept over later reads, so trickled bytes extend only the stall limit.
    // With 10 s for the head and 30 s for silence, a head begun at 0 s ends at 10 s however often
    // bytes arrive; with no head limit, each read allows 30 s more.
    if (!c.head_deadline) {
      c.head_deadline = limits.head_timeout_s > 0 ? now + seconds(limits.head_timeout_s) : SteadyClock::time_point::max();
    }
    w.phase = Phase::Head;
    const SteadyClock::time_point stall =
        limits.read_timeout_s > 0 ? now + seconds(limits.read_timeout_s) : SteadyClock::time_point::max();
    w.deadline = std::min(*c.head_deadline, stall);
  }

  // Reads what a connection waiting for its head has sent; hands it on once
  // the head is in.
  void read_head(Waiting& w, SteadyClock::time_point now) {
    HeldConnection& c = *w.connection;
    if (c.start == c.end) c.start = c.end = 0;
    // Moves the unread bytes to the front before growing, so the buffer grows only when they fill
    // it: 0, 8 KiB, 16 KiB, 32 KiB, then 64 KiB.
    if (c.end == c.buffer.size()) {
      if (c.start > 0) {
        std::memmove(c.buffer.data(), c.buffer.data() + c.start, c.unread());
        c.end -= c.start;
        c.start = 0;
      }
      if (c.end == c.buffer.size()) c.buffer.resize(std::clamp(2 * c.buffer.size(), kFirstRoom, kMaxHeadBytes));
    }
    // Taken after the move above, so that it is an offset into the buffer as it now stands.
    const std::size_t seen = c.end;
    const ssize_t n = ::recv(c.fd, c.buffer.data() + c.end, c.buffer.size() - c.end, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      // Closed (or failed) before its head ended: nothing to answer.
      w.done = true;
      w.connection.reset();
      return;
    }
    c.end += static_cast<std::size_t>(n);
    await_head(w, now);
    // Steps back two bytes because the three-byte end may be split between reads: with "\n\r" at
    // 98 and 99 and the last "\n" arriving at 100, the search must start at 98.
    if (c.head_complete(seen >= 2 ? seen - 2 : 0)) {
      w.done = true;
      hand_on(std::move(w.connection));
    }
  }

  // Stops after about 1 MiB (16 full reads of 64 KiB) and leaves the entry waiting; poll reports
  // the socket again while bytes remain. The deadline is not moved, so a peer that keeps sending
  // is still cut off when the linger time ends.
  void read_drain(Waiting& w) {
    static thread_local std::vector<char> scratch(64 * 1024);
    for (std::size_t taken = 0; taken < kDrainPerWake;) {
      const ssize_t n = ::recv(w.connection->fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    w.done = true;
    w.connection.reset();
  }

  void expire(Waiting& w, SteadyClock::time_point now) {
    w.done = true;
    if (w.phase != Phase::Head) {
      w.connection.reset();
      return;
    }
    // Its time is up: the serving side answers 408.
    w.connection->head_deadline = std::min(*w.connection->head_deadline, now);
    hand_on(std::move(w.connection));
  }

  // Hands on, waited out, the parked connections whose time is up; the
  // first deadline of those still parked.
  SteadyClock::time_point expire_parked(SteadyClock::time_point now) {
    std::vector<std::unique_ptr<HeldConnection>> out;
    SteadyClock::time_point next = SteadyClock::time_point::max();
    {
      const std::lock_guard lock(mutex);
      // Each parked connection waits equally long and joins at the back, so looking at the front
      // is enough.
      while (!parked.empty() && parked.front().deadline <= now) {
        parked.front().connection->waited_out = true;
        out.push_back(std::move(parked.front().connection));
        parked.pop_front();
      }
      if (!parked.empty()) next = parked.front().deadline;
    }
    // Handed on only after the lock is released, as hand_on() takes the same mutex, which is not
    // recursive.
    for (auto& connection : out) hand_on(std::move(connection));
    return next;
  }

  // Takes in what was added; past the most waiting, the connection idle
  // longest goes (else the newcomer).
  void take_incoming(std::vector<Waiting>& waiting) {
    std::vector<Waiting> added;
    {
      const std::lock_guard lock(mutex);
      added.swap(incoming);
    }
    for (Waiting& w : added) {
      if (waiting.size() >= limits.most_waiting) {
        // Idle entries sort before others, and the earliest `since` first among equals. If the
        // smallest is not idle, none is, and the newcomer is dropped instead.
        const auto idle = std::min_element(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
          return (a.phase == Phase::Idle ? 0 : 1) < (b.phase == Phase::Idle ? 0 : 1) ||
                 ((a.phase == Phase::Idle) == (b.phase == Phase::Idle) && a.since < b.since);
        });
        if (idle == waiting.end() || idle->phase != Phase::Idle) continue;  // `w` closes as it goes
        waiting.erase(idle);
      }
      waiting.push_back(std::move(w));
    }
  }

  void watch() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> polled;
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (stopping) return;
      }
      // Runs before `polled` is built, so both lists match. Something added after this leaves a
      // byte in the pipe, and the poll below returns at once.
      take_incoming(waiting);
      polled.assign(1, pollfd{wake_read, POLLIN, 0});
      SteadyClock::time_point next = expire_parked(SteadyClock::now());
      for (const Waiting& w : waiting) {
        polled.push_back(pollfd{w.connection->fd, POLLIN, 0});
        next = std::min(next, w.deadline);
      }
      int timeout_ms = -1;
      if (next != SteadyClock::time_point::max()) {
        // Rounded up, so that 2.3 ms left waits 3 ms rather than waking early and spinning through
        // zero timeouts. A deadline already past gives 0, and one further off than a minute is
        // simply looked at again then.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - SteadyClock::now()).count();
        timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
      }
      if (::poll(polled.data(), polled.size(), timeout_ms) < 0 && errno != EINTR) continue;
      if (polled[0].revents != 0) {
        char bytes[256];
        while (::read(wake_read, bytes, sizeof bytes) > 0) {
        }
      }
      const SteadyClock::time_point now = SteadyClock::now();
      for (std::size_t k = 0; k < waiting.size(); ++k) {
        Waiting& w = waiting[k];
        // Entry 0 is the pipe, so waiting[k] belongs to polled[k + 1]. Finished entries are
        // therefore only marked in this loop and erased after it.
        if (polled[k + 1].revents != 0) {
          if (w.phase == Phase::Drain) {
            read_drain(w);
          } else {
            read_head(w, now);
          }
        }
        // Checked after the read, which may have moved the deadline on.
        if (!w.done && now >= w.deadline) expire(w, now);
      }
      std::erase_if(waiting, [](const Waiting& w) { return w.done; });
    }
  }
};

ConnectionPool::ConnectionPool(int threads, int body_slots, const WaitLimits& limits, Serve serve)
    : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  // At least one slot, or a request with a body could only ever wait out its time.
  impl_->free_slots = std::max(1, body_slots);
  impl_->serve = std::move(serve);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  impl_->wake_read = pipe_ends[0];
  impl_->wake_write = pipe_ends[1];
  // Started last, since the threads use the limits, callback and pipe without a lock.
  for (int k = 0; k < std::max(1, threads); ++k) impl_->threads.emplace_back([this] { impl_->serving_thread(); });
  impl_->watcher = std::thread([this] { impl_->watch(); });
}

ConnectionPool::~ConnectionPool() {
  // The threads must be joined before the pipe is closed, as the watcher still polls it.
  stop();
  ::close(impl_->wake_read);
  ::close(impl_->wake_write);
}

void ConnectionPool::accept(int fd, int requests) {
  Waiting w{.connection = std::make_unique<HeldConnection>(fd, requests), .phase = Phase::Idle};
  w.since = SteadyClock::now();
  // A new connection's first request has the whole keep-alive time to begin.
  w.deadline = w.since + seconds(impl_->limits.keep_alive_timeout_s);
  impl_->add(std::move(w));
}

void ConnectionPool::keep(std::unique_ptr<HeldConnection> connection) {
  // Returning destroys the connection, which closes it.
  if (connection->requests_left <= 0) return;
  connection->head_deadline.reset();
  // A next request already in the buffer has to be handed on here: poll reports only bytes still
  // in the socket, so the watcher might never notice it.
  if (connection->unread() > 0 && connection->head_complete()) {
    impl_->hand_on(std::move(connection));
    return;
  }
  const SteadyClock::time_point now = SteadyClock::now();
  Waiting w{.connection = std::move(connection), .since = now};
  if (w.connection->unread() > 0) {
    impl_->await_head(w, now);
  } else {
    // Nothing read ahead: the buffer is let go until the next head comes.
    w.connection->buffer = {};
    w.connection->start = w.connection->end = 0;
    w.deadline = now + seconds(impl_->limits.keep_alive_timeout_s);
  }
  impl_->add(std::move(w));
}

void ConnectionPool::drain(std::unique_ptr<HeldConnection> connection) {
  ::shutdown(connection->fd, SHUT_WR);
  connection->buffer = {};
  const SteadyClock::time_point now = SteadyClock::now();
  impl_->add(Waiting{.connection = std::move(connection),
                     .phase = Phase::Drain,
                     .since = now,
                     .deadline = now + seconds(impl_->limits.linger_s)});
}

// A free slot implies that nobody is parked, so a newcomer never overtakes one that waits. A
// parked connection is not polled, so its peer closing goes unnoticed until it is handed on.
std::unique_ptr<HeldConnection> ConnectionPool::admit(std::unique_ptr<HeldConnection> connection) {
  const SteadyClock::time_point now = SteadyClock::now();
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return nullptr;  // closed as it goes
    if (impl_->free_slots > 0) {
      --impl_->free_slots;
      connection->holds_slot = true;
      return connection;
    }
    impl_->parked.push_back(Waiting{.connection = std::move(connection),
                                    .phase = Phase::Head,
                                    .since = now,
                                    .deadline = now + seconds(impl_->limits.slot_wait_s)});
  }
  // The watcher's next wake-up may now come sooner.
  impl_->wake();
  return nullptr;
}

void ConnectionPool::give_slot() {
  std::unique_ptr<HeldConnection> next;
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->parked.empty()) {
      ++impl_->free_slots;
      return;
    }
    // The slot passes straight over without being counted free. With two slots held by A and B and
    // C parked, A's return gives C the slot and `free_slots` stays 0.
    next = std::move(impl_->parked.front().connection);
    impl_->parked.pop_front();
    next->holds_slot = true;
  }
  impl_->hand_on(std::move(next));
}

// Must not be called from a serving thread, which would then join itself. Heads still in `ready`
// are closed unanswered.
void ConnectionPool::stop() {
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->stopping && impl_->threads.empty()) return;
    // Set under the mutex so that a serving thread between its check and its wait can't miss the
    // notification.
    impl_->stopping = true;
  }
  impl_->ready_changed.notify_all();
  impl_->wake();
  if (impl_->watcher.joinable()) impl_->watcher.join();
  for (std::thread& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  const std::lock_guard lock(impl_->mutex);
  impl_->ready.clear();
  impl_->incoming.clear();
  impl_->parked.clear();
}

}  // namespace vantorel::service::http::detail
