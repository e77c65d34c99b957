#pragma once
// The one streaming digest over OpenSSL's EVP interface that the SHA-1 and
// SHA-256 helpers share; OpenSSL is seen only by evp_digest.cpp.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel::util::detail {

enum class DigestAlgorithm { Sha1, Sha256 };

class EvpDigest {
 public:
  explicit EvpDigest(DigestAlgorithm algorithm);
  ~EvpDigest();
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  void update(const void* data, std::size_t size);
  // The raw digest bytes; the object is spent afterwards.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Bytes as lowercase hexadecimal text, two digits per byte.
std::string hex_text(std::string_view bytes);

}  // namespace vantorel::util::detail
