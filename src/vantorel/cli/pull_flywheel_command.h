#pragma once
// The correction export pull's command (`vantorel-pull-flywheel`): the
// hosted service's correction corpus written to the local correction log.

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// The environment variable read for the administrator token when --token is
// not given (a token on a command line is visible to other users).
inline constexpr const char* ADMIN_TOKEN_ENV = "VANTOREL_ADMIN_TOKEN";

struct PullSettings {
  // The request's time-out, seconds.
  double timeout_s = 60.0;
  // Seconds since the epoch, for the name of a kept local log; empty: now.
  std::function<std::int64_t()> unix_time;
};

// Parses `argv` (--url BASE (required), --token JWT (else $VANTOREL_ADMIN_TOKEN),
// --out PATH (default "dataset/corrections.jsonl"), --since EPOCH (default
// 0.0), --append), fetches the export and stores it (flywheel::
// store_corrections), then prints "[pull-flywheel] <n> correction record(s)
// -> <out> (written|appended)" and a hint line to `out`. The token is never
// printed. Returns 0 when stored; 2 for an argument error, a missing token,
// or a plain http:// address whose host is not loopback (usage and message
// on `err`, nothing sent); 1 after an error status ("[pull-flywheel] HTTP
// <code>: <reason> (is the token an admin JWT?)") or a failure to reach the
// service or a time-out ("[pull-flywheel] connection failed: <why>"), with
// the output untouched. Other failures (an unusable address, an answer
// broken off or not UTF-8, an output that cannot be written) are thrown to
// the caller; the program prints them and exits with 1.
int pull_flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                       const PullSettings& settings = {});

}  // namespace vantorel::cli
