#pragma once
// Child processes of ours: the reader worker (mesh/reader_worker.h) and the
// isolated conversion worker (security/sandbox.h) are started, confined and
// reaped by this one piece of code.
//
// A child is started with posix_spawn, never a fork of the (threaded) caller:
// an empty signal mask, default handling of the crash and stop signals,
// standard streams on /dev/null and no descriptor but those handed over on
// purpose. The worker program confines itself first thing (no core dumps,
// memory and file-size limits, ending with its caller) from the arguments
// `confinement_args` gives it. Every child that was started is reaped.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::util {

struct SpawnOptions {
  std::filesystem::path program;
  // The arguments after the program's own name.
  std::vector<std::string> args = {};
  // (descriptor here, number in the child), applied in order. The child has
  // exactly these beside 0-2 (standard input reads /dev/null); every other
  // descriptor is closed in it, close-on-exec or not. Any numbers may be
  // given: one placement never overwrites a descriptor another still needs.
  std::vector<std::pair<int, int>> descriptors = {};
  // The child leads a new process group whose id is its pid, so the group
  // (the child and everything it starts) can be signalled whole.
  bool own_process_group = false;
  // The child's environment ("NAME=value" each); by default a snapshot of
  // this process's, taken under the environment's lock.
  std::optional<std::vector<std::string>> environment = std::nullopt;
  // Where standard output and error go (created or truncated); empty: /dev/null.
  std::filesystem::path stdout_file = {};
  std::filesystem::path stderr_file = {};
  // The child's working directory; by default this process's.
  std::optional<std::filesystem::path> working_dir = std::nullopt;
  // A program name without "/" is looked up on PATH.
  bool search_path = false;
};

// Starts `options.program`. Throws std::system_error naming the program when
// it cannot be started; nothing runs then.
pid_t spawn_process(const SpawnOptions& options);

// Waits for `pid` to end (retrying on interrupts) and returns its wait status.
int reap(pid_t pid);
// The wait status when `pid` has ended (it is then reaped), nullopt while it
// still runs.
std::optional<int> try_reap(pid_t pid);

// The exit status of a wait status, or the negative of the signal that ended
// the process (a segmentation fault gives -11, SIGKILL -9).
int exit_code(int wait_status);
// "crashed: signal 11", "exited with code 7".
std::string describe_end(int wait_status);

// The program `name` beside the loaded libvantorel (where the build and the
// installation put every worker), or the path the environment variable
// `variable` holds when it is set and not empty.
std::filesystem::path program_beside_library(const char* name, const char* variable);

// --- In the worker program ----------------------------------------------

struct WorkerConfinement {
  // Address-space limit (RLIMIT_AS), MiB; 0: none.
  std::uint64_t memory_mb = 0;
  // Largest file the worker may write (RLIMIT_FSIZE), MiB; 0: none. A write
  // past it fails with EFBIG (the signal it would raise is ignored).
  std::uint64_t file_size_mb = 0;
  // How the worker ends when its caller goes. `Signal`: the kernel's
  // parent-death signal (SIGKILL), for a child whose spawning thread waits
  // for it to end; it follows that thread, not the process. `Watch`: a thread
  // that checks once a second, for pooled workers that serve any thread.
  enum class ParentDeath { Watch, Signal } parent_death = ParentDeath::Watch;
};

// The arguments that hand `confinement` (and the caller's pid) to a worker.
std::vector<std::string> confinement_args(const WorkerConfinement& confinement);

// Kills every child of this process (with its process group when it leads
// one) and reaps it: the last thing a worker or the service does, so that
// nothing it started outlives it as an orphan nobody reaps.
void end_children();

// The status a worker ends with at once when its parent is not the caller
// that named itself in its arguments: the caller has gone, or a program
// stands between them (a wrapper script that runs the worker without exec),
// whose going the worker could not tell from its caller's.
inline constexpr int WORKER_EXIT_NOT_CALLERS_CHILD = 76;

// How a worker ended, as its caller tells the user: the status above as
// "ended at start-up: it was not started as this process's own child (...),
// so it could not tell whether its caller was still there", since nothing
// it was given is at fault; any other end as describe_end says it.
std::string describe_worker_end(int wait_status);

// First thing in a worker's main: reads the arguments of `confinement_args`
// from `argv` (others are left alone), turns core dumps off, applies the
// limits and arranges to end with the caller (at once, with
// WORKER_EXIT_NOT_CALLERS_CHILD, when its parent is not the caller).
// Returns what it applied.
WorkerConfinement confine_worker(int argc, char** argv);

}  // namespace vantorel::util
