#pragma once
// SHA-1 digests as lowercase hexadecimal text, for keys that identify
// geometry or signatures (never for security).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel::util {

// Digest of data fed in pieces, so large arrays need no joined copy.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(const void* data, std::size_t size);
  // 40 lowercase hexadecimal characters; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot digest of `text`.
std::string sha1_hex(std::string_view text);

}  // namespace vantorel::util
