#include "vantorel/ingest/onshape_api/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>

#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ingest::onshape_api {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool stays_unescaped(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '~';
}

void append_quoted(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (stays_unescaped(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" to a blank, then percent-escapes decoded; a "%" not followed by two
// hexadecimal digits stays as it is.
std::string unquote_plus(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return util::to_valid_utf8(bytes);
}

}  // namespace

std::string encode_query(const Query& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    append_quoted(out, name);
    out += '=';
    append_quoted(out, value);
  }
  return out;
}

Query parse_query(std::string_view text) {
  Query out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = piece.find('=');
    if (piece.empty() || equals == std::string_view::npos || equals + 1 == piece.size()) continue;
    std::string name = unquote_plus(piece.substr(0, equals));
    std::string value = unquote_plus(piece.substr(equals + 1));
    const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kv) { return kv.first == name; });
    if (!seen) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::string http_date(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) throw std::runtime_error("the clock's time cannot be written as a date");
  const auto two = [](int n) { return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}; };
  return std::string(kDays.at(static_cast<std::size_t>(utc.tm_wday))) + ", " + two(utc.tm_mday) + " " +
         kMonths.at(static_cast<std::size_t>(utc.tm_mon)) + " " + std::to_string(utc.tm_year + 1900) + " " +
         two(utc.tm_hour) + ":" + two(utc.tm_min) + ":" + two(utc.tm_sec) + " GMT";
}

std::string make_nonce() {
  // 248 = 4 * 62: bytes from 248 up are redrawn, so every character of the
  // alphabet is equally likely.
  constexpr unsigned kLimit = 4 * NONCE_ALPHABET.size();
  std::string nonce;
  std::array<unsigned char, 64> pool{};
  while (nonce.size() < NONCE_LENGTH) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      throw std::runtime_error("the system's random generator failed to make a request nonce");
    }
    for (const unsigned char byte : pool) {
      if (byte >= kLimit) continue;
      nonce += NONCE_ALPHABET[byte % NONCE_ALPHABET.size()];
      if (nonce.size() == NONCE_LENGTH) break;
    }
  }
  return nonce;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), digest.data(), &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string sign_request(std::string_view method, std::string_view nonce, std::string_view date,
                         std::string_view path, std::string_view query, std::string_view content_type,
                         std::string_view secret_key) {
  std::string text;
  for (const std::string_view line : {method, nonce, date, content_type, path, query}) {
    text += line;
    text += '\n';
  }
  return base64(hmac_sha256(secret_key, util::py_lower(text)));
}

}  // namespace vantorel::ingest::onshape_api
