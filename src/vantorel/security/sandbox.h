#pragma once
// Isolated execution: one call of a named entry point run in a freshly
// started worker process under a wall-clock budget. A pathological CAD file
// can wedge a reader in an endless loop, and a thread cannot be stopped from
// outside; a process can. The worker program holds a table of entry points
// (sandbox_worker.h); arguments and the result travel as JSON values.
//
// The child is started with posix_spawn (util/child_process.h): it leads its
// own process group (the group is signalled whole, so whatever it started
// ends with it), starts with an empty signal mask, holds no descriptor of
// ours but its request and its reply pipe, never dumps core, runs under
// memory and file-size limits and is killed by the kernel when the thread
// that started it goes. Its one reply is drained from the pipe while the
// parent waits, so a large reply never stalls it. Every child is reaped.
//
// Settings (read on every call of `isolation_settings`):
//   VANTOREL_CONVERT_WORKER   the worker program; by default
//                             "vantorel-convert-worker" beside libvantorel
//   VANTOREL_JOB_MEMORY_MB    the worker's address-space limit, MiB (8192)
//   VANTOREL_JOB_FILE_MB      the largest file it may write, MiB (4096)
//   VANTOREL_JOB_SPARES       workers kept started ahead of the next calls (2)

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/json.h"

namespace vantorel::security {

// Raised when an isolated call exceeds its wall-clock budget. Message "call
// exceeded <budget>s wall-clock budget and was killed", the budget as "%g".
class SandboxTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised when the isolated child process dies without returning a result.
// Message "isolated process died (exit code <code>)", the code negative for
// the signal that ended it (a segmentation fault -11, SIGKILL -9); for a
// worker that was not this process's own child, "isolated process " and
// util::describe_worker_end.
class SandboxCrash : public std::runtime_error {
 public:
  SandboxCrash(int exit_code, const std::string& message) : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const noexcept { return exit_code_; }

 private:
  int exit_code_;
};

// The child's call failed with an error outside the user-facing family.
// Message "isolated call failed: <kind>: <message>"; the child's trace (the
// error and the causes nested in it) is kept apart, for a log.
class IsolatedCallError : public std::runtime_error {
 public:
  IsolatedCallError(const std::string& message, std::string trace)
      : std::runtime_error(message), trace_(std::move(trace)) {}
  const std::string& trace() const noexcept { return trace_; }

 private:
  std::string trace_;
};

// A member of the user-facing error family raised in the child, rebuilt with
// the same code, HTTP status and message; its kind name and trace kept apart.
class IsolatedVantorelError : public errors::VantorelError {
 public:
  IsolatedVantorelError(std::string code, int http_status, std::string message, std::string kind, std::string trace)
      : VantorelError(std::move(message)),
        code_(std::move(code)),
        status_(http_status),
        kind_(std::move(kind)),
        trace_(std::move(trace)) {}
  const char* code() const noexcept override { return code_.c_str(); }
  int http_status() const noexcept override { return status_; }
  const std::string& kind() const noexcept { return kind_; }
  const std::string& trace() const noexcept { return trace_; }

 private:
  std::string code_;
  int status_;
  std::string kind_;
  std::string trace_;
};

// Raised by a call made through a stopped IsolatedCalls: refused before its
// worker started, or ended by the stop. Message "isolated call stopped: its
// owner is shutting down".
class IsolationStopped : public std::runtime_error {
 public:
  IsolationStopped() : std::runtime_error("isolated call stopped: its owner is shutting down") {}
};

// The isolated calls of one owner, such as a service's job store. `stop`
// ends every call under way at once (its worker's whole group is killed) and
// refuses every later one, whatever point its thread had reached: a thread
// that was about to start its worker when its owner stopped cannot start it
// afterwards, so nothing outlives the stop, and no waiting on a stuck
// conversion holds the owner's shutdown.
class IsolatedCalls {
 public:
  IsolatedCalls() = default;
  IsolatedCalls(const IsolatedCalls&) = delete;
  IsolatedCalls& operator=(const IsolatedCalls&) = delete;

  // Kills the group of every registered worker and refuses new ones.
  void stop();
  bool stopped() const;

  // A call's worker, registered while it runs (its group leader, unreaped);
  // false, with nothing registered, once stopped.
  bool enter(pid_t worker);
  // Forgets a worker before it is reaped, so that `stop` can never signal a
  // group whose number was handed on.
  void leave(pid_t worker);

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<pid_t> running_;
};

// The default budget of an isolated call, seconds.
inline constexpr double DEFAULT_ISOLATION_BUDGET_S = 120.0;
// How long a child that overran may take to end after the stop signal before
// it is killed, seconds.
inline constexpr double ISOLATION_GRACE_S = 5.0;
// No budget: wait for the child however long it takes.
inline constexpr double NO_BUDGET = std::numeric_limits<double>::infinity();
// Largest reply a child may send, bytes.
inline constexpr std::uint64_t MAX_ISOLATED_REPLY_BYTES = std::uint64_t{1} << 30;

// Where the worker finds its request (a JSON value as CBOR: {"entry", "args",
// "kwargs"}, in a memory file) and where it writes its one reply: an unsigned 64-bit little-
// endian size, then CBOR of ["ok", value] or ["err", {"kind", "message",
// "trace", and for the error family "code" and "http_status"}].
inline constexpr int ISOLATED_REQUEST_FD = 3;
inline constexpr int ISOLATED_REPLY_FD = 4;
// One byte on this socket tells the worker that its request is there; the
// socket's end without one means that no call will come. The worker sends
// one byte back when it is ready (warmed up).
inline constexpr int ISOLATED_GO_FD = 5;

struct IsolationSettings {
  std::filesystem::path program;
  // Memory and file-size limits; the child follows the starting thread.
  util::WorkerConfinement confinement;
  // Workers kept started and warmed up ahead of calls with these settings
  // (0: every call starts its own). A call served by a spare counts its
  // budget from the hand-over of its request.
  std::size_t spares = 0;
};

// The settings of the environment (see above). Throws std::invalid_argument
// naming the variable when a limit is not a positive whole number.
IsolationSettings isolation_settings();

// Runs the entry point `entry` of the worker program with `args` (an array)
// and `kwargs` (an object; null or empty means none) in a new child and
// returns the value it returned, rebuilt here. `timeout_s` counts from the
// child's start (its start-up counts against it), or for a spare started
// earlier from the hand-over of the request; 0 or less gives the child no
// time at all, NO_BUDGET waits without end. Every call is served by a
// process of its own that serves no other.
//
// Throws:
// - SandboxTimeout when the child still runs when the budget is spent: its
//   group gets SIGTERM, then SIGKILL after up to ISOLATION_GRACE_S more; a
//   reply it may already have sent is not read;
// - SandboxCrash when the child ended without a whole reply (it crashed,
//   exited on its own, or could not encode its result, which gives exit code
//   0), or sent more than MAX_ISOLATED_REPLY_BYTES;
// - IsolatedVantorelError for an error of the user-facing family in the
//   child, IsolatedCallError for any other error it caught;
// - before any child runs: std::invalid_argument for arguments that cannot
//   be transferred (text that is not UTF-8), std::system_error when the
//   program cannot be started;
// - IsolationStopped when `calls` (none: the call belongs to no owner) was
//   stopped before the child started or while it ran without a whole reply.
Json run_isolated(std::string_view entry, const Json& args = Json::array(), const Json& kwargs = Json::object(),
                  double timeout_s = DEFAULT_ISOLATION_BUDGET_S,
                  const IsolationSettings& settings = isolation_settings(), IsolatedCalls* calls = nullptr);

// Starts the spare workers of `settings` (when it asks for any) now, so that
// the first call finds one warm too. Never throws.
void start_spares(const IsolationSettings& settings = isolation_settings());

// The name an error goes by in messages and replies: its class name without
// namespaces ("IngestFailedError", "invalid_argument", "SandboxCrash").
std::string error_kind_name(const std::exception& error);

// The error and the causes nested in it, one per line, outermost first:
// "<kind>: <message>" then "  caused by <kind>: <message>".
std::string error_trace(const std::exception& error);

// Throws std::invalid_argument (naming where) for a value that cannot cross
// the process boundary: a string or key that is not UTF-8.
void check_transferable(const Json& value);

}  // namespace vantorel::security

// The module at large (its place in the map, its rules and what it leans on):
//
// `vantorel-convert-worker`, the process in which every job of the service converts (see
// `security/sandbox.h`), and `vantorel-isolated-test-worker`, whose entry points misbehave on
// purpose for the isolation tests (built with the tests, never installed)
//
// The conversion worker:
//
// Every job of the service converts in `vantorel-convert-worker` (`src/convert_worker/`), one
// fresh process per job, started by `security::run_isolated` through the same spawn, confinement
// and reaping code as the reader worker (`util/child_process.h`). The request (an entry-point name
// and its JSON arguments) waits in a memory file on fd 3; the worker writes one framed CBOR reply
// into a close-on-exec pipe on fd 4, which the parent drains while it waits, so a reply of any
// size never stalls the child. Workers are started ahead of their calls (`VANTOREL_JOB_SPARES`,
// 2): a spare, started by a thread of its own for the same program, limits, environment and
// working directory, warms up while it waits (one conversion of a small built-in assembly loads
// the data files and starts its reader worker; a small STEP pin assembly written and read there
// opens the CAD kernel in it) and then serves exactly one call, whose budget counts from the
// hand-over; one byte on fd 5 tells a worker that its request is there (so a worker started for
// its call skips the warm-up), and the worker answers one byte when it is warm; a call takes only
// a warm spare and starts its own otherwise. The job store's executor asks for the spares when it
// is made, so the first job finds one too. The child leads its own process group (a time-out sends
// SIGTERM and, 5 s later, SIGKILL to the whole group, so the reader workers it started go too;
// after a normal end the rest of the group is killed before the child is reaped), starts with an
// empty signal mask and no descriptor but its two, never dumps core, runs under
// `VANTOREL_JOB_MEMORY_MB` (8192) and `VANTOREL_JOB_FILE_MB` (4096), and is killed by the kernel
// when the thread that started it goes. An error of the user-facing family keeps its code, HTTP
// status and message across the boundary; the error's trace (its nested causes) goes to the jobs
// log, never into the job. `VANTOREL_JOB_TIMEOUT` above 0 sets the budget of every job's
// conversion; otherwise it has none. An unexpected error of an Onshape, two-pose or painted-cut
// job is recorded with the worker's own kind and text (`RunMode::Direct`), as if it had run on the
// job's own thread. The entry points the worker serves are the one seam table of
// `service/entry_points.h`.
