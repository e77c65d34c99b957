/*
 * Turns environment settings into a client that signs, sends and follows requests against one
 * fixed https base. A call passes through three nested steps: request() checks the path and loops
 * over 307 hops, send_with_retries() loops over busy answers within one hop, and signed_headers()
 * runs once per try, so a late try carries a current date. The constructor settles credentials,
 * base URL and clocks, and the const methods then work from that state without changing it. A
 * final answer outside 200 to 206 becomes an exception whose text api_error_message() builds, with
 * the credentials replaced before the body is shortened.
 */
#include "vantorel/ingest/onshape_api/onshape.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <thread>

#include "vantorel/util/env.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ingest::onshape_api {
namespace {

using Clock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b) { return util::ascii_lower(a) == util::ascii_lower(b); }

std::string credentials_message() {
  return "No Onshape API credentials found. Set ONSHAPE_API plus either ONSHAPE_ACCESS_KEY + ONSHAPE_SECRET_KEY "
         "(from " +
         std::string(API_KEYS_PAGE) + ") or ONSHAPE_SECRET_BEARER.";
}

// "scheme://host:port" for messages: never a user part, path or query.
std::string origin_text(const util::UrlParts& parts) {
  // An IPv6 host holds colons itself, so it gets its brackets back before the port is added: host
  // "::1" and port 443 give "[::1]:443".
  const bool v6 = parts.host.find(':') != std::string::npos;
  return parts.scheme + "://" + (v6 ? "[" + parts.host + "]" : parts.host) + ":" + std::to_string(parts.port);
}

// The base URL as requests use it: https://host[:port], one trailing "/"
// dropped so paths do not double it.
std::string checked_base_url(std::string url) {
  if (url.ends_with('/')) url.pop_back();
  const std::optional<util::UrlParts> parts = util::split_url(url);
  // This message quotes nothing of the value: without parsed parts there is no origin to show, and
  // the raw text could hold a user part.
  if (!parts || url.find('#') != std::string::npos) {
    throw OnshapeError("refusing Onshape API base URL: it is not an https://host[:port] address");
  }
  if (parts->scheme != "https") {
    throw OnshapeError("refusing Onshape API base URL " + origin_text(*parts) + ": only https:// is accepted");
  }
  if (parts->has_user || parts->path != "/" || !parts->query.empty() || url.ends_with('?')) {
    throw OnshapeError("refusing Onshape API base URL " + origin_text(*parts) +
                       ": it must be https://host[:port] without a user part, path or query");
  }
  return url;
}

// A path that can go into an address as it stands and be signed as sent.
void check_path(const std::string& path) {
  // A "?" or "#" would move the point where the path ends, so the signed path and the one the
  // server reads would differ. A blank or control character would break the HTTP request line.
  // Percent escapes pass untouched.
  const bool bad = path.empty() || path.front() != '/' || std::any_of(path.begin(), path.end(), [](char c) {
                     const auto u = static_cast<unsigned char>(c);
                     return u <= 0x20 || u == 0x7f || c == '?' || c == '#';
                   });
  if (bad) throw OnshapeError("refusing an Onshape request path that is not a plain absolute path");
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Text up to `count` code points of valid UTF-8.
std::string first_code_points(const std::string& text, std::size_t count) {
  std::size_t at = 0;
  // Each round steps over one lead byte and then its continuation bytes (10xxxxxx), so a cut falls
  // between characters: for "é", bytes C3 A9, one round moves two bytes. Text shorter than the
  // limit comes back whole.
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// from_chars alone would accept a minus sign and would stop quietly at the first non-digit, so
// "-3" and "1 " are turned down by the digit check. Callers must ignore `out` when this returns
// false.
bool parse_int(std::string_view text, int& out) {
  return !text.empty() && std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as a time; nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The format has fixed columns: day at 5, month at 8, year at 12, hour at 17, minute at 20,
  // second at 23, " GMT" at 25. The length test comes first, so the fixed indexes and substr calls
  // below stay in range.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  std::tm when{};
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  if (month == kMonths.end() || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
      text[22] != ':') {
    return std::nullopt;
  }
  int year = 0;
  if (!parse_int(text.substr(5, 2), when.tm_mday) || !parse_int(text.substr(12, 4), year) ||
      !parse_int(text.substr(17, 2), when.tm_hour) || !parse_int(text.substr(20, 2), when.tm_min) ||
      !parse_int(text.substr(23, 2), when.tm_sec)) {
    return std::nullopt;
  }
  // tm counts months from 0 and years from 1900, so Nov 1994 is stored as 10 and 94.
  when.tm_mon = static_cast<int>(month - kMonths.begin());
  when.tm_year = year - 1900;
  // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&when));
}

}  // namespace

bool is_success_status(int status) { return status >= 200 && status <= 206; }

std::string api_error_message(int status, std::string_view path, std::string_view body,
                              const std::vector<std::string>& secrets) {
  // Invalid bytes are replaced first because first_code_points() relies on valid UTF-8 to find
  // character borders.
  std::string text = util::to_valid_utf8(body);
  for (const std::string& secret : secrets) {
    // An empty text matches at every position, so without this skip the loop below would insert
    // stars without end. Unused credentials arrive here as empty strings.
    if (secret.empty()) continue;
    // The search resumes behind the inserted stars. Starting again at the same place would loop
    // forever on a secret such as "*", which the replacement itself contains.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + REDACTED.size())) {
      text.replace(at, secret.size(), REDACTED);
    }
  }
  // The cut comes after the replacement: a secret lying across the 300 character limit would
  // otherwise lose its tail, no longer match, and leave its first part in the message.
  return "Onshape API error " + std::to_string(status) + " for " + std::string(path) +
         (status == 403 ? std::string(FORBIDDEN_HINT) : std::string()) + ": " +
         first_code_points(text, ERROR_EXCERPT_CHARS);
}

std::optional<double> retry_after_seconds(std::string_view value, std::chrono::system_clock::time_point now) {
  const std::string_view text = util::py_strip(value);
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    double seconds = 0.0;
    // Summing in a double means a very long digit string grows towards infinity instead of
    // overflowing an integer, and the retry window then rejects the wait. "12" gives 1, then 1 *
    // 10 + 2 = 12.
    for (const char c : text) seconds = seconds * 10.0 + (c - '0');
    return seconds;
  }
  const auto when = parse_http_date(text);
  if (!when) return std::nullopt;
  // A date already past asks for no wait, so the difference is held at 0 and the sleep function
  // gets no negative number.
  return std::max(0.0, std::chrono::duration<double>(*when - now).count());
}

Onshape::Onshape(const std::string& stack, bool logging, TransportSettings settings)
    : logging_(logging), settings_(std::move(settings)) {
  // ONSHAPE_API set to an empty string counts as unset, so `stack` is used. If that is empty too,
  // both credential branches fail and the credentials error is thrown before the URL is examined.
  const std::optional<std::string> env_api = util::get_env("ONSHAPE_API");
  const std::string url = env_api && !env_api->empty() ? *env_api : stack;
  const std::string bearer = util::get_env_or("ONSHAPE_SECRET_BEARER", "");
  const std::string access = util::get_env_or("ONSHAPE_ACCESS_KEY", "");
  const std::string secret = util::get_env_or("ONSHAPE_SECRET_KEY", "");
  // A bearer token wins over a key pair.
  if (!url.empty() && !bearer.empty()) {
    bearer_ = bearer;
  } else if (!url.empty() && !access.empty() && !secret.empty()) {
    access_key_ = access;
    secret_key_ = secret;
  } else {
    throw OnshapeCredentialsError(credentials_message());
  }
  base_url_ = checked_base_url(url);
  // Only empty functions are filled in, so a caller can replace one clock and keep the others.
  // After the constructor the rest of the class calls all three without testing them.
  if (!settings_.sleep) {
    settings_.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  }
  if (!settings_.monotonic_seconds) {
    settings_.monotonic_seconds = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
  }
  if (!settings_.wall_clock) settings_.wall_clock = [] { return std::chrono::system_clock::now(); };
}

std::string Onshape::credential_identity() const {
  return bearer_mode() ? "bearer-sha256:" + util::sha256_hex(bearer_) : "key:" + access_key_;
}

Headers Onshape::signed_headers(std::string_view method, const std::string& path, const std::string& encoded_query,
                                const Headers& extra) const {
  const std::string date = http_date(settings_.wall_clock());
  std::string content_type(JSON_TYPE);
  // The content type is settled before signing because it is part of the signature. With several
  // entries of that name the last one wins, which matches the merge at the end of this method.
  for (const auto& [name, value] : extra) {
    if (same_name(name, "Content-Type")) content_type = value;
  }
  Headers headers = {{"Content-Type", std::string(JSON_TYPE)},
                     {"Date", date},
                     {"User-Agent", std::string(USER_AGENT)},
                     {"Accept", std::string(JSON_TYPE)}};
  if (bearer_mode()) {
    headers.emplace_back("Authorization", "Bearer " + bearer_);
  } else {
    // The signature covers what goes out: this date, this content type, the
    // path and query exactly as sent.
    const std::string nonce = make_nonce();
    const std::string signature = sign_request(method, nonce, date, path, encoded_query, content_type, secret_key_);
    headers.emplace_back("On-Nonce", nonce);
    headers.emplace_back("Authorization", "On " + access_key_ + ":HmacSHA256:" + signature);
  }
  for (const auto& [name, value] : extra) {
    const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
    if (same != headers.end()) {
      same->second = value;
    } else {
      headers.emplace_back(name, value);
    }
  }
  return headers;
}

util::HttpResponse Onshape::send_with_retries(std::string_view method, const std::string& path, const Query& query,
                                              const Headers& extra) const {
  // The query is encoded once, and the same string goes into the signature and the URL on each
  // try, so the two cannot drift apart.
  const std::string encoded = encode_query(query);
  const double started = settings_.monotonic_seconds();
  for (int attempt = 0;; ++attempt) {
    // Every try is signed afresh: a new date and nonce.
    util::HttpRequest request;
    request.method = upper_ascii(method);
    // The "?" is sent even when the query is empty, so "/api/x" goes out as "/api/x?".
    request.url = base_url_ + path + "?" + encoded;
    for (auto& [name, value] : signed_headers(method, path, encoded, extra)) request.headers.push_back({name, value});
    request.body = "{}";
    request.timeout_s = settings_.request_timeout_s;
    request.connect_timeout_s = settings_.connect_timeout_s;
    request.total_timeout_s = settings_.request_timeout_s;
    request.ca_pem = settings_.trust_pem;
    // Path normalisation in the HTTP layer would fold "." and ".." segments after the signature
    // was computed over them.
    request.path_as_is = true;
    util::HttpResponse answer;
    try {
      answer = util::http_request(request);
    } catch (util::HttpStatusError& refused) {
      answer = std::move(refused.response);
    }
    // `attempt` starts at 0, so max_retries = 3 allows four tries. The last busy answer is
    // returned, not thrown; request() makes the error from it.
    if ((answer.status != 429 && answer.status != 503) || attempt >= settings_.max_retries) return answer;
    const auto asked = answer.header("Retry-After");
    const std::optional<double> wait_asked = asked ? retry_after_seconds(*asked, settings_.wall_clock()) : std::nullopt;
    const double wait = wait_asked.value_or(std::ldexp(1.0, attempt));  // 1, 2, 4 s without a Retry-After
    // The wait is judged before it is taken: 20 s spent plus 11 s asked is 31, over a 30 s window,
    // so the answer is returned without sleeping. Exactly 30 still retries.
    if (settings_.monotonic_seconds() - started + wait > settings_.retry_window_s) return answer;
    settings_.sleep(wait);
  }
}

util::HttpResponse Onshape::request(std::string_view method, const std::string& path, const Query& query,
                                    const Headers& headers) const {
  check_path(path);
  std::string current_path = path;
  Query current_query = query;
  // `hops` counts redirects already followed. Every hop calls send_with_retries() anew and so gets
  // its own retry count and time window.
  for (int hops = 0;; ++hops) {
    util::HttpResponse answer = send_with_retries(method, current_path, current_query, headers);
    if (answer.status == 307) {
      // The follow-up takes the location's path as it stands and its query
      // read as form data; the base stays, as only the base's own host is
      // followed.
      const std::optional<util::UrlParts> target = util::split_url(redirect_target(answer, current_path, hops));
      // Reading `target` without a test is fine here, since redirect_target() has already parsed
      // the same string and throws when that fails.
      current_path = target->path;
      current_query = parse_query(target->query);
      check_path(current_path);
      continue;
    }
    if (!is_success_status(answer.status)) {
      throw OnshapeError(api_error_message(answer.status, current_path, answer.body, {bearer_, access_key_, secret_key_}));
    }
    return answer;
  }
}

std::string Onshape::redirect_target(const util::HttpResponse& answer, const std::string& path, int hops) const {
  const std::string lead = "refusing redirect from " + path;
  // With a limit of 5, hops 0 to 4 are followed and the sixth 307 in a row is refused.
  if (hops >= settings_.max_redirects) {
    throw OnshapeError(lead + ": more than " + std::to_string(settings_.max_redirects) + " redirects");
  }
  const std::optional<std::string> location = answer.header("Location");
  if (!location || location->empty()) throw OnshapeError(lead + ": the answer names no Location");
  const std::optional<util::UrlParts> target = util::split_url(*location);
  if (!target) throw OnshapeError(lead + ": the Location is not an absolute http(s) address");
  if (target->has_user) throw OnshapeError(lead + " to " + origin_text(*target) + ": the Location carries a user part");
  const std::optional<util::UrlParts> base = util::split_url(base_url_);
  // Scheme, host and port must all match, because the next request carries the credentials. The
  // message shows the target's origin alone, leaving out its path and query.
  if (target->scheme != base->scheme || target->host != base->host || target->port != base->port) {
    throw OnshapeError(lead + " to " + origin_text(*target) + ": not the API base URL's scheme, host and port");
  }
  return *location;
}

}  // namespace vantorel::ingest::onshape_api
