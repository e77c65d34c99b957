#pragma once
// The current wall-clock time as text, for banners and record time stamps.

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::util {

enum class TimeZone { Local, Utc };

// The current time to the second through strftime's `format`.
std::string format_now(const char* format, TimeZone zone);

// The time written into generated files: the seconds since the epoch that the
// environment variable SOURCE_DATE_EPOCH holds (a decimal integer, 0 or more),
// or nullopt when it is unset, empty or not such a number.
std::optional<std::int64_t> source_date_epoch();

// The time stamp of a generated file through strftime's `format`: the
// SOURCE_DATE_EPOCH moment in UTC when that is set, so that two runs give the
// same bytes, else the current time in `zone`.
std::string format_output_time(const char* format, TimeZone zone);

}  // namespace vantorel::util
