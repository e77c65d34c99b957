#pragma once
// The unattended flywheel (`vantorel-auto-flywheel`): log in to the hosted
// service as an administrator, pull its correction corpus into the local
// correction log, and hand over to the staged retrain, which decides whether
// a retrain is due. Built to run on a schedule: it logs in anew each run and
// succeeds without training while the service holds no corrections.

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "vantorel/cli/staged_retrain.h"

namespace vantorel::cli {

struct AutoFlywheelSettings {
  // Empty: flywheel::run_retrain with the default seams (default_retrain_seams()).
  std::function<flywheel::RetrainResult(const flywheel::RetrainOptions&)> retrain;
  // Seconds since the epoch, for the name of a kept local log; empty: now.
  std::function<std::int64_t()> unix_time;
};

// Parses `argv` (--datasets ROOT, default "datasets"; --out PATH, default
// "dataset/corrections.jsonl"; --min-new N, default 25; --no-retrain) and
// runs the loop. Returns 0 (also when the retrain failed: its error is in
// the printed result), 1 when the login or the export failed, 2 for an
// argument error, missing credentials, an auth file others can read, or a
// plain http:// backend that is not a loopback host (no request sent).
int auto_flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                       const AutoFlywheelSettings& settings = {});

}  // namespace vantorel::cli
