#include "vantorel/features/patterns.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "vantorel/util/pytext.h"

namespace vantorel::features {
namespace {

std::string sha1_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

std::string signature_text(const GeometrySignature& s) {
  using util::float_repr;
  return "(" + std::to_string(s.vertex_count) + ", " + std::to_string(s.face_count) + ", (" +
         float_repr(s.extents[0]) + ", " + float_repr(s.extents[1]) + ", " + float_repr(s.extents[2]) + "), " +
         float_repr(s.volume) + ")";
}

std::string signature_key(const GeometrySignature& signature) {
  return sha1_hex(signature_text(signature)).substr(0, 16);
}

}  // namespace vantorel::features
