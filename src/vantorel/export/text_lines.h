#pragma once
// Generated texts are built line by line; this joins them.

#include <string>
#include <vector>

namespace vantorel::exporters {

// The lines with one line feed between neighbours, none after the last.
inline std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t size = lines.size();
  for (const auto& line : lines) size += line.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace vantorel::exporters
