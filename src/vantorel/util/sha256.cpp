#include "vantorel/util/sha256.h"

#include "vantorel/util/evp_digest.h"

namespace vantorel::util {

struct Sha256::Impl {
  detail::EvpDigest digest{detail::DigestAlgorithm::Sha256};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { impl_->digest.update(bytes.data(), bytes.size()); }

std::string Sha256::digest() { return impl_->digest.finish(); }

std::string Sha256::hex_digest() { return detail::hex_text(digest()); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hex_digest();
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vantorel::util
