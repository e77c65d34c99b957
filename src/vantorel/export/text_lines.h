#pragma once
// Generated texts are built line by line; this joins them.

#include <string>
#include <string_view>
#include <utility>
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

// (spaces after the indent, text) rows, each prefixed with `indent` and its
// spaces, joined by line feeds, none after the last.
inline std::string indented_block(const std::vector<std::pair<int, std::string>>& rows, std::string_view indent) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(indent);
    out.append(static_cast<std::size_t>(rows[i].first), ' ');
    out += rows[i].second;
  }
  return out;
}

}  // namespace vantorel::exporters
