#pragma once
// The unattended flywheel: log in to the hosted service as an administrator,
// pull its correction corpus into the local correction log, and hand over to
// the staged retrain, which decides whether a retrain is due. Built to run on
// a schedule: it logs in anew each run and succeeds without training while
// the service holds no corrections.
//
// Every check that can refuse a run comes before the first request: an auth
// file others can read, missing credentials, and a backend address that
// would receive the password over plain http to a host that is not loopback.
// The retrain itself is a seam: the staged retrain needs the training chain,
// which only the command line can bind (`cli::auto_flywheel_main` fills it
// with `cli::default_retrain_seams()`, its step blocks on `out`).

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "vantorel/flywheel/staged_retrain.h"

namespace vantorel::flywheel {

// One run's inputs; the member defaults are `vantorel-auto-flywheel`'s.
struct AutoFlywheelRequest {
  std::string datasets = "datasets";            // corpus root for the retrain
  std::string out = "dataset/corrections.jsonl";  // where the pulled corpus goes
  std::int64_t min_new = 25;                    // new corrections that make a retrain due
  bool no_retrain = false;                      // only pull
};

struct AutoFlywheelSettings {
  // The hand-over to the staged retrain. Empty: a run that would retrain is
  // refused before any request (status 2), never reported as done.
  std::function<RetrainResult(const RetrainOptions&)> retrain;
  // Seconds since the epoch, for the name of a kept local log; empty: now.
  std::function<std::int64_t()> unix_time;
};

// One run of the loop, its progress on `out` and its refusals and failures
// on `err`, each line "[auto-flywheel] ...". Returns 0 (also when the
// retrain failed: its error is in the printed result), 1 when the login or
// the export failed, 2 for missing credentials, an auth file others can
// read, a plain http:// backend that is not a loopback host, or an empty
// retrain seam when the request retrains (no request sent).
int run_auto_flywheel(const AutoFlywheelRequest& request, std::ostream& out, std::ostream& err,
                      const AutoFlywheelSettings& settings);

}  // namespace vantorel::flywheel
