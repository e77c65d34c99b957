#pragma once
// Named steps of a multi-file update, where a test may end the process as a
// power cut or a kill would: no unwinding, no destructors, no flushing.

#include <string_view>

namespace vantorel::util {

// The environment variable that names the step to end at.
inline constexpr const char* CRASH_POINT_VARIABLE = "VANTOREL_TEST_CRASH_POINT";

// Ends the process with SIGKILL when VANTOREL_TEST_CRASH_POINT names `step`
// exactly; otherwise (unset, empty, another step) returns at once, having
// compared two strings.
void crash_point(std::string_view step);

}  // namespace vantorel::util
