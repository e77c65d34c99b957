/*
 * Reads the markdown of a shared folder's README line by line and yields, per description folder,
 * its source repositories and its maker family. Rows of the robots table create the entries, while
 * bullet notes are gathered on the side and laid over the entries once the whole text is read, so
 * a note may stand before or after the table. Both paths draw repository names from free text
 * through the same scanner, after cutting out the parts that hold paths. A note on a folder that
 * the table does not list has no effect.
 */
#include "vantorel/benchmark/crossfit_sources.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

// The line must begin with "|", as the first character is dropped unread. An empty last cell is
// dropped too, so a row can come out shorter than its header and column indexes have to be checked
// against its size.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream row(line.substr(1));
  std::string cell;
  while (std::getline(row, cell, '|')) cells.emplace_back(util::py_strip(cell));
  if (!cells.empty() && cells.back().empty() && line.ends_with("|")) cells.pop_back();
  return cells;
}

std::string unquoted(std::string text) {
  // Backticks go first, so that blanks just inside them are stripped as well.
  std::erase(text, '`');
  return std::string(util::py_strip(text));
}

// The cast matters: isalnum is undefined for a negative char, which a byte of non-ASCII text can
// be. The slash is left out because it parts owner from name.
bool repo_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.'; }

// The "owner/name" repository references of `text`, in order: runs of name
// characters around one slash, a trailing full stop dropped.
std::vector<std::string> repositories_in(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!repo_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && repo_char(text[j])) ++j;
    if (j < text.size() && text[j] == '/' && j + 1 < text.size() && repo_char(text[j + 1])) {
      std::size_t k = j + 1;
      while (k < text.size() && repo_char(text[k])) ++k;
      std::string repo(text.substr(i, k - i));
      while (!repo.empty() && repo.back() == '.') repo.pop_back();
      out.push_back(std::move(repo));
      // A path goes on past the name ("owner/name/sub"): skip what follows.
      while (k < text.size() && (repo_char(text[k]) || text[k] == '/')) ++k;
      i = k;
    } else {
      // A run without a slash and a name behind it is passed over whole. In "a/b@1f2e, c/d." the
      // scan takes "a/b", passes "1f2e" here, then takes "c/d" without its stop.
      i = j;
    }
  }
  return out;
}

// The upstream repositories a note names: after "upstream:" up to the end
// of the note, or after "copied by the collection from".
std::vector<std::string> upstreams_in_note(std::string_view note) {
  std::vector<std::string> out;
  for (const std::string_view marker : {std::string_view("upstream:"), std::string_view("copied by the collection from ")}) {
    const std::size_t at = note.find(marker);
    if (at == std::string_view::npos) continue;
    // "owner/name (package or path)" or "owner/name@commit, owner/name@commit.":
    // what stands in brackets is a place inside the repository.
    std::string rest;
    int depth = 0;
    for (const char c : note.substr(at + marker.size())) {
      // Bracketed text turns into blanks, the closing bracket included, so "a/b (src/arm), c/d"
      // yields a/b and c/d but not src/arm. A stray ")" leaves the depth at 0; an unclosed "("
      // blanks the rest of the note.
      depth += c == '(' ? 1 : c == ')' && depth > 0 ? -1 : 0;
      rest += depth > 0 || c == ')' ? ' ' : c;
    }
    for (std::string& repo : repositories_in(rest)) {
      if (std::find(out.begin(), out.end(), repo) == out.end()) out.push_back(std::move(repo));
    }
  }
  return out;
}

std::string family_of(const std::string& robot) {
  const std::string first = robot.substr(0, robot.find(' '));
  return util::ascii_lower(first);
}

}  // namespace

std::map<std::string, FolderSource> folder_sources_from_readme(std::string_view readme) {
  std::map<std::string, FolderSource> out;
  std::istringstream in{std::string(readme)};
  // -1 stands for a column the table lacks; a folder_col of -1 also means that no table is open.
  int folder_col = -1, robot_col = -1, source_col = -1;
  std::map<std::string, std::vector<std::string>> upstreams;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("|")) {
      const std::vector<std::string> cells = cells_of(line);
      const auto column = [&](const char* name) {
        const auto it = std::find(cells.begin(), cells.end(), name);
        return it == cells.end() ? -1 : static_cast<int>(it - cells.begin());
      };
      if (column("folder") >= 0 && (column("source") >= 0 || column("robot") >= 0)) {
        folder_col = column("folder");
        robot_col = column("robot");
        source_col = column("source");
        continue;
      }
      // Passes over rows before a header, rows too short to name a folder, and the dashed line
      // under the header.
      if (folder_col < 0 || static_cast<int>(cells.size()) <= folder_col || cells[folder_col].starts_with("-")) continue;
      FolderSource& source = out[unquoted(cells[folder_col])];
      if (source_col >= 0 && source_col < static_cast<int>(cells.size())) {
        // The cell is cut at its first backtick, since the path quoted there could itself read as
        // owner/name. Only the first repository counts.
        const std::vector<std::string> repos = repositories_in(cells[source_col].substr(0, cells[source_col].find('`')));
        if (!repos.empty()) source.repositories = {repos.front()};
      }
      if (robot_col >= 0 && robot_col < static_cast<int>(cells.size())) source.family = family_of(cells[robot_col]);
    } else if (line.starts_with("- `")) {
      // "- `<folder>/<path>` (<robot>): ...": a note on one robot.
      const std::size_t close = line.find('`', 3);
      if (close == std::string::npos) continue;
      const std::string path = line.substr(3, close - 3);
      // The first path component is the folder, so a note on one robot speaks for its whole
      // folder.
      const std::string folder = path.substr(0, path.find('/'));
      for (std::string& repo : upstreams_in_note(line.substr(close + 1))) upstreams[folder].push_back(std::move(repo));
    } else if (folder_col >= 0 && line.starts_with("#")) {
      folder_col = -1;  // a new section: the table is over
    }
  }
  for (auto& [folder, repos] : upstreams) {
    const auto it = out.find(folder);
    // Upstreams replace the table's repository rather than join it.
    if (it != out.end() && !repos.empty()) it->second.repositories = std::move(repos);
  }
  return out;
}

std::map<std::string, FolderSource> folder_sources(const std::filesystem::path& shared_folder) {
  std::error_code ec;
  const std::filesystem::path readme = shared_folder / "README.md";
  // With the error code, a path that cannot be examined counts as no README instead of throwing.
  if (!std::filesystem::is_regular_file(readme, ec)) return {};
  return folder_sources_from_readme(util::read_text_file(readme));
}

}  // namespace vantorel::benchmark
