#include "vantorel/util/clock.h"

#include <chrono>
#include <ctime>

namespace vantorel::util {

std::string format_now(const char* format, TimeZone zone) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  if (zone == TimeZone::Utc) {
    gmtime_r(&now, &tm);
  } else {
    localtime_r(&now, &tm);
  }
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace vantorel::util
