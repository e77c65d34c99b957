#include "vantorel/service/job_log.h"

#include <mutex>
#include <utility>

namespace vantorel::service {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

void log_jobs(LogLevel level, std::string_view message, std::string_view detail) {
  log_to(JOBS_LOGGER, level, message, detail);
}

void log_to(std::string_view logger, LogLevel level, std::string_view message, std::string_view detail) {
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (!sink) return;
  try {
    sink(level, logger, message, detail);
  } catch (...) {
    // A log that fails must not fail the job it reports on.
  }
}

}  // namespace vantorel::service
