#include "vantorel/corpus/readme.h"

#include <array>

#include "vantorel/corpus/text_file.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus {
namespace {

constexpr std::string_view kRowStart = "<tr><td>";
constexpr std::string_view kCellBreak = "</td><td>";
constexpr std::string_view kRowEnd = "</td></tr>";

// Each lazy group ends at the first separator that lets the rest match; as
// every later search only starts later, the first fit is the regex's match,
// and when it fails no longer group can succeed either.
bool match_row(std::string_view text, std::size_t start, std::array<std::string_view, 5>& cells, std::size_t& end) {
  std::size_t pos = start + kRowStart.size();
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string_view separator = i < 4 ? kCellBreak : kRowEnd;
    const std::size_t found = text.find(separator, pos);
    if (found == std::string_view::npos) return false;
    cells[i] = text.substr(pos, found - pos);
    pos = found + separator.size();
  }
  end = pos;
  return true;
}

// Targets of href="..." (at least one character, no double quote inside).
std::vector<std::string> link_targets(std::string_view cell) {
  constexpr std::string_view kHref = "href=\"";
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = cell.find(kHref, pos)) != std::string_view::npos) {
    const std::size_t begin = pos + kHref.size();
    const std::size_t close = cell.find('"', begin);
    if (close == std::string_view::npos || close == begin) {
      ++pos;
      continue;
    }
    std::string target(cell.substr(begin, close - begin));
    for (char& c : target) {
      if (c == '\\') c = '/';
    }
    out.push_back(std::move(target));
    pos = close + 1;
  }
  return out;
}

}  // namespace

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '<') {
      const std::size_t close = text.find('>', pos + 1);
      if (close != std::string_view::npos && close > pos + 1) {
        pos = close + 1;
        continue;
      }
    }
    out += text[pos++];
  }
  return std::string(util::py_strip(out));
}

std::vector<std::pair<std::string, ReadmeLabels>> parse_readme_text(std::string_view text) {
  std::vector<std::pair<std::string, ReadmeLabels>> out;
  std::size_t pos = 0;
  while ((pos = text.find(kRowStart, pos)) != std::string_view::npos) {
    std::array<std::string_view, 5> cells;
    std::size_t end = 0;
    if (!match_row(text, pos, cells, end)) {
      ++pos;
      continue;
    }
    const ReadmeLabels labels{strip_tags(cells[0]), strip_tags(cells[1]), strip_tags(cells[3]), strip_tags(cells[4])};
    for (std::string& target : link_targets(cells[2])) {
      auto existing = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == target; });
      if (existing != out.end()) {
        existing->second = labels;
      } else {
        out.emplace_back(std::move(target), labels);
      }
    }
    pos = end;
  }
  return out;
}

std::vector<std::pair<std::string, ReadmeLabels>> parse_readme_metadata(const std::filesystem::path& readme) {
  std::string raw;
  try {
    raw = read_text_dropping_invalid(readme);
  } catch (const ReadError&) {
    return {};
  }
  // Universal newlines: CR LF and a lone CR read as LF.
  return parse_readme_text(util::normalize_newlines(raw));
}

}  // namespace vantorel::corpus
