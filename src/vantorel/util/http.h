#pragma once
// The one client for outgoing HTTP(S) requests (libcurl underneath, which
// only http.cpp sees and opens on the first request). One blocking request per call, on the calling thread;
// safe to call from several threads at once.
//
// What every caller can rely on:
// - HTTP/1.1 only, so an answer always carries its reason phrase;
// - TLS certificates and host names are always verified (the system's trust
//   store, or the request's own CA file);
// - redirects are never followed: a 3xx answer is an error status like any
//   other outside 200..299;
// - only http:// and https:// addresses are accepted;
// - the answer's body is capped, so a hostile server cannot exhaust memory;
// - error messages name the server as scheme://host:port only, never the
//   user part, the path's query or any header (tokens stay out of logs).
//
// Failures are told apart by type: HttpStatusError (the server answered
// outside 200..299), HttpUnreachableError (the name does not resolve, the
// connection is refused, TLS cannot be set up, the request cannot be sent or
// the server closes before answering), HttpTimeoutError (no progress within
// the time-out). Everything else is a plain HttpError: an address the client
// cannot use, a connection that breaks while the answer is read, an answer
// over the size cap.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::util {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

inline constexpr std::size_t kDefaultHttpBodyCap = std::size_t{256} << 20;  // 256 MiB

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, after the client's own Host line. Names and values
  // must not hold CR, LF or NUL (std::invalid_argument): a value taken from
  // input can never add a header of its own.
  std::vector<HttpHeader> headers;
  // Sent with its Content-Length when set (also when empty).
  std::optional<std::string> body;
  // Seconds: the longest wait to connect, and the longest stretch without a
  // byte moving in either direction afterwards (as a socket time-out, not a
  // limit on the whole transfer). Must be positive.
  double timeout_s = 60.0;
  // Seconds, when set: the longest wait to connect instead of `timeout_s`,
  // and a limit on the whole transfer. Must be positive.
  std::optional<double> connect_timeout_s;
  std::optional<double> total_timeout_s;
  // Largest answer body accepted, in bytes.
  std::size_t max_body_bytes = kDefaultHttpBodyCap;
  // Trust anchors (PEM) used instead of the system store: a private CA, or a
  // test server's own certificate. Verification itself is never turned off.
  std::optional<std::filesystem::path> ca_file;
  // The same as PEM text in memory (used when set, instead of `ca_file`).
  std::optional<std::string> ca_pem;
  // Send the address's path exactly as given: "." and ".." segments are not
  // folded, so the path that goes out is the path a signature covers.
  bool path_as_is = false;
};

struct HttpResponse {
  int status = 0;
  std::string reason;               // from the status line, else the standard phrase
  std::vector<HttpHeader> headers;  // as received, in order
  std::string body;                 // bytes as received (not decoded)

  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The server answered with a status outside 200..299. The response (with
// its body, capped) is kept for callers that read an error document.
struct HttpStatusError : HttpError {
  HttpStatusError(const std::string& what, HttpResponse answer);
  int status() const { return response.status; }
  const std::string& reason() const { return response.reason; }
  HttpResponse response;
};

struct HttpUnreachableError : HttpError {
  using HttpError::HttpError;
};

struct HttpTimeoutError : HttpError {
  using HttpError::HttpError;
};

// Sends the request and returns the answer when its status is 200..299.
// Throws the errors above; std::invalid_argument for a header that holds a
// line break, or a time-out that is not a positive number.
HttpResponse http_request(const HttpRequest& request);

// Whether this build's client can speak TLS (https:// addresses).
bool https_supported();

// The standard reason phrase of a status code ("Forbidden" for 403, as
// Python's http.HTTPStatus spells them), or "" for a code without one.
std::string http_reason_phrase(int status);

// The parts of an absolute http(s) address; nullopt when it cannot be parsed
// or its scheme is neither http nor https. `host` is lower-case, without the
// brackets of an IPv6 literal; `port` is the explicit or the scheme's default;
// `path` and `query` as written ("." and ".." segments kept, percent-escapes
// not decoded; `query` without its "?"), the fragment dropped.
struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 0;
  bool has_user = false;  // a user name or password before the host
  std::string path;       // "/" when the address has none
  std::string query;
};
std::optional<UrlParts> split_url(std::string_view url);

// True for "localhost", 127.0.0.0/8 and ::1 (also as an IPv4-mapped
// address); a name below ".localhost" is not, as a resolver may send it off
// the machine.
bool is_loopback_host(std::string_view host);

}  // namespace vantorel::util
