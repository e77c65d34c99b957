#pragma once
// Per-client rate limiting: an in-memory token bucket per client key, refilled
// at a steady rate, measured on the monotonic clock (or a clock the caller
// injects). Nothing runs in the background: a bucket refills when it is next
// asked.
//
// Clients are told apart by their network address. An API key or bearer
// token counts only when the caller's verifier confirms it (a hosted
// deployment with accounts); the local service has no verifier, so a client
// cannot buy itself a fresh bucket per request by sending a new made-up key.
// Keys are kept only as salted digests, never as the text the client sent,
// and no key reaches a log.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel::security {

// Seconds on a monotonic clock.
using MonotonicClock = std::function<double()>;
// The process's monotonic clock in seconds.
double monotonic_seconds();

// The answer the service gives a refused request: status 429, this detail and
// the header "Retry-After" with this value.
inline constexpr int RATE_LIMIT_STATUS = 429;
inline constexpr const char* RATE_LIMIT_DETAIL = "Rate limit exceeded. Slow down and retry shortly.";
inline constexpr const char* RATE_LIMIT_RETRY_AFTER = "5";

// A classic token bucket: `capacity` tokens, refilled at `rate` per second.
// Not guarded: outside a limiter, one thread or the user's own lock.
struct TokenBucket {
  double capacity;
  double rate;
  double tokens = 0.0;  // 0 at construction means full (set by `make`)
  double updated = 0.0;

  // A full bucket (also when `tokens` is 0) last refilled at `now`.
  static TokenBucket make(double capacity, double rate, double now, double tokens = 0.0);

  // Refills for the time since `updated` (never above capacity, nothing for a
  // `now` earlier than `updated`), sets `updated` to `now` whatever the
  // outcome, then takes `cost` tokens when there are at least that many.
  bool allow(double cost, double now);
};

// What the key rule needs of a request: its headers (names matched without
// regard to case) and its peer's host, when known.
struct ClientRequest {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> peer_host;
  // The first header named `name` (any letter case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// Confirms that an API key or token belongs to an account.
using KeyVerifier = std::function<bool(std::string_view key)>;

// The client key of a request: "key:" and the first 24 characters of the
// "x-api-key" header, or of the token of an "authorization: Bearer <token>"
// header when there is no API key, but only when `verifier` confirms that
// key; else "ip:" and the peer's host, or "ip:unknown".
std::string client_key(const ClientRequest& request, const KeyVerifier& verifier = {});

// Keyed collection of token buckets (one per client). Thread-safe.
class RateLimiter {
 public:
  // Buckets of `capacity` tokens refilled `capacity` every `per_seconds`
  // seconds. Throws std::domain_error for a `per_seconds` of zero.
  explicit RateLimiter(double capacity = 30.0, double per_seconds = 60.0, MonotonicClock clock = monotonic_seconds,
                       KeyVerifier verifier = {});

  double capacity() const { return capacity_; }
  double rate() const { return rate_; }

  // Charges `cost` to the bucket of `key` (made full on the key's first
  // request); true when admitted. A refusal is false, not an error.
  bool allow(std::string_view key, double cost = 1.0);
  // `allow` for the request's client key (client_key with this limiter's
  // verifier).
  bool allow_request(const ClientRequest& request, double cost = 1.0);

  // Buckets held now (idle ones are dropped as the clock moves on).
  std::size_t bucket_count() const;

 private:
  void prune(double now);

  double capacity_;
  double rate_;
  double per_seconds_;
  MonotonicClock clock_;
  KeyVerifier verifier_;
  std::string salt_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TokenBucket> buckets_;
  double last_prune_ = 0.0;
};

}  // namespace vantorel::security
