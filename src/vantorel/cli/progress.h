#pragma once
// Progress of a conversion on standard error: one line per finished step with
// its wall time ("progress: loading 0.42 s") and a closing total. Nothing is
// shown for a conversion that ends within a second: lines wait until the run
// has taken a second, then the waiting ones come out together.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/pipeline/stages.h"

namespace vantorel::cli {

// Seconds since an arbitrary start, steadily increasing.
using SecondsClock = std::function<double()>;
SecondsClock steady_seconds();

// Whether a conversion shows progress: never under `quiet`; otherwise when
// VANTOREL_PROGRESS is "1" (asked for), not when it is "0", and else only
// when standard error is a terminal.
bool progress_wanted(bool quiet);

class Progress {
 public:
  // `enabled` false: every call does nothing.
  Progress(bool enabled, std::ostream& err, SecondsClock clock = steady_seconds());

  // A new step starts; the previous one ends now.
  void step(std::string_view name);
  // The conversion ended (successfully or not): the last step ends now.
  void done();

  // `stages` with its step hook reporting here.
  pipeline::Stages attach(const pipeline::Stages& stages);

 private:
  void close_step(double now);
  void flush_if_slow(double now);

  bool enabled_;
  std::ostream& err_;
  SecondsClock clock_;
  double start_ = 0.0;
  double step_start_ = 0.0;
  std::string current_;
  std::vector<std::string> pending_;
  bool showing_ = false;
};

}  // namespace vantorel::cli
