#include "vantorel/util/markdown.h"

#include <algorithm>

namespace vantorel::util {

std::string markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    if (std::string_view("\\`*_[]<>&|~#").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string markdown_code(std::string_view text) {
  std::string body(text);
  std::replace(body.begin(), body.end(), '\n', ' ');
  std::replace(body.begin(), body.end(), '\r', ' ');
  std::size_t longest = 0;
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t end = std::min(body.find_first_not_of('`', i), body.size());
    longest = std::max(longest, end - i);
    i = end == i ? i + 1 : end;
  }
  // A span's content that begins and ends with a blank loses one of each to
  // the renderer (unless it is all blanks): padded, so that it keeps its own.
  const bool padded = body.size() >= 2 && body.front() == ' ' && body.back() == ' ' &&
                      body.find_first_not_of(' ') != std::string::npos;
  if (longest == 0) return padded ? "` " + body + " `" : "`" + body + "`";
  const std::string fence(longest + 1, '`');
  return fence + " " + body + " " + fence;
}

}  // namespace vantorel::util
