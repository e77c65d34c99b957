#include "vantorel/cli/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "vantorel/finish/staging.h"

namespace vantorel::cli {
namespace {

// How the waiting thread is told the command ended on its own.
constexpr int kDone = SIGUSR2;

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

// Ends the process of `signal` as its default action does.
[[noreturn]] void die_of(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // a default action that did not end the process
}

}  // namespace

std::string interrupted_line(int signal, bool published) {
  return "error: interrupted by " + signal_name(signal) +
         (published ? " after the output was moved into place"
                    : "; nothing of this run was written, the output folder is as it was");
}

namespace {

// Clears up after `signal` and says what it left.
void interrupted(int signal, std::ostream& err) {
  finish::remove_live_staging();
  // A batch can be stopped while staging one robot after others were moved
  // into place: what was moved is written, whatever staging was cleared.
  err << interrupted_line(signal, finish::outputs_moved_into_place() > 0) << std::endl;
}

}  // namespace

InterruptGuard::InterruptGuard(std::ostream& err) : err_(err) {
  sigemptyset(&set_);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, kDone}) sigaddset(&set_, signal);
  ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  waiter_ = std::thread([this] {
    int signal = 0;
    if (sigwait(&set_, &signal) != 0 || signal == kDone) return;
    interrupted(signal, err_);
    die_of(signal);
  });
}

InterruptGuard::~InterruptGuard() {
  ::pthread_kill(waiter_.native_handle(), kDone);
  waiter_.join();
  // A stop signal that came with the end still ends the process of it.
  const timespec none{0, 0};
  for (int signal; (signal = sigtimedwait(&set_, nullptr, &none)) > 0;) {
    if (signal == kDone) continue;
    interrupted(signal, err_);
    die_of(signal);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vantorel::cli
