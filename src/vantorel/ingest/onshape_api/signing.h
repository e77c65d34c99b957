#pragma once
// The pieces of an Onshape API-key request signature, each a pure function
// except the nonce: the form encoding of a query (the same text goes into the
// address and into the signature), the HTTP date in English, the 25-character
// nonce, and the HMAC-SHA256 signature itself. OpenSSL underneath, seen only
// by signing.cpp.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::ingest::onshape_api {

// Query parameters in the order they are sent.
using Query = std::vector<std::pair<std::string, std::string>>;

// Characters a nonce is drawn from: digits, then a-z, then A-Z.
inline constexpr std::string_view NONCE_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::size_t NONCE_LENGTH = 25;

// The signature of one request: HMAC-SHA256, keyed with `secret_key`, over
// the six lines method, nonce, date, content type, path and encoded query,
// each ended by a line feed, the whole text lower-cased (as Python's
// str.lower); written in standard Base64 with padding (44 characters).
// `path` is the path as sent (escapes included), `query` the encoded query
// without "?" ("" for none).
std::string sign_request(std::string_view method, std::string_view nonce, std::string_view date,
                         std::string_view path, std::string_view query, std::string_view content_type,
                         std::string_view secret_key);

// The form encoding of a query: "name=value" pairs joined by "&"; letters,
// digits and "_.-~" stay, a blank becomes "+", every other byte "%XX" with
// upper-case hexadecimal digits. "" for no parameters.
std::string encode_query(const Query& query);

// A redirect location's query read as form data: "+" is a blank,
// percent-escapes are decoded (invalid UTF-8 becomes U+FFFD), pairs with an
// empty value are dropped, and a name given several times keeps its first
// value, in order of first appearance.
Query parse_query(std::string_view text);

// "Mon, 01 Jan 2024 00:00:00 GMT": the time in UTC with English day and
// month names, whatever the process's locale.
std::string http_date(std::chrono::system_clock::time_point when);

// A fresh nonce of NONCE_LENGTH characters, each uniform over NONCE_ALPHABET,
// from the operating system's generator (OpenSSL's RAND_bytes, rejection
// sampled so no character is favoured). Throws std::runtime_error when the
// generator fails.
std::string make_nonce();

// Bytes in standard Base64 with padding.
std::string base64(std::string_view bytes);

// The raw 32-byte HMAC-SHA256 of `data` keyed with `key`.
std::string hmac_sha256(std::string_view key, std::string_view data);

}  // namespace vantorel::ingest::onshape_api
