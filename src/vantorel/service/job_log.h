#pragma once
// The service's logs: the job store's, "vantorel.service.jobs" (a failed
// manifest write (warning), a failed completion hook (error) and the trace
// of a failed conversion); the HTTP layer's, "vantorel.service" (a request
// that failed inside the service); the hosted-cloud wiring's,
// "vantorel.cloud" (deployments that would lose data). Library code never prints: the messages go to the one sink the
// process installs (the service prints them; tests collect them); without a
// sink they are dropped. Messages carry job ids, fixed texts and error
// traces; never an API key, a token or an environment value.

#include <functional>
#include <string>
#include <string_view>

namespace vantorel::service {

inline constexpr const char* JOBS_LOGGER = "vantorel.service.jobs";
inline constexpr const char* SERVICE_LOGGER = "vantorel.service";
inline constexpr const char* CLOUD_LOGGER = "vantorel.cloud";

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
// The same for any logger of the service.
void log_to(std::string_view logger, LogLevel level, std::string_view message, std::string_view detail = {});

}  // namespace vantorel::service
