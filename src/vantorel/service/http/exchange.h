#pragma once
// One HTTP exchange as the service's routes see it, in our own terms: the
// request's head, a reader for its body and the answer. The HTTP library
// appears only in server_httplib.cpp (the server's module), which translates
// between these and its types.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::service::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The request line and headers, known before any body byte is read.
struct RequestHead {
  std::string method;  // "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
  std::string target;  // as sent: path and query, undecoded
  Pairs query;         // decoded, in order; a name may repeat
  Pairs headers;       // in order of arrival
  std::string remote_addr;
  std::string local_addr;
  // The declared body: a Content-Length, or chunked transfer coding.
  std::optional<std::uint64_t> content_length;
  bool chunked = false;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  bool has_body() const { return chunked || (content_length && *content_length > 0); }
};

// A failure a route answers with: the status and {"detail": detail}, where
// detail is a text or, for a validation failure, the list of problems.
struct HttpError : std::runtime_error {
  HttpError(int status_code, Json detail_value, Pairs extra_headers = {});
  int status;
  Json detail;
  Pairs headers;
};

// A file sent as the body, read from an open descriptor (closed when the
// last holder lets go).
struct FileBody {
  FileBody(int fd, std::uint64_t size) : fd(fd), size(size) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd;
  std::uint64_t size;
};

struct Answer {
  int status = 200;
  std::string media_type = "application/json";
  std::string body;
  Pairs headers;
  // Streamed instead of `body` when set.
  std::shared_ptr<FileBody> file;
  // Answered before the body by an outer layer (host, origin, rate limit):
  // no cross-origin headers are added.
  bool outer = false;

  void set_header(std::string name, std::string value);
  std::optional<std::string> header(std::string_view name) const;
};

// A JSON answer (the text through util::json_dumps with non-ASCII escaped).
Answer json_answer(const Json& value, int status = 200);
// The service's error form: {"detail": detail}.
Answer detail_answer(int status, const Json& detail);

// One part of a multipart form as it starts: its field name, file name (none
// for a plain field) and media type.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
};

// The request body, read once and only when a route asks for it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Whether the body is a multipart form.
  virtual bool multipart() const = 0;
  // Every body byte in order; `sink` returning false stops the read (the
  // connection is then closed after the answer). True when the whole body
  // was read.
  virtual bool read(const std::function<bool(std::string_view)>& sink) = 0;
  // The parts of a multipart body: `start` at the beginning of each part,
  // then `data` with its bytes in order; either returning false stops the
  // read. True when the whole body was read and parsed.
  virtual bool read_form(const std::function<bool(const FormPart&)>& start,
                         const std::function<bool(std::string_view)>& data) = 0;
};

// The body of a request without one.
class NoBody final : public BodyReader {
 public:
  bool multipart() const override { return false; }
  bool read(const std::function<bool(std::string_view)>&) override { return true; }
  bool read_form(const std::function<bool(const FormPart&)>&, const std::function<bool(std::string_view)>&) override {
    return true;
  }
};

// ASCII case-insensitive equality, for header names and schemes.
bool iequals(std::string_view a, std::string_view b);

}  // namespace vantorel::service::http
