#pragma once
// The signed-request transport of the Onshape REST API: the one place that
// speaks HTTP to Onshape (over util/http). An `Onshape` object reads the API
// base URL and the credentials from the environment when it is built, then
// signs every request (HMAC-SHA256 with an API key pair, or a bearer token),
// sends it and turns every unsuccessful answer into an OnshapeError.
//
// Safe forms every request keeps:
// - https only, certificates and host names always verified;
// - a 307 answer is followed only to the base URL's own scheme, host and
//   port, without a user part, at most `max_redirects` times, each hop freshly
//   signed; any other redirect status is an error like any failure;
// - a connect time-out and a whole-request time-out;
// - only 429 and 503 are retried, a bounded number of times within a time
//   window, honouring Retry-After;
// - the path goes out exactly as signed ("." and ".." segments kept);
// - secrets come from the environment only and never reach a message: a
//   token or key echoed in an error body becomes "***".
//
// Transport failures (no connection, TLS, time-outs) reach the caller as
// util/http's errors, not as OnshapeError.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/ingest/onshape_api/signing.h"
#include "vantorel/util/http.h"

namespace vantorel::ingest::onshape_api {

// The Onshape client's one error: missing credentials, a refused base URL or
// redirect, an answer outside 200..206. Outside the VantorelError family.
struct OnshapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// No credentials in the environment: the caller's setup, not the service's
// answer, so callers tell it apart.
struct OnshapeCredentialsError : OnshapeError {
  using OnshapeError::OnshapeError;
};

inline constexpr std::string_view DEFAULT_STACK = "https://cad.onshape.com";
// Where Onshape issues API keys (named in the credentials message).
inline constexpr std::string_view API_KEYS_PAGE = "https://dev-portal.onshape.com/keys";
inline constexpr std::string_view USER_AGENT = "vantorel Onshape client";
inline constexpr std::string_view JSON_TYPE = "application/json";
inline constexpr std::string_view FORBIDDEN_HINT = " (check API key rights and that your system clock is correct)";
inline constexpr std::size_t ERROR_EXCERPT_CHARS = 300;
inline constexpr std::string_view REDACTED = "***";

// Extra request headers; a name given here replaces the transport's header of
// the same name (compared without regard to case).
using Headers = std::vector<std::pair<std::string, std::string>>;

struct TransportSettings {
  double connect_timeout_s = 10.0;
  double request_timeout_s = 120.0;  // one whole request, and the longest idle stretch in it
  int max_redirects = 5;
  int max_retries = 3;         // more tries after a 429 or 503
  double retry_window_s = 30.0;  // every retry starts within this long of the first try
  // Trust anchors (PEM) instead of the system's store: a test's loopback
  // server with its own certificate. Verification itself stays on.
  std::optional<std::string> trust_pem = std::nullopt;
  // The waits between tries and the clocks; empty: the real ones.
  std::function<void(double seconds)> sleep = {};
  std::function<double()> monotonic_seconds = {};
  std::function<std::chrono::system_clock::time_point()> wall_clock = {};
};

class Onshape {
 public:
  // The base URL is ONSHAPE_API when set and not empty, else `stack`; the
  // credentials ONSHAPE_SECRET_BEARER (a bearer token, used when not empty),
  // else ONSHAPE_ACCESS_KEY and ONSHAPE_SECRET_KEY (both not empty). Throws
  // OnshapeError "No Onshape API credentials found. ..." when the base URL
  // is empty or no credentials are usable, and OnshapeError "refusing Onshape
  // API base URL ..." for a base that is not https://host[:port] (a trailing
  // "/" is dropped). `logging` is kept and has no effect.
  explicit Onshape(const std::string& stack = std::string(DEFAULT_STACK), bool logging = false,
                   TransportSettings settings = {});

  // Sends `method` (any case; sent upper-case) to base URL + `path` + "?" +
  // the encoded query, with the signed headers and `headers` over them, and
  // the body "{}" as JSON. Returns the final answer when its status is
  // 200..206 (after any 307 hops and retries). Throws OnshapeError for any
  // other final status ("Onshape API error <status> for <path>[hint]: <the
  // first 300 characters of the body, secrets as ***>"), for a refused
  // redirect ("refusing redirect from <path>...", never a query), and for a
  // path that does not begin with "/" or holds a blank, a control character,
  // "?" or "#"; util::HttpError and its kinds for transport failures.
  util::HttpResponse request(std::string_view method, const std::string& path, const Query& query = {},
                             const Headers& headers = {}) const;

  const std::string& base_url() const { return base_url_; }
  bool bearer_mode() const { return !bearer_.empty(); }
  bool logging() const { return logging_; }
  // Who the requests are made as, without any secret: "key:<access key>" or
  // "bearer-sha256:<SHA-256 of the token>".
  std::string credential_identity() const;

 private:
  Headers signed_headers(std::string_view method, const std::string& path, const std::string& encoded_query,
                         const Headers& extra) const;
  util::HttpResponse send_with_retries(std::string_view method, const std::string& path, const Query& query,
                                       const Headers& extra) const;
  std::string redirect_target(const util::HttpResponse& answer, const std::string& path, int hops) const;

  std::string base_url_;
  bool logging_ = false;
  std::string bearer_;
  std::string access_key_;
  std::string secret_key_;
  TransportSettings settings_;
};

// True for the statuses a request succeeds with: 200 to 206.
bool is_success_status(int status);

// "Onshape API error <status> for <path>[403 hint]: <excerpt>", the excerpt
// being the first 300 characters of the body read as UTF-8 (invalid bytes
// replaced) after every non-empty text of `secrets` in it became "***".
std::string api_error_message(int status, std::string_view path, std::string_view body,
                              const std::vector<std::string>& secrets);

// Seconds to wait that a Retry-After value asks for: delta seconds, or an
// HTTP date measured from `now`; nullopt when it is neither.
std::optional<double> retry_after_seconds(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace vantorel::ingest::onshape_api

// The module at large (its place in the map, its rules and what it leans on):
//
// The Onshape REST client (`vantorel::ingest::onshape_api`): the signature pieces on OpenSSL
// (`signing`: form-encoded query, English HTTP date, `RAND_bytes` nonce, HMAC-SHA256
// `sign_request`), the signed transport `Onshape` over `util/http` (`onshape`: credentials from
// the environment only, https only, 307 only to the base's own host and at most 5 hops, 10 s
// connect and 120 s request time-outs, 429/503 retried 3 times within 30 s, secrets shown as
// "***", `OnshapeError`), the response cache in `~/.cache/vantorel-onshape` (`cache`: our own
// entry format with kind, length and SHA-256, temporary file then rename, 0700/0600, damaged
// entries fetched again), `Client` with one parameter struct per endpoint and the `ClientApi`
// interface the loader takes (`client`: ids checked, then escaped)
//
// Its place in the module order: the Onshape REST client over `util/http`.
