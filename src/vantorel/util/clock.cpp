#include "vantorel/util/clock.h"

#include <charconv>
#include <chrono>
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

}  // namespace vantorel::util
