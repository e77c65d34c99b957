#include "vantorel/util/crash_point.h"

#include <signal.h>
#include <unistd.h>

#include "vantorel/util/env.h"

namespace vantorel::util {

void crash_point(std::string_view step) {
  const auto wanted = get_env(CRASH_POINT_VARIABLE);
  if (!wanted || *wanted != step) return;
  // SIGKILL cannot be caught or held: the process ends here, whatever its
  // other threads are doing.
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

}  // namespace vantorel::util
