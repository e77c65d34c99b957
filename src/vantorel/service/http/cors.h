#pragma once
// Cross-origin rules for browsers: which other origins may read the
// service's answers and send it requests. Answers to an admitted origin
// carry Access-Control-Allow-Origin ("*" when every origin is admitted, else
// the origin itself with "Vary: Origin"); a preflight (OPTIONS with Origin
// and Access-Control-Request-Method) is answered here with every method and
// the requested headers allowed, or 400 "Disallowed CORS origin". No
// credentials, no exposed headers, a preflight cache of 600 s.

#include <memory>
#include <string>
#include <string_view>

#include "vantorel/service/http/exchange.h"
#include "vantorel/service/http/settings.h"

namespace vantorel::util {
class Regex;
}

namespace vantorel::service::http {

class CorsPolicy {
 public:
  // Throws std::invalid_argument for an origin pattern that does not compile.
  explicit CorsPolicy(CorsSettings settings);
  ~CorsPolicy();
  CorsPolicy(CorsPolicy&&) noexcept;
  CorsPolicy& operator=(CorsPolicy&&) noexcept;

  const CorsSettings& settings() const { return settings_; }

  // Whether `origin` (e.g. "https://app.example") may use the service.
  bool admits(std::string_view origin) const;
  // Adds the cross-origin headers to the answer of a request from an
  // admitted origin (nothing for a request without Origin or from another).
  void decorate(const RequestHead& head, Answer& answer) const;

  static bool is_preflight(const RequestHead& head);
  Answer preflight(const RequestHead& head) const;

 private:
  CorsSettings settings_;
  std::unique_ptr<util::Regex> pattern_;
};

// Whether `origin` is the service's own page: "http://" and the request's
// Host, compared without regard to case.
bool same_origin(std::string_view origin, std::string_view host);

// Whether a Host header value ("localhost:8000", "127.0.0.1", "[::1]:80")
// names this machine by a loopback name or address: the whole value must be
// a host and at most a numeric port, and the host "localhost" (or a name
// under it), an address in 127.0.0.0/8 or the IPv6 loopback.
bool loopback_host_header(std::string_view host);

}  // namespace vantorel::service::http
