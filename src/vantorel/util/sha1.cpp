#include "vantorel/util/sha1.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace vantorel::util {

struct Sha1::Impl {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 digest could not start");
  }
}

Sha1::~Sha1() = default;

void Sha1::update(const void* data, std::size_t size) {
  if (size > 0 && EVP_DigestUpdate(impl_->ctx.get(), data, size) != 1) throw std::runtime_error("SHA-1 digest failed");
}

std::string Sha1::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &size) != 1) throw std::runtime_error("SHA-1 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::string sha1_hex(std::string_view text) {
  Sha1 sha;
  sha.update(text.data(), text.size());
  return sha.hex_digest();
}

}  // namespace vantorel::util
