#pragma once
// `vantorel-auto-flywheel`: the unattended flywheel's command line over
// `flywheel::run_auto_flywheel` (`flywheel/auto_flywheel.h`, where the login,
// the pull and the retrain hand-over live). The command line's own part is
// the flags and the default hand-over: the staged retrain over
// `default_retrain_seams()`, its step blocks on `out`.

#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "vantorel/flywheel/auto_flywheel.h"

namespace vantorel::cli {

// Parses `argv` (--datasets ROOT, --out PATH, --min-new N, --no-retrain;
// defaults from `flywheel::AutoFlywheelRequest`) into the loop's record;
// nullopt with `status` set (2 for an argument error after the usage text on
// `err`, 0 after --help) otherwise.
std::optional<flywheel::AutoFlywheelRequest> parse_auto_flywheel_request(std::span<const std::string> argv,
                                                                         std::ostream& out, std::ostream& err,
                                                                         int& status);

// Parses `argv` and runs the loop; an empty `settings.retrain` is the staged
// retrain over `default_retrain_seams()` with `log = &out`. The status is
// the loop's (see `flywheel::run_auto_flywheel`), or 2 for an argument error.
int auto_flywheel_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                       const flywheel::AutoFlywheelSettings& settings = {});

}  // namespace vantorel::cli
