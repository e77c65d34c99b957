#include "vantorel/util/clock.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "vantorel/util/env.h"

namespace vantorel::util {

namespace {

std::string format_time(std::time_t when, const char* format, TimeZone zone) {
  std::tm tm{};
  if (zone == TimeZone::Utc) {
    gmtime_r(&when, &tm);
  } else {
    localtime_r(&when, &tm);
  }
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string format_now(const char* format, TimeZone zone) {
  return format_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), format, zone);
}

std::optional<std::int64_t> source_date_epoch() {
  const std::optional<std::string> text = get_env("SOURCE_DATE_EPOCH");
  if (!text || text->empty()) return std::nullopt;
  std::int64_t seconds = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, seconds);
  if (ec != std::errc{} || ptr != end || seconds < 0) return std::nullopt;
  return seconds;
}

std::string format_output_time(const char* format, TimeZone zone) {
  if (const auto epoch = source_date_epoch()) return format_time(static_cast<std::time_t>(*epoch), format, TimeZone::Utc);
  return format_now(format, zone);
}

std::string iso_utc(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  auto seconds = micros / 1000000;
  auto fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  const sys_days day = floor<days>(sys_seconds(std::chrono::seconds(seconds)));
  const year_month_day date(day);
  const auto time_of_day = hh_mm_ss(std::chrono::seconds(seconds) - day.time_since_epoch());
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time_of_day.hours().count()), static_cast<int>(time_of_day.minutes().count()),
                static_cast<int>(time_of_day.seconds().count()));
  std::string out = text;
  if (fraction != 0) {
    std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction));
    out += text;
  }
  return out + "+00:00";
}

}  // namespace vantorel::util
