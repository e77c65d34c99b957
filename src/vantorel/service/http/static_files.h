#pragma once
// The browser front end, served from a folder at "/" behind every API
// route: a folder's index page (a folder named without its final "/" is
// redirected to it), each file with an entity tag and its modification time,
// 304 Not Modified when the browser's If-None-Match still matches, and
// "Cache-Control: no-cache, must-revalidate" on every file answer (200 and
// 304 alike), so a changed front end shows on a normal reload while an
// unchanged file costs one small answer. A path that leaves the folder (by
// ".." or a link) is treated as missing; a missing file gets the folder's
// 404.html when it has one, else {"detail": "Not Found"}.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vantorel/service/http/exchange.h"

namespace vantorel::service::http {

inline constexpr const char* NO_CACHE = "no-cache, must-revalidate";

// The answer to a GET or HEAD of `head.path` below `dir`.
Answer static_answer(const std::filesystem::path& dir, const RequestHead& head);

// A regular file opened for an answer: the last step never follows a link;
// none for anything else (missing, a link, a folder, a device, a pipe).
struct OpenedFile {
  std::shared_ptr<FileBody> body;
  std::int64_t mtime_ns = 0;
};
std::optional<OpenedFile> open_regular(const std::filesystem::path& path);

// An HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t when);

// The media type a browser expects for a front-end file, by its suffix.
std::string media_type_for(const std::filesystem::path& name);

// Content-Disposition offering `filename` for download: filename="..." for a
// plain ASCII name, filename*=utf-8''<percent-encoded> otherwise.
std::string attachment_header(const std::string& filename);

}  // namespace vantorel::service::http
