/*
 * Builds HTTP answers and errors and looks up their headers. Headers are kept as an ordered list
 * of pairs, and lookups and updates compare names through one ASCII case-insensitive test. JSON
 * bodies, error details included, are serialised in a single place.
 */
#include "vantorel/service/http/exchange.h"

#include <unistd.h>

#include <algorithm>

namespace vantorel::service::http {

bool iequals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test must come first, since std::equal reads b for the full length of a.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> RequestHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // With duplicate headers, the first one wins.
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpError::HttpError(int status_code, Json detail_value, Pairs extra_headers)
    : std::runtime_error(detail_value.is_string() ? detail_value.get<std::string>() : detail_value.dump()),
      status(status_code),
      detail(std::move(detail_value)),
      headers(std::move(extra_headers)) {}

FileBody::~FileBody() {
  // A negative fd means nothing to close; 0 is a valid descriptor.
  if (fd >= 0) ::close(fd);
}

void Answer::set_header(std::string name, std::string value) {
  for (auto& [key, current] : headers) {
    if (iequals(key, name)) {
      // The stored name keeps its original spelling.
      current = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> Answer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

Answer json_answer(const Json& value, int status) {
  Answer answer;
  answer.status = status;
  // Compact, UTF-8 as it is; bytes that are not UTF-8 become U+FFFD rather
  // than failing the answer.
  answer.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return answer;
}

// Detail "gone" gives the body {"detail":"gone"}.
Answer detail_answer(int status, const Json& detail) { return json_answer(Json{{"detail", detail}}, status); }

}  // namespace vantorel::service::http
