/*
 * Wraps an OpenSSL digest context as start, update and finish, turning each failed call into a
 * runtime_error that names the algorithm. The constructor starts the digest, update may run any
 * number of times, and finish comes once, last. hex_text turns raw bytes into text, and
 * set_up_digests_ahead runs both algorithms once on another thread, so that OpenSSL's first-use
 * work can be done early.
 */
#include "vantorel/util/evp_digest.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <system_error>

#include "vantorel/util/parallel.h"
#include "vantorel/util/sha256.h"

namespace vantorel::util::detail {

struct EvpDigest::Impl {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  const char* name = "";
};

EvpDigest::EvpDigest(DigestAlgorithm algorithm) : impl_(std::make_unique<Impl>()) {
  const bool sha1 = algorithm == DigestAlgorithm::Sha1;
  impl_->name = sha1 ? "SHA-1" : "SHA-256";
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), sha1 ? EVP_sha1() : EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error(std::string(impl_->name) + " digest could not start");
  }
}

EvpDigest::~EvpDigest() = default;

void EvpDigest::update(const void* data, std::size_t size) {
  // An empty update is skipped, so `data` may be null when `size` is 0.
  if (size > 0 && EVP_DigestUpdate(impl_->ctx.get(), data, size) != 1) {
    throw std::runtime_error(std::string(impl_->name) + " digest failed");
  }
}

std::string EvpDigest::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &size) != 1) {
    throw std::runtime_error(std::string(impl_->name) + " digest failed");
  }
  // Only the bytes written are returned, 20 for SHA-1 and 32 for SHA-256, not the whole buffer.
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

std::string hex_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xAF would be negative and index outside kHex; as
    // unsigned it gives 10 and 15, "af".
    const auto b = static_cast<unsigned char>(c);
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return hex;
}

}  // namespace vantorel::util::detail

namespace vantorel::util {

std::future<void> set_up_digests_ahead() {
  static std::atomic<bool> started = false;
  // The thread count is tested first, so a single-threaded call does not use up the one start. The
  // future returned here has no state: check valid() before waiting on it.
  if (concurrency() <= 1 || started.exchange(true)) return {};
  try {
    // The destructor of a future from std::async waits for its task, so a caller that drops the
    // result at once waits for the set-up.
    return std::async(std::launch::async, [] {
      for (const auto algorithm : {detail::DigestAlgorithm::Sha1, detail::DigestAlgorithm::Sha256}) {
        try {
          detail::EvpDigest(algorithm).finish();
        } catch (const std::exception&) {
          // The digest's own caller says what failed.
        }
      }
    });
  } catch (const std::system_error&) {
    return {};  // no thread to spare: the first digest sets them up
  }
}

}  // namespace vantorel::util
