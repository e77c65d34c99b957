#include "vantorel/cli/progress.h"

#include <unistd.h>

#include <chrono>

#include "vantorel/util/env.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {
namespace {

constexpr double kQuietSeconds = 1.0;

std::string line(std::string_view name, double seconds) {
  return "progress: " + std::string(name) + " " + util::format_fixed(seconds, 2) + " s";
}

}  // namespace

SecondsClock steady_seconds() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

bool progress_wanted(bool quiet) {
  if (quiet) return false;
  const auto asked = util::get_env("VANTOREL_PROGRESS");
  if (asked == "1") return true;
  if (asked == "0") return false;
  return isatty(STDERR_FILENO) != 0;
}

Progress::Progress(bool enabled, std::ostream& err, SecondsClock clock)
    : enabled_(enabled), err_(err), clock_(std::move(clock)) {
  if (enabled_) start_ = step_start_ = clock_();
}

void Progress::close_step(double now) {
  if (!current_.empty()) pending_.push_back(line(current_, now - step_start_));
  current_.clear();
}

void Progress::flush_if_slow(double now) {
  if (!showing_ && now - start_ < kQuietSeconds) return;
  showing_ = true;
  for (const auto& text : pending_) err_ << text << "\n";
  pending_.clear();
  err_ << std::flush;
}

void Progress::step(std::string_view name) {
  if (!enabled_) return;
  const double now = clock_();
  close_step(now);
  flush_if_slow(now);
  current_ = name;
  step_start_ = now;
}

void Progress::done() {
  if (!enabled_) return;
  const double now = clock_();
  close_step(now);
  if (!showing_ && now - start_ < kQuietSeconds) return;
  pending_.push_back(line("total", now - start_));
  flush_if_slow(now);
}

pipeline::Stages Progress::attach(const pipeline::Stages& stages) {
  pipeline::Stages hooked = stages;
  if (enabled_) hooked.on_step = [this](std::string_view name) { step(name); };
  return hooked;
}

}  // namespace vantorel::cli
