#pragma once
// The job store's log, "vantorel.service.jobs": a failed manifest write
// (warning), a failed completion hook (error) and the trace of a failed
// conversion. Library code never prints: the messages go to the one sink the
// process installs (the service prints them; tests collect them); without a
// sink they are dropped. Messages carry job ids, fixed texts and error
// traces; never an API key, a token or an environment value.

#include <functional>
#include <string>
#include <string_view>

namespace vantorel::service {

inline constexpr const char* JOBS_LOGGER = "vantorel.service.jobs";

enum class LogLevel { Warning, Error };

// One message: its level, the logger's name, the message and detail lines
// (a trace or the error behind the message; may be empty).
using LogSink =
    std::function<void(LogLevel level, std::string_view logger, std::string_view message, std::string_view detail)>;

// Installs `sink` for the whole process (an empty one drops every message)
// and returns the one it replaces.
LogSink set_log_sink(LogSink sink);

// Hands one message of the jobs logger to the sink. Never throws.
void log_jobs(LogLevel level, std::string_view message, std::string_view detail = {});

}  // namespace vantorel::service
