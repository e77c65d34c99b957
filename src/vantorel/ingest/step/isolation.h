#pragma once
// Runs CAD-kernel work in a forked child process. The kernel can crash
// (segfault) or hang on malformed input inside its own transfer code; neither
// can be caught in-process, and the service runs conversions on worker
// threads that must survive a bad upload. POSIX only.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace vantorel::ingest::step::detail {

// How long a kernel child may work before it is killed as hung.
inline constexpr std::chrono::milliseconds KERNEL_CHILD_TIMEOUT{std::chrono::seconds(600)};

// The child did not hand back a complete result: it died by a signal, exited
// abnormally, or was killed after the time limit. The text is a short status
// ("crashed: signal 11", "exited with code 3", "timed out after 600 s", ...).
class ChildFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Forks while holding the kernel lock (so no other thread of ours is inside
// the kernel), runs `work` in the child and returns the bytes it produced.
// The child never returns into the caller: it writes its result and leaves
// with _exit, skipping atexit handlers and destructors. `work` must not throw
// (a throw counts as an abnormal exit). Throws ChildFailure as described
// above, or std::system_error when no child can be started.
std::string run_in_kernel_child(const std::function<std::string()>& work,
                                std::chrono::milliseconds timeout = KERNEL_CHILD_TIMEOUT);

// True inside a kernel child, where the process is single-threaded and the
// kernel lock is neither needed nor usable (it was copied locked).
bool in_kernel_child();

}  // namespace vantorel::ingest::step::detail
