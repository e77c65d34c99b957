#pragma once
// Progress of a conversion on standard error: one line per finished step with
// its wall time ("progress: loading 0.42 s") and a closing total. Nothing is
// shown for a conversion that ends within a second: lines wait until the run
// has taken a second, then the waiting ones come out together. On a terminal
// the running step also shows as a live line, redrawn while it runs, so a long
// step is visible before it ends.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vantorel/pipeline/stages.h"

namespace vantorel::cli {

// Seconds since an arbitrary start, steadily increasing.
using SecondsClock = std::function<double()>;
SecondsClock steady_seconds();

enum class ProgressMode { Off, Lines, Live };

// How a conversion shows progress: Off under `quiet` or when
// VANTOREL_PROGRESS is "0"; Live when standard error is a terminal; Lines when
// it is not but VANTOREL_PROGRESS is "1"; else Off.
ProgressMode progress_mode(bool quiet);

class Progress {
 public:
  // In Live mode with `ticker`, a thread redraws the live line a few times a
  // second; without it only tick() does (for tests).
  Progress(ProgressMode mode, std::ostream& err, SecondsClock clock = steady_seconds(), bool ticker = true);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new step starts; the previous one ends now.
  void step(std::string_view name);
  // The conversion ended (successfully or not): the last step ends now.
  void done();
  // Live mode: redraws the running step's line once the run has taken a second.
  void tick();

  // `stages` with its step hook reporting here.
  pipeline::Stages attach(const pipeline::Stages& stages);

 private:
  void close_step(double now);
  void flush_if_slow(double now);
  void clear_live();

  ProgressMode mode_;
  std::ostream& err_;
  SecondsClock clock_;
  std::mutex mutex_;
  double start_ = 0.0;
  double step_start_ = 0.0;
  std::string current_;
  std::vector<std::string> pending_;
  bool showing_ = false;
  bool live_shown_ = false;
  std::condition_variable_any wake_;
  std::jthread ticker_;
};

// Ends `progress`, when there is one, as it goes out of scope: the last step
// of a conversion ends with it however the conversion ends, before its
// report is printed.
class ProgressEnd {
 public:
  explicit ProgressEnd(Progress* progress) : progress_(progress) {}
  ~ProgressEnd() {
    if (progress_ != nullptr) progress_->done();
  }
  ProgressEnd(const ProgressEnd&) = delete;
  ProgressEnd& operator=(const ProgressEnd&) = delete;

 private:
  Progress* progress_;
};

}  // namespace vantorel::cli
