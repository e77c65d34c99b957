/*
 * Performs one blocking HTTP or HTTPS request through libcurl and turns its outcome into a
 * response or a typed exception. http_request checks the time-outs, builds the header list,
 * configures a fresh handle and runs it, while the callbacks fill a Transfer on its stack. The
 * flags they set there tell throw_failure afterwards why a transfer ended. Calls into libcurl go
 * through the function table of curl_lib(), which opens the library on first use. split_url and
 * is_loopback_host take addresses apart, and error messages use the former to name a server.
 */
#include "vantorel/util/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "vantorel/util/pyformat.h"

namespace vantorel::util {
namespace {

using Clock = std::chrono::steady_clock;

// Fallback for a status line without a phrase. The size must equal the number of rows: one too
// small does not compile, one too large leaves a {0, nullptr} row, from which a lookup of status 0
// would build a string out of a null pointer.
constexpr std::array<std::pair<int, const char*>, 62> kReasonPhrases = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a Teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

// libcurl, opened on the first request rather than linked: most of the
// system's processes (every conversion, its workers) never speak HTTP, and
// loading libcurl with the libraries it pulls in cost each of them several
// milliseconds of its start.
struct CurlLib {
  // decltype does not evaluate its operand, so naming the functions here takes their signatures
  // from curl's header without a link-time reference to the library.
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
  decltype(&::curl_version_info) version_info;
};

// A missing symbol throws while the table is being filled, so no caller gets a table with a null
// entry.
template <typename Fn>
void bind_symbol(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (fn == nullptr) throw HttpError(std::string("libcurl has no ") + name);
}

CurlLib open_curl() {
  // RTLD_NOW resolves the library's own symbols here, so an incomplete installation fails at this
  // line and not in the middle of a request.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw HttpError(std::string("cannot open libcurl: ") + ::dlerror());
  CurlLib lib{};
  bind_symbol(handle, "curl_global_init", lib.global_init);
  bind_symbol(handle, "curl_easy_init", lib.easy_init);
  bind_symbol(handle, "curl_easy_setopt", lib.easy_setopt);
  bind_symbol(handle, "curl_easy_perform", lib.easy_perform);
  bind_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo);
  bind_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup);
  bind_symbol(handle, "curl_easy_strerror", lib.easy_strerror);
  bind_symbol(handle, "curl_slist_append", lib.slist_append);
  bind_symbol(handle, "curl_slist_free_all", lib.slist_free_all);
  bind_symbol(handle, "curl_url", lib.url);
  bind_symbol(handle, "curl_url_cleanup", lib.url_cleanup);
  bind_symbol(handle, "curl_url_set", lib.url_set);
  bind_symbol(handle, "curl_url_get", lib.url_get);
  bind_symbol(handle, "curl_free", lib.free);
  bind_symbol(handle, "curl_version_info", lib.version_info);
  // Once, before any other call, as libcurl asks; the library stays open.
  lib.global_init(CURL_GLOBAL_DEFAULT);
  return lib;
}

// Throws HttpError when libcurl cannot be opened (each call tries again).
const CurlLib& curl_lib() {
  // The language runs this initialiser in one thread at a time, so concurrent first requests open
  // the library once. An exception leaves the static uninitialised, which is why the next call
  // starts over.
  static const CurlLib lib = open_curl();
  return lib;
}


// Returns a view into the caller's text. Only the back drops CR and LF, since a header line
// arrives with its line ending attached.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Folds A to Z only, independent of the locale; other bytes must be equal as they stand.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The explicit length 3 keeps the NUL in the set; taken as a plain C string the literal would end
// before it.
bool has_line_break(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// A method is an HTTP token: letters, digits and the few marks RFC 9110 allows.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// What the callbacks see of one transfer.
struct Transfer {
  HttpResponse response;
  // Stays true once a status line came, even if the response is reset later; it separates an
  // unreachable server from a connection that broke.
  bool status_seen = false;
  // This flag and the next are set just before a callback aborts the transfer, because libcurl's
  // result code then only says that a callback ended it.
  bool too_large = false;
  bool timed_out = false;
  std::size_t cap = 0;
  Clock::duration idle_limit{};
  Clock::time_point started = Clock::now();
  // Starts at the creation time, so the wait before the first byte counts as idle too. It must
  // follow `started`, which initialises it.
  Clock::time_point last_moved = started;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

// Each status line starts a new header block: an interim 1xx answer's
// headers are dropped when the final one begins.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // The data is not NUL-terminated, so the length has to travel with it. Returning any other
  // number than this makes libcurl abort.
  const std::size_t length = size * count;
  t.last_moved = Clock::now();
  const std::string_view line = trim_ows(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    t.response = HttpResponse{};
    t.status_seen = true;
    // "HTTP/1.1 403 Forbidden": the phrase is everything after the code.
    const std::size_t code_at = line.find(' ');
    if (code_at != std::string_view::npos) {
      // For "HTTP/1.1 403 Forbidden" rest is "403 Forbidden": three characters give the status,
      // and the phrase starts at index 4. For a bare "403" the reason stays empty and http_request
      // fills it from the table.
      const std::string_view rest = line.substr(code_at + 1);
      std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), t.response.status);
      if (rest.size() > 4) t.response.reason = std::string(trim_ows(rest.substr(4)));
    }
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_moved = Clock::now();
  // Checked before appending, so the body never grows past the cap. With a cap of 10 and 8 bytes
  // held, a chunk of 2 is taken and a chunk of 3 ends the transfer.
  if (t.response.body.size() + length > t.cap) {
    t.too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t.response.body.append(data, length);
  return length;
}

// The time-out is a socket time-out: it ends the transfer only after that
// long without a byte moving, however long the whole answer takes.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  // Both directions count, so a slow upload is not taken for a silent server.
  if (down != t.last_down || up != t.last_up) {
    t.last_down = down;
    t.last_up = up;
    t.last_moved = now;
    return 0;
  }
  if (now - t.last_moved > t.idle_limit) {
    t.timed_out = true;
    // A non-zero result makes libcurl abort. The limit is only noticed when libcurl calls back, so
    // the transfer can end somewhat later than the limit itself.
    return 1;
  }
  return 0;
}

// One deleter for three handle types. CURL may be a plain void in curl's header, in which case the
// first overload accepts any pointer and the exact matches of the other two are what route lists
// and URL handles to their own clean-up.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_lib().easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_lib().slist_free_all(list); }
  void operator()(CURLU* url) const { curl_lib().url_cleanup(url); }
};

// "scheme://host:port" of the address, for messages: never the user part,
// the path or the query, which may hold credentials.
std::string origin_of(const std::string& url) {
  const auto parts = split_url(url);
  if (!parts) return "the server";
  const bool v6 = parts->host.find(':') != std::string::npos;
  return parts->scheme + "://" + (v6 ? "[" + parts->host + "]" : parts->host) + ":" + std::to_string(parts->port);
}

// Builds the list libcurl sends. libcurl keeps the pointer without copying, so the result must
// live until the transfer is over. On a bad header or lack of memory the part built so far is
// freed before the throw.
std::unique_ptr<curl_slist, CurlDeleter> header_list(const HttpRequest& request) {
  curl_slist* list = nullptr;
  bool has_content_type = false;
  const auto add = [&](const std::string& line) {
    // On failure the append returns null and leaves the old list intact, so `list` may only be
    // replaced after the check; otherwise the old entries could no longer be freed.
    curl_slist* grown = curl_lib().slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_lib().slist_free_all(list);
      throw std::bad_alloc();
    }
    list = grown;
  };
  for (const HttpHeader& h : request.headers) {
    // The line goes out as written: a line break would start a second header, and a colon in the
    // name would move the point where name and value part. The message quotes up to 40 characters
    // of the name and never the value.
    if (h.name.empty() || h.name.find(':') != std::string::npos || has_line_break(h.name) || has_line_break(h.value)) {
      curl_lib().slist_free_all(list);
      throw std::invalid_argument("HTTP header '" + std::string(trim_ows(h.name.substr(0, 40))) +
                                  "' holds a line break, a NUL byte or a bad name");
    }
    has_content_type = has_content_type || ascii_iequal(h.name, "Content-Type");
    // "Name;" is how libcurl sends a header whose value is empty.
    add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // No "Expect: 100-continue" round trip, and no form content type the
  // caller did not ask for.
  add("Expect:");
  // With nothing after the colon libcurl leaves out the header it would add itself, unlike the
  // "Name;" form above, which sends it empty.
  if (request.body && !has_content_type) add("Content-Type:");
  return std::unique_ptr<curl_slist, CurlDeleter>(list);
}

void set_method_and_body(CURL* curl, const HttpRequest& request) {
  const CurlLib& lib = curl_lib();
  // The method is copied as it stands into the request line, where a blank or a line break would
  // alter the request. Case matters below: "get" is sent as a custom method.
  if (!is_token(request.method)) throw std::invalid_argument("'" + request.method + "' is not an HTTP method");
  if (request.body) {
    // The explicit size lets the body hold NUL bytes. libcurl does not copy the data, so the
    // request must stay unchanged until the transfer ends.
    lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    // POSTFIELDS already makes the request a POST; this changes only the verb, for a PUT with a
    // body for example.
    if (request.method != "POST") lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Sent as a mere custom verb, HEAD would leave libcurl waiting for a body that the server
    // never sends.
    lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // Also taken by a POST without a body.
    lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Failures that are about this side (the address, the CA file, memory), not
// about reaching the server.
bool is_local_failure(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_UNKNOWN_OPTION:
      return true;
    default:
      return false;
  }
}

// Sorts a failed transfer into an exception, most specific cause first. The flags of the callbacks
// have to be looked at before the general codes: an idle time-out or an oversized body would
// otherwise be reported as an unreachable server or a broken connection.
[[noreturn]] void throw_failure(CURL* curl, CURLcode code, const Transfer& t, const HttpRequest& request,
                                const char* detail) {
  const std::string origin = origin_of(request.url);
  // libcurl does not fill the error buffer for every failure; an empty one falls back to the
  // general text of the code.
  const std::string why = detail[0] != '\0' ? detail : curl_lib().easy_strerror(code);
  if (t.timed_out || code == CURLE_OPERATION_TIMEDOUT) {
    // The limit that ran out: the idle one, else libcurl's own connect or
    // whole-transfer timer (the whole transfer's once that much time passed).
    // libcurl says which phase it was in, not which timer ran out: before the
    // connection the smaller of the connect and whole-transfer limits did,
    // after it the whole-transfer one (elapsed time is no guide on a loaded
    // machine, where the two clocks are read at different moments).
    double limit = request.timeout_s;
    if (!t.timed_out) {
      curl_off_t connected_us = 0;
      curl_lib().easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_us);
      const double connect_limit = request.connect_timeout_s.value_or(request.timeout_s);
      // A connect time of 0 means no connection was made. With a connect limit of 5 and a total of
      // 3 the message names 3; with a total of 30 it names 5.
      if (connected_us == 0 && !(request.total_timeout_s && *request.total_timeout_s < connect_limit)) {
        limit = connect_limit;
      } else if (request.total_timeout_s) {
        limit = *request.total_timeout_s;
      }
    }
    throw HttpTimeoutError("timed out after " + format_general(limit) + " s waiting for " + origin);
  }
  // The code covers a length the server announced over the limit, the flag a body that grew past
  // it unannounced.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    throw HttpError("the answer from " + origin + " is larger than " + std::to_string(request.max_body_bytes) +
                    " bytes");
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
    throw HttpError("cannot use the address (only http:// and https:// addresses are accepted): " + why);
  }
  // Must come before the next test: a bad CA file also fails without a status line and would read
  // as an unreachable server.
  if (is_local_failure(code)) throw HttpError("request to " + origin + " failed: " + why);
  if (!t.status_seen) throw HttpUnreachableError("cannot reach " + origin + ": " + why);
  throw HttpError("the connection to " + origin + " broke while the answer was read: " + why);
}

// Sets up the handle but sends nothing. libcurl copies string options such as the address, yet
// only keeps pointers to the header list, the Transfer, the error buffer and the body, so all four
// must outlive the transfer.
void configure(CURL* curl, const HttpRequest& request, Transfer& t, curl_slist* headers, char* error_buffer) {
  // easy_setopt is variadic and converts nothing: each value must already have the type its option
  // reads, hence the L suffixes and the casts to long and curl_off_t.
  const CurlLib& lib = curl_lib();
  lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are not followed: a 301 reaches the caller as an HttpStatusError whose response
  // holds the Location header.
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host; the option above checks only its chain of
  // trust.
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  lib.easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // ca_pem wins when both are given; with neither, libcurl's default certificates apply.
  if (request.ca_pem) {
    // Copied by libcurl, so the blob may point into the request.
    curl_blob blob{const_cast<char*>(request.ca_pem->data()), request.ca_pem->size(), CURL_BLOB_COPY};
    lib.easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  } else if (request.ca_file) {
    lib.easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
  }
  // Otherwise libcurl resolves dot segments before sending, and "/a/../b" goes out as "/b".
  if (request.path_as_is) lib.easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Keeps libcurl from using signals for its time-outs, which does not go together with several
  // threads.
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // At least 1 ms, because libcurl reads 0 as "use the default": 0.0002 s would otherwise be cut
  // to 0 and lift the limit.
  const auto milliseconds = [](double seconds) { return static_cast<long>(std::max(1.0, seconds * 1000.0)); };
  lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.connect_timeout_s.value_or(request.timeout_s)));
  if (request.total_timeout_s) lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(*request.total_timeout_s));
  lib.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line on_progress never runs and the idle limit
  // has no effect.
  lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  set_method_and_body(curl, request);
}

}  // namespace

// Names match in any letter case; of repeated headers the first one received is returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (ascii_iequal(h.name, name)) return h.value;
  }
  return std::nullopt;
}

HttpStatusError::HttpStatusError(const std::string& what, HttpResponse answer)
    : HttpError(what), response(std::move(answer)) {}

// Throws HttpError when libcurl cannot be opened, so false means a library built without TLS.
bool https_supported() {
  const curl_version_info_data* info = curl_lib().version_info(CURLVERSION_NOW);
  return info && (info->features & CURL_VERSION_SSL) != 0;
}

// A linear search; a code outside the table gives an empty string, which http_request then leaves
// out of its message.
std::string http_reason_phrase(int status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  return "";
}

HttpResponse http_request(const HttpRequest& request) {
  const auto positive = [](std::optional<double> seconds) { return !seconds || *seconds > 0.0; };
  // Written as !(x > 0) so that NaN is refused along with zero and negative values.
  if (!(request.timeout_s > 0.0) || !positive(request.connect_timeout_s) || !positive(request.total_timeout_s)) {
    throw std::invalid_argument("an HTTP time-out must be a positive number of seconds");
  }
  // Declared before the handle, so it is destroyed after it and the handle never outlives the list
  // it points to.
  auto headers = header_list(request);
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_lib().easy_init());
  if (!curl) throw HttpError("cannot start an HTTP request");
  Transfer t;
  t.cap = request.max_body_bytes;
  t.idle_limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(request.timeout_s));
  // Zero-filled, so a failure for which libcurl writes no text shows as an empty string in
  // throw_failure.
  std::array<char, CURL_ERROR_SIZE + 1> error_buffer{};
  configure(curl.get(), request, t, headers.get(), error_buffer.data());

  const CURLcode code = curl_lib().easy_perform(curl.get());
  // An error status is the answer that matters, even when its body then
  // broke off or ran over the cap.
  const bool failed_status = t.status_seen && (t.response.status < 200 || t.response.status > 299);
  // A 500 whose body runs over the cap thus ends as an HttpStatusError with the part that arrived,
  // while a 200 cut short in the same way throws the size error.
  if (code != CURLE_OK && !failed_status) throw_failure(curl.get(), code, t, request, error_buffer.data());
  if (t.response.reason.empty()) t.response.reason = http_reason_phrase(t.response.status);
  if (t.response.status < 200 || t.response.status > 299) {
    // Built before the response is moved into the exception, since it reads the status and the
    // reason.
    const std::string what = "HTTP " + std::to_string(t.response.status) +
                             (t.response.reason.empty() ? "" : " " + t.response.reason) + " from " +
                             origin_of(request.url);
    throw HttpStatusError(what, std::move(t.response));
  }
  // The move is spelled out because a member of a local is not moved implicitly on return.
  return std::move(t.response);
}

// Gives nullopt for anything but an absolute http or https address with a host. An address without
// a scheme, such as "example.com/x", fails too, as no flag lets libcurl guess one.
std::optional<UrlParts> split_url(std::string_view url) {
  const std::unique_ptr<CURLU, CurlDeleter> handle(curl_lib().url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // libcurl reads up to the first NUL, so the parts would describe a shorter address than the one
  // given.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_lib().url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    // The string belongs to libcurl, so it is copied and then released with libcurl's own free. A
    // part that is absent is an error code here and becomes nullopt.
    if (curl_lib().url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_lib().free(value);
    return out;
  };
  UrlParts parts;
  const auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || host->empty()) return std::nullopt;
  parts.scheme = *scheme;
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  std::transform(host->begin(), host->end(), host->begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  parts.host = *host;
  if (std::from_chars(port->data(), port->data() + port->size(), parts.port).ec != std::errc()) return std::nullopt;
  parts.has_user = part(CURLUPART_USER, 0).has_value() || part(CURLUPART_PASSWORD, 0).has_value();
  parts.path = part(CURLUPART_PATH, 0).value_or("/");
  parts.query = part(CURLUPART_QUERY, 0).value_or("");
  return parts;
}

// Decides from the text alone, without a name lookup, so any name other than "localhost" is
// refused even if it resolves to this machine.
bool is_loopback_host(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  // Only the names that cannot leave the machine: a name below ".localhost"
  // is whatever a resolver makes of it.
  if (name == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace vantorel::util
