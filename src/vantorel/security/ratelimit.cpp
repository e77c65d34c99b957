#include "vantorel/security/ratelimit.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"
#include "vantorel/util/utf8.h"

namespace vantorel::security {
namespace {

// A key keeps its first 24 characters: two keys that share them share a bucket.
constexpr std::size_t kKeyCharacters = 24;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The first `n` code points of `text` (bytes, where it is not UTF-8).
std::string_view first_characters(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    char32_t cp = 0;
    if (!util::next_code_point(text, pos, cp)) ++pos;
  }
  return text.substr(0, pos);
}

// SHA-256 of salt and key, so the table never holds what a client sent.
std::string digest(const std::string& salt, std::string_view key) {
  util::Sha256 sha;
  sha.update(salt);
  sha.update(key);
  return sha.digest();
}

std::string random_salt() {
  std::string salt(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("no random bytes for the rate limiter's salt");
  }
  return salt;
}

}  // namespace

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TokenBucket TokenBucket::make(double capacity, double rate, double now, double tokens) {
  TokenBucket bucket{capacity, rate, tokens, now};
  if (bucket.tokens == 0.0) bucket.tokens = capacity;
  return bucket;
}

bool TokenBucket::allow(double cost, double now) {
  const double elapsed = std::max(0.0, now - updated);
  tokens = std::min(capacity, tokens + elapsed * rate);
  updated = now;
  if (tokens >= cost) {
    tokens -= cost;
    return true;
  }
  return false;
}

std::optional<std::string> ClientRequest::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::string client_key(const ClientRequest& request, const KeyVerifier& verifier) {
  std::string api_key = request.header("x-api-key").value_or("");
  const std::string auth = request.header("authorization").value_or("");
  if (api_key.empty() && ascii_lower(auth).starts_with("bearer ")) {
    api_key = std::string(util::py_strip(std::string_view(auth).substr(7)));
  }
  // A key buys its own bucket only when it is known to be real; otherwise
  // the client is its address, whatever it sends.
  if (!api_key.empty() && verifier && verifier(api_key)) {
    return "key:" + std::string(first_characters(api_key, kKeyCharacters));
  }
  return "ip:" + request.peer_host.value_or("unknown");
}

RateLimiter::RateLimiter(double capacity, double per_seconds, MonotonicClock clock, KeyVerifier verifier)
    : capacity_(capacity),
      rate_(per_seconds == 0.0 ? 0.0 : capacity / per_seconds),
      per_seconds_(per_seconds),
      clock_(std::move(clock)),
      verifier_(std::move(verifier)),
      salt_(random_salt()) {
  if (per_seconds == 0.0) throw std::domain_error("per_seconds must not be zero (float division by zero)");
  last_prune_ = clock_();
}

bool RateLimiter::allow(std::string_view key, double cost) {
  const std::string hashed = digest(salt_, key);
  std::lock_guard lock(mutex_);
  const double now = clock_();
  prune(now);
  auto found = buckets_.find(hashed);
  if (found == buckets_.end()) found = buckets_.emplace(hashed, TokenBucket::make(capacity_, rate_, now)).first;
  return found->second.allow(cost, now);
}

bool RateLimiter::allow_request(const ClientRequest& request, double cost) {
  return allow(client_key(request, verifier_), cost);
}

std::size_t RateLimiter::bucket_count() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

// A bucket that would be full again at `now` behaves exactly like a new one,
// so it is dropped; the table holds only clients of the last refill period.
// Swept at most once per period, so the cost stays one pass per period.
void RateLimiter::prune(double now) {
  if (!(per_seconds_ > 0.0) || now - last_prune_ < per_seconds_) return;
  last_prune_ = now;
  std::erase_if(buckets_, [&](const auto& entry) {
    const TokenBucket& bucket = entry.second;
    const double elapsed = now - bucket.updated;
    return elapsed >= per_seconds_ && bucket.tokens + elapsed * bucket.rate >= bucket.capacity;
  });
}

}  // namespace vantorel::security
