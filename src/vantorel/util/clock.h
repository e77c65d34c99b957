#pragma once
// The current wall-clock time as text, for banners and record time stamps.

#include <chrono>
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

// `now` in UTC as Python's isoformat() gives it with a UTC zone:
// "2026-12-19T20:13:17.250000+00:00", the fraction left out when it is zero.
std::string iso_utc(std::chrono::system_clock::time_point now);

}  // namespace vantorel::util
