#pragma once
// SHA-256, the one implementation of the project: content addresses of
// stored objects, cache entry checksums, request-signing digests and the
// rate limiter's salted client keys.

#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel::util {

// Digest of data fed in pieces, so large inputs need no joined copy.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The 32 raw digest bytes; the object is spent afterwards.
  std::string digest();
  // 64 lowercase hexadecimal characters; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot digest of `bytes` as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Starts the digests' one-time set-up (OpenSSL builds its table of
// algorithm names at the first digest, some milliseconds) on a thread of its
// own, so that the first SHA-1 or SHA-256 a conversion asks for does not
// wait for it. The future ends with the set-up; keep it for the run (its
// destructor waits, so one dropped at once saves nothing). It is invalid
// when nothing was started: in every call after the one that started it,
// with one thread, or when no thread could be made.
[[nodiscard]] std::future<void> set_up_digests_ahead();

// Whether `text` has the form of such a digest: 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace vantorel::util
