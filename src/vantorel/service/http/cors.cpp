#include "vantorel/service/http/cors.h"

#include <algorithm>
#include <charconv>

#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::service::http {
namespace {

constexpr const char* kAllMethods = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
constexpr const char* kMaxAge = "600";

bool allowed_method(std::string_view method) {
  for (std::string_view m : {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"}) {
    if (method == m) return true;
  }
  return false;
}

// Labels of letters, digits and hyphens joined by single dots: every
// loopback name and IPv4 address is written so, nothing else need pass.
bool dotted_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// One to five digits naming a TCP port.
bool port_number(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value <= 65535;
}

}  // namespace

CorsPolicy::CorsPolicy(CorsSettings settings) : settings_(std::move(settings)) {
  if (!settings_.origin_regex.empty()) pattern_ = std::make_unique<util::Regex>(settings_.origin_regex);
}
CorsPolicy::~CorsPolicy() = default;
CorsPolicy::CorsPolicy(CorsPolicy&&) noexcept = default;
CorsPolicy& CorsPolicy::operator=(CorsPolicy&&) noexcept = default;

bool CorsPolicy::admits(std::string_view origin) const {
  if (settings_.allow_all) return true;
  if (std::find(settings_.origins.begin(), settings_.origins.end(), origin) != settings_.origins.end()) return true;
  if (!pattern_) return false;
  try {
    return pattern_->fullmatch(origin).has_value();
  } catch (const std::exception&) {
    return false;  // an origin that is not UTF-8 matches nothing
  }
}

void CorsPolicy::decorate(const RequestHead& head, Answer& answer) const {
  const std::optional<std::string> origin = head.header("Origin");
  if (!origin || answer.outer) return;
  // A request with cookies must be answered with its origin, never "*".
  if (settings_.allow_all && !head.header("Cookie")) {
    answer.set_header("Access-Control-Allow-Origin", "*");
  } else if (admits(*origin)) {
    answer.set_header("Access-Control-Allow-Origin", *origin);
    answer.set_header("Vary", "Origin");
  }
}

bool CorsPolicy::is_preflight(const RequestHead& head) {
  return head.method == "OPTIONS" && head.header("Origin") && head.header("Access-Control-Request-Method");
}

Answer CorsPolicy::preflight(const RequestHead& head) const {
  const std::string origin = head.header("Origin").value_or("");
  Answer answer;
  answer.media_type = "text/plain; charset=utf-8";
  answer.set_header("Access-Control-Allow-Methods", kAllMethods);
  answer.set_header("Access-Control-Max-Age", kMaxAge);
  if (const auto requested = head.header("Access-Control-Request-Headers")) {
    answer.set_header("Access-Control-Allow-Headers", *requested);
  }
  std::vector<std::string> failures;
  if (settings_.allow_all) {
    answer.set_header("Access-Control-Allow-Origin", "*");
  } else if (admits(origin)) {
    answer.set_header("Access-Control-Allow-Origin", origin);
    answer.set_header("Vary", "Origin");
  } else {
    failures.emplace_back("origin");
  }
  if (!allowed_method(head.header("Access-Control-Request-Method").value_or(""))) failures.emplace_back("method");
  if (failures.empty()) {
    answer.body = "OK";
    return answer;
  }
  answer.status = 400;
  answer.body = "Disallowed CORS " + failures.front() + (failures.size() > 1 ? ", " + failures.back() : "");
  return answer;
}

bool same_origin(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  return !host.empty() && origin.size() == kScheme.size() + host.size() &&
         iequals(origin.substr(0, kScheme.size()), kScheme) && iequals(origin.substr(kScheme.size()), host);
}

bool loopback_host_header(std::string_view host) {
  // host [":" port]: a bracketed IPv6 address, or a name or IPv4 address
  // (neither holds a colon), then at most an all-digit port. Anything else
  // (user info, a path, a second port, junk after the bracket) is refused
  // whole rather than trimmed, or "localhost:80@evil.example" would pass.
  std::string_view name = host;
  std::string_view rest;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    rest = host.substr(close + 1);
    // An IPv6 address always holds a colon: "[127.0.0.1]" or "[localhost]" is no address.
    if (name.find(':') == std::string_view::npos) return false;
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    rest = host.substr(colon);
    if (!dotted_name(name)) return false;
  } else if (!dotted_name(name)) {
    return false;
  }
  if (!rest.empty() && (rest.front() != ':' || !port_number(rest.substr(1)))) return false;
  // A browser keeps every name below ".localhost" on the machine itself.
  return util::is_loopback_host(name) || util::ascii_lower(name).ends_with(".localhost");
}

}  // namespace vantorel::service::http
