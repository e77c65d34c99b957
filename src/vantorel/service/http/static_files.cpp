/*
 * Answers requests for front-end files from a folder on disk, and supplies helpers for dates,
 * media types and download names. static_answer splits the request path, joins it below the folder
 * through safe_join, settles folders by redirect or index page, then opens the target with
 * open_regular. The opened file goes to file_answer, which compares its tag with the browser's and
 * sends either a 304 or the body. Each failure on the way ends in not_found. Size and modification
 * time come from the opened descriptor, so tag, date and body describe the same file.
 */
#include "vantorel/service/http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

#include "vantorel/security/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::http {
namespace fs = std::filesystem;
namespace {

// The tag is the modification time in nanoseconds and the size, both in hex and inside the quotes:
// 255 ns and 16 bytes give "ff-10". A rewrite that keeps both values keeps the tag.
std::string entity_tag(const OpenedFile& file) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(file.mtime_ns),
                static_cast<unsigned long long>(file.body->size));
  return text;
}

// Whether an If-None-Match value ("*", or tags separated by commas, weak or
// strong) names `tag`.
bool tag_matches(std::string_view if_none_match, std::string_view tag) {
  if (util::py_strip(if_none_match) == "*") return true;
  std::size_t start = 0;
  while (start <= if_none_match.size()) {
    // A missing comma becomes the text's length, so the last piece is compared too; start then
    // passes the length and ends the loop.
    const std::size_t comma = std::min(if_none_match.find(',', start), if_none_match.size());
    std::string_view one = util::py_strip(if_none_match.substr(start, comma - start));
    // Dropping the weak mark makes W/"ff-10" equal to "ff-10", the weak comparison that
    // If-None-Match calls for.
    if (one.starts_with("W/")) one.remove_prefix(2);
    if (one == tag) return true;
    start = comma + 1;
  }
  return false;
}

// The page is opened by open_regular, so a 404.html that is a link is passed over for the JSON
// answer. It carries no entity tag and is sent whole each time.
Answer not_found(const fs::path& dir) {
  if (std::optional<OpenedFile> page = open_regular(dir / "404.html")) {
    Answer answer;
    answer.status = 404;
    answer.media_type = media_type_for("404.html");
    answer.file = page->body;
    answer.set_header("Cache-Control", NO_CACHE);
    return answer;
  }
  return detail_answer(404, "Not Found");
}

Answer file_answer(const OpenedFile& file, const fs::path& name, const RequestHead& head) {
  Answer answer;
  const std::string tag = entity_tag(file);
  // These three headers are set before the condition is tested, so a 304 carries the same ones as
  // a 200.
  answer.set_header("ETag", tag);
  answer.set_header("Last-Modified", http_date(static_cast<std::time_t>(file.mtime_ns / 1000000000)));
  answer.set_header("Cache-Control", NO_CACHE);
  if (const auto condition = head.header("If-None-Match"); condition && tag_matches(*condition, tag)) {
    answer.status = 304;
    answer.media_type.clear();
    return answer;
  }
  answer.media_type = media_type_for(name);
  answer.file = file.body;
  return answer;
}

}  // namespace

std::optional<OpenedFile> open_regular(const fs::path& path) {
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging the thread; the flag is
  // cleared once the file proves regular. O_NOFOLLOW guards the last step only, so links in
  // earlier steps are left to safe_join.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Checking the descriptor rather than the path leaves no gap in which the file could be swapped.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, 0);
  OpenedFile opened;
  opened.body = std::make_shared<FileBody>(fd, static_cast<std::uint64_t>(info.st_size));
  opened.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return opened;
}

Answer static_answer(const fs::path& dir, const RequestHead& head) {
  std::vector<std::optional<std::string>> parts;
  for (std::string_view rest = head.path; !rest.empty();) {
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    // Empty steps are dropped, so "/a//b/" yields "a" and "b", and "/" yields no parts.
    if (slash > 0) parts.emplace_back(std::string(rest.substr(0, slash)));
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  fs::path target;
  try {
    target = security::safe_join(dir, parts);
  } catch (const std::exception&) {
    return not_found(dir);  // outside the folder, a link loop, an unreadable step
  }
  std::error_code error;
  if (fs::is_directory(target, error)) {
    // Without the final "/" a browser would resolve the index page's relative links against the
    // parent folder. A folder with no index gets the 404 at once, not after a redirect.
    if (!head.path.ends_with('/')) {
      if (!fs::is_regular_file(target / "index.html", error)) return not_found(dir);
      Answer redirect;
      redirect.status = 307;
      // The query is taken from the raw target, so "/docs?x=1" leads to "/docs/?x=1".
      const std::size_t query = head.target.find('?');
      redirect.set_header("Location", head.path + "/" + (query == std::string::npos ? "" : head.target.substr(query)));
      return redirect;
    }
    target /= "index.html";
  }
  const std::optional<OpenedFile> file = open_regular(target);
  if (!file) return not_found(dir);
  return file_answer(*file, target, head);
}

std::string http_date(std::time_t when) {
  // Fixed English names, since strftime's would follow the locale. Time 0 gives "Thu, 01 Jan 1970
  // 00:00:00 GMT".
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[static_cast<std::size_t>(utc.tm_wday)],
                utc.tm_mday, kMonths[static_cast<std::size_t>(utc.tm_mon)], utc.tm_year + 1900, utc.tm_hour,
                utc.tm_min, utc.tm_sec);
  return text;
}

std::string media_type_for(const fs::path& name) {
  static const std::vector<std::pair<std::string, std::string>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},
  };
  // Only the last suffix counts, in any case: "app.min.JS" is looked up as ".js".
  const std::string suffix = util::ascii_lower(name.extension().string());
  for (const auto& [known, type] : kTypes) {
    if (suffix == known) return type;
  }
  return "application/octet-stream";
}

std::string attachment_header(const std::string& filename) {
  // Quotes and backslashes would need escaping inside the quoted form, and control characters such
  // as a line break must not reach a header; one of these sends the whole name to the encoded
  // form.
  const bool plain = std::all_of(filename.begin(), filename.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
  });
  if (plain) return "attachment; filename=\"" + filename + "\"";
  std::string encoded;
  for (const char c : filename) {
    // Encoding goes byte by byte, so "é" in UTF-8 becomes "%C3%A9". The unsigned cast matters: a
    // negative char is undefined for isalnum and would print as more than two hex digits.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      encoded += hex;
    }
  }
  return "attachment; filename*=utf-8''" + encoded;
}

}  // namespace vantorel::service::http
