/*
 * Fetches the correction export over HTTP and stores it as the local log, either replacing or
 * extending what is there. Fetching and storing are separate calls joined only by the text, so the
 * caller passes the result of fetch_corrections() to store_corrections(). Replacing compares the
 * old and new lines first, to decide whether the old log needs a backup.
 */
#include "vantorel/flywheel/pull.h"

#include <set>
#include <system_error>

#include "vantorel/util/files.h"
#include "vantorel/util/http.h"
#include "vantorel/util/jsonl.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::flywheel {
namespace {

namespace fs = std::filesystem;

// The views point into `text`, which must outlive the set. Duplicates collapse, so a log that
// merely repeats a line is not seen as differing.
std::set<std::string_view> non_blank_lines(std::string_view text) {
  std::set<std::string_view> lines;
  for (const std::string_view line : util::py_splitlines(text)) {
    const std::string_view trimmed = util::py_strip(line);
    if (!trimmed.empty()) lines.insert(trimmed);
  }
  return lines;
}

bool ends_with_line_break(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// "<out>.<time>.bak", or "<out>.<time>-<n>.bak" when taken.
fs::path backup_path(const fs::path& out, std::int64_t unix_time) {
  const std::string stem = out.string() + "." + std::to_string(unix_time);
  fs::path candidate = stem + ".bak";
  // symlink_status() does not follow links, so a dangling link also counts as a taken name.
  for (int n = 1; fs::exists(fs::symlink_status(candidate)); ++n) {
    candidate = stem + "-" + std::to_string(n) + ".bak";
  }
  return candidate;
}

// Builds one block and writes it once. With {"local": 1} in the log and no final break, adding
// {"b": 2} writes a break, the record and another break.
void append_export(std::string_view text, const fs::path& out) {
  std::string block;
  std::error_code ec;
  if (!text.empty() && fs::is_regular_file(out, ec) && fs::file_size(out, ec) > 0) {
    const std::string old = util::read_text_file(out);
    if (!ends_with_line_break(old)) block += '\n';
  }
  block += text;
  if (!text.empty() && !ends_with_line_break(text)) block += '\n';
  // Also runs with an empty block, which is what creates a missing log.
  util::append_text(out, block);
}

}  // namespace

std::string export_url(std::string_view base, double since) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(EXPORT_ROUTE) + "?format=corrections_jsonl&since=" + util::float_repr(since);
}

std::string fetch_corrections(const std::string& url, const std::string& token, double since, double timeout_s) {
  util::HttpRequest request;
  request.url = export_url(url, since);
  request.headers = {{"Authorization", "Bearer " + token}};
  request.timeout_s = timeout_s;
  util::HttpResponse answer = util::http_request(request);
  if (!util::is_valid_utf8(answer.body)) throw ExportDecodeError("the correction export is not valid UTF-8");
  // `body` is a member, which a plain return would copy; the move avoids copying the whole export.
  return std::move(answer.body);
}

std::int64_t count_lines(std::string_view text) {
  std::int64_t count = 0;
  for (const std::string_view line : util::py_splitlines(text)) count += util::py_strip(line).empty() ? 0 : 1;
  return count;
}

StoreResult store_corrections(std::string_view text, const fs::path& out, bool append, std::int64_t unix_time) {
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  StoreResult result;
  if (append) {
    append_export(text, out);
    return result;
  }
  std::error_code ec;
  if (fs::is_regular_file(out, ec)) {
    const std::string old = util::read_text_file(out);
    const std::set<std::string_view> exported = non_blank_lines(text);
    // One line the export lacks is enough, so the loop stops after a single copy.
    for (const std::string_view line : non_blank_lines(old)) {
      if (exported.count(line) != 0) continue;
      result.backup = backup_path(out, unix_time);
      // Must come before the write below. If the copy throws, the old log is still in place.
      fs::copy_file(out, *result.backup);
      break;
    }
  }
  util::write_file_atomic(out, text);
  return result;
}

}  // namespace vantorel::flywheel
