/*
 * Times named steps and reports them on a stream, staying silent for runs shorter than a second.
 * Each `step` ends the one before it and queues its line; `done` ends the last and adds the total.
 * In live mode a thread calls `tick` to redraw the running step, so `mutex_` guards the shared
 * state, and the private helpers expect their caller to hold it.
 */
#include "vantorel/cli/progress.h"

#include <unistd.h>

#include <chrono>

#include "vantorel/util/env.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {
namespace {

constexpr double kQuietSeconds = 1.0;
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

std::string line(std::string_view name, double seconds) {
  return "progress: " + std::string(name) + " " + util::format_fixed(seconds, 2) + " s";
}

}  // namespace

SecondsClock steady_seconds() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

// Quiet or "0" beats everything; a terminal then gives Live, and "1" matters only without one.
ProgressMode progress_mode(bool quiet) {
  const auto asked = util::get_env("VANTOREL_PROGRESS");
  if (quiet || asked == "0") return ProgressMode::Off;
  if (isatty(STDERR_FILENO) != 0) return ProgressMode::Live;
  return asked == "1" ? ProgressMode::Lines : ProgressMode::Off;
}

Progress::Progress(ProgressMode mode, std::ostream& err, SecondsClock clock, bool ticker)
    : mode_(mode), err_(err), clock_(std::move(clock)) {
  if (mode_ == ProgressMode::Off) return;
  start_ = step_start_ = clock_();
  if (mode_ == ProgressMode::Live && ticker) {
    ticker_ = std::jthread([this](std::stop_token stop) {
      std::mutex sleep_mutex;
      std::unique_lock lock(sleep_mutex);
      while (!stop.stop_requested()) {
        // The predicate is never true, so only the timeout or a stop request ends the wait;
        // `mutex_` stays free meanwhile.
        wake_.wait_for(lock, stop, kRedrawEvery, [] { return false; });
        if (!stop.stop_requested()) tick();
      }
    });
  }
}

Progress::~Progress() {
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
}

void Progress::clear_live() {
  if (!live_shown_) return;
  err_ << "\r\033[K";
  live_shown_ = false;
}

void Progress::close_step(double now) {
  if (!current_.empty()) pending_.push_back(line(current_, now - step_start_));
  current_.clear();
}

// Steps ending at 0.4 s and 0.9 s stay queued; one ending at 1.2 s releases all three, and later
// ones print at once.
void Progress::flush_if_slow(double now) {
  if (!showing_ && now - start_ < kQuietSeconds) return;
  showing_ = true;
  if (pending_.empty()) return;
  clear_live();
  for (const auto& text : pending_) err_ << text << "\n";
  pending_.clear();
  err_ << std::flush;
}

void Progress::step(std::string_view name) {
  if (mode_ == ProgressMode::Off) return;
  std::lock_guard lock(mutex_);
  const double now = clock_();
  close_step(now);
  flush_if_slow(now);
  current_ = name;
  step_start_ = now;
}

void Progress::tick() {
  if (mode_ != ProgressMode::Live) return;
  std::lock_guard lock(mutex_);
  const double now = clock_();
  if (current_.empty() || now - start_ < kQuietSeconds) return;
  flush_if_slow(now);
  err_ << "\r\033[K" << line(current_, now - step_start_) << std::flush;
  live_shown_ = true;
}

void Progress::done() {
  if (mode_ == ProgressMode::Off) return;
  // Joined before `mutex_` is taken: a tick waiting for that lock could never finish otherwise.
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
  std::lock_guard lock(mutex_);
  const double now = clock_();
  close_step(now);
  if (!showing_ && now - start_ < kQuietSeconds) return;
  pending_.push_back(line("total", now - start_));
  flush_if_slow(now);
}

pipeline::Stages Progress::attach(const pipeline::Stages& stages) {
  pipeline::Stages hooked = stages;
  // The hook holds `this`, so the returned stages must not run after this object is gone.
  if (mode_ != ProgressMode::Off) hooked.on_step = [this](std::string_view name) { step(name); };
  return hooked;
}

}  // namespace vantorel::cli
