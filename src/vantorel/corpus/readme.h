#pragma once
// Labels per URDF file from a dataset README's HTML robot table: rows of
// exactly "<tr><td>name</td><td>variant</td><td>links</td><td>type</td>
// <td>maker</td></tr>", matched the way a lazy regular expression matches
// them (a short row runs on into the next), by hand.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::corpus {

struct ReadmeLabels {
  std::string robot_name;
  std::string variant;
  std::string type;
  std::string manufacturer;
  bool operator==(const ReadmeLabels&) const = default;
};

// Link target (every "\" turned into "/") to the labels of its row, in order
// of first appearance; a repeated target keeps its place and takes the last
// row's labels. An unreadable README gives an empty list.
std::vector<std::pair<std::string, ReadmeLabels>> parse_readme_metadata(const std::filesystem::path& readme);

// The same on the README's text (line ends already LF).
std::vector<std::pair<std::string, ReadmeLabels>> parse_readme_text(std::string_view text);

// Every "<...>" tag (at least one character inside) removed, then Unicode
// whitespace trimmed from both ends.
std::string strip_tags(std::string_view text);

}  // namespace vantorel::corpus
