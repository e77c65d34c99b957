#pragma once
// The current wall-clock time as text, for banners and record time stamps.

#include <string>

namespace vantorel::util {

enum class TimeZone { Local, Utc };

// The current time to the second through strftime's `format`.
std::string format_now(const char* format, TimeZone zone);

}  // namespace vantorel::util
