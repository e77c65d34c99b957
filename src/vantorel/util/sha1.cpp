#include "vantorel/util/sha1.h"

#include "vantorel/util/evp_digest.h"

namespace vantorel::util {

struct Sha1::Impl {
  detail::EvpDigest digest{detail::DigestAlgorithm::Sha1};
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {}

Sha1::~Sha1() = default;

void Sha1::update(const void* data, std::size_t size) { impl_->digest.update(data, size); }

std::string Sha1::hex_digest() { return detail::hex_text(impl_->digest.finish()); }

std::string sha1_hex(std::string_view text) {
  Sha1 sha;
  sha.update(text.data(), text.size());
  return sha.hex_digest();
}

}  // namespace vantorel::util
