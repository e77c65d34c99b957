#pragma once
// Starting isolated workers, and the spare workers kept started ahead of the
// calls that will need them. Internal to isolated execution (sandbox.cpp).
//
// A worker is started before its request exists: it gets an empty request
// file (fd 3), the reply pipe (fd 4) and a socket (fd 5) on which one byte
// says that the request is in the file. So a worker can be started, confined
// and warmed up (its libraries loaded, a reader worker of its own started)
// while no call is waiting, and still serve exactly one call.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/security/sandbox.h"

namespace vantorel::security::detail {

// One descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset();

 private:
  int fd_;
};

// A started worker waiting for its request, with this side's ends.
struct StartedWorker {
  pid_t pid = -1;
  Fd request;  // the request file the worker shares
  Fd go;       // one byte here starts the call
  Fd reply;    // the reply pipe's read end, non-blocking
  std::chrono::steady_clock::time_point started;
};

// Starts `settings.program` in a group of its own with `environment`. Throws
// std::system_error when it cannot be started.
StartedWorker start_worker(const IsolationSettings& settings, const std::vector<std::string>& environment);

// Writes `request` into the worker's file and lets it go. False when the
// worker is gone (its end is then reported by the wait).
bool hand_over(StartedWorker& worker, const std::vector<std::uint8_t>& request);

// Ends a worker that never got a call: told that no call comes (so it
// cleans up after its warm-up and ends), killed with its group when it has
// not ended within seconds, and reaped. Blocks while it waits.
void retire(StartedWorker& worker);

// A warmed-up spare worker started earlier for exactly these settings, this
// environment and this working directory (none when there is none, it is
// still warming up, or it died), and a replacement asked for; spares of other settings are retired
// by the keeper thread. At most `settings.spares` are kept. The spares are started by a
// thread of their own that lives as long as the process, so the parent-death
// signal ties them to the process, not to a passing thread.
std::optional<StartedWorker> take_spare(const IsolationSettings& settings, const std::vector<std::string>& environment);

// Starts the spares of these settings now, ahead of the first call.
void want_spares(const IsolationSettings& settings, const std::vector<std::string>& environment);

}  // namespace vantorel::security::detail
