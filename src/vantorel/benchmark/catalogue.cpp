/*
 * Builds a list of robot descriptions from local folders and loads single entries from it. For
 * each folder, the licence file and the README table are parsed into maps first, and the URDF
 * files found there are then matched against those maps by path or by top folder name. The
 * catalogue is a pair of closures: one walks the folders anew at each call, the other resolves
 * names through an index filled once. Filtering by licence and tags, and building a sample, work
 * on that pair alone.
 */
#include "vantorel/benchmark/catalogue.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/text_file.h"
#include "vantorel/util/env.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

// A folder without a licence file or README is normal, so a read error counts as empty text and
// the parsers below simply find no records. Other exceptions still pass through.
std::string read_or_empty(const fs::path& path) {
  try {
    return corpus::read_text_dropping_invalid(path);
  } catch (const corpus::ReadError&) {
    return {};
  }
}

std::string without_backticks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '`') out += c;
  }
  return std::string(util::py_strip(out));
}

// Returns no cells for a line that is not a table row, and at least one cell for a line that is;
// even a lone "|" gives one empty cell. readme_records relies on this to detect the end of a table
// and to read cells[0].
std::vector<std::string> table_cells(std::string_view line) {
  std::vector<std::string> cells;
  line = util::py_strip(line);
  if (!line.starts_with('|')) return cells;
  line.remove_prefix(1);
  if (line.ends_with('|')) line.remove_suffix(1);
  std::size_t pos = 0;
  // The bound is <= so that the text after the last bar is pushed even when empty. When no bar is
  // left, bar becomes the line's size and pos passes it, which ends the loop.
  while (pos <= line.size()) {
    const std::size_t bar = std::min(line.find('|', pos), line.size());
    cells.push_back(without_backticks(line.substr(pos, bar - pos)));
    pos = bar + 1;
  }
  return cells;
}

// Alignment colons count as part of a rule, so "---:" matches. An empty list would also give true;
// the caller has ruled that out beforehand.
bool is_rule_row(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& cell) {
    return !cell.empty() && cell.find_first_not_of("-: ") == std::string::npos;
  });
}

struct FolderRecord {
  std::string robot;
  std::vector<std::string> tags;
};

// Words of a "kind" text: letters, digits and "-", lower-cased, without the
// joining words.
std::vector<std::string> kind_tags(std::string_view kind) {
  static const std::set<std::string> kJoiners = {"and", "with", "of", "the", "a", "an"};
  // The set removes duplicates and sorts: "quadruped with arm" becomes "arm", "quadruped".
  std::set<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty() && !kJoiners.contains(word)) words.insert(word);
    word.clear();
  };
  for (const char c : util::ascii_lower(kind)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      word += c;
    } else {
      flush();
    }
  }
  // The text may end inside a word, which no separator has flushed yet.
  flush();
  return {words.begin(), words.end()};
}

// The README table's rows keyed by their first cell's first word: the robot
// label (the "robot" column) and the tags of the "kind" column.
std::map<std::string, FolderRecord> readme_records(const fs::path& readme) {
  std::map<std::string, FolderRecord> out;
  std::vector<std::string> header;
  const std::string text = read_or_empty(readme);
  for (const std::string_view line : util::py_splitlines(text)) {
    const std::vector<std::string> cells = table_cells(line);
    // A line outside a table forgets the header, so the next table row is taken as a new header
    // and a README can hold several tables with different columns.
    if (cells.empty()) {
      header.clear();
      continue;
    }
    if (header.empty()) {
      header = cells;
      continue;
    }
    if (is_rule_row(cells)) continue;
    // The key is the first word only, so "quad_description (Q)" is found under the folder name
    // quad_description, while the robot column keeps the full cell.
    const std::vector<std::string_view> first = util::py_split(cells[0]);
    if (first.empty()) continue;
    FolderRecord record;
    for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) {
      const std::string column = util::ascii_lower(header[i]);
      if (column == "robot") record.robot = cells[i];
      if (column == "kind") record.tags = kind_tags(cells[i]);
    }
    // emplace leaves an existing key alone: of two rows for the same folder, the first counts.
    out.emplace(std::string(first.front()), std::move(record));
  }
  return out;
}

// LICENSES.md: "## <robot> — `<path>`" headings, each followed by
// "- Licence: <id>"; keyed by the path.
std::map<std::string, std::pair<std::string, std::string>> licence_records(const fs::path& licences) {
  std::map<std::string, std::pair<std::string, std::string>> out;  // path -> (licence, robot)
  std::string path;
  std::string robot;
  constexpr std::string_view kDash = " \xE2\x80\x94 ";  // " — "
  constexpr std::string_view kLicence = "- Licence:";
  const std::string text = read_or_empty(licences);
  for (const std::string_view line : util::py_splitlines(text)) {
    if (line.starts_with("## ")) {
      const std::size_t dash = line.find(kDash);
      // Cleared before the dash test, so a heading without a path cannot pass its licence line on
      // to the robot above it.
      path.clear();
      if (dash == std::string_view::npos) continue;
      // In "## Arm One — `arm_one/urdf/arm.urdf`" the dash pattern starts at 10, so 7 characters
      // from position 3 give "Arm One". kDash.size() counts bytes, 5 with both spaces.
      robot = std::string(line.substr(3, dash - 3));
      path = without_backticks(line.substr(dash + kDash.size()));
    } else if (!path.empty() && line.starts_with(kLicence)) {
      out[path] = {std::string(util::py_strip(line.substr(kLicence.size()))), robot};
      // Only the first licence line under a heading counts; later ones find the path empty.
      path.clear();
    }
  }
  return out;
}

// "license: BSD" in a description's README; the common spellings of the
// Apache licence read as its identifier.
std::string readme_licence(const fs::path& readme) {
  const std::string text = read_or_empty(readme);
  for (const std::string_view line : util::py_splitlines(text)) {
    // Compares the first 8 bytes in any letter case. The first such line decides, even if its
    // value is empty.
    if (util::ascii_lower(line.substr(0, 8)) != "license:") continue;
    const std::string value(util::py_strip(line.substr(8)));
    if (value == "Apache 2.0" || value == "Apache License 2.0" || value == "ASL 2.0") return "Apache-2.0";
    return value;
  }
  return {};
}

std::vector<CatalogueEntry> folder_entries(const fs::path& folder) {
  std::vector<CatalogueEntry> out;
  const auto licences = licence_records(folder / "LICENSES.md");
  const auto records = readme_records(folder / "README.md");
  for (const fs::path& urdf : corpus::find_urdf_files(folder)) {
    const fs::path rel = urdf.lexically_relative(folder);
    // For a file directly in the folder, the first path component is the file name itself, so such
    // a file is looked up in the table as "loose.urdf", not "loose".
    const std::string top = rel.begin()->string();
    const bool nested = std::next(rel.begin()) != rel.end();
    CatalogueEntry entry;
    entry.name = nested ? top + "/" + util::path_stem(urdf) : util::path_stem(urdf);
    entry.urdf_path = urdf;
    entry.root = nested ? folder / top : folder;
    entry.robot = nested ? top : entry.name;
    if (const auto record = records.find(top); record != records.end()) {
      if (!record->second.robot.empty()) entry.robot = record->second.robot;
      entry.tags = record->second.tags;
    }
    // An exact path record wins over the table's robot label, and also over the description's
    // README, which is read only when no record exists.
    if (const auto licence = licences.find(rel.generic_string()); licence != licences.end()) {
      entry.license_spdx = licence->second.first;
      entry.robot = licence->second.second;
    } else if (nested) {
      entry.license_spdx = readme_licence(entry.root / "README.md");
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<fs::path> catalogue_folders() {
  const std::string configured = util::get_env_or("VANTOREL_ROBOT_CATALOGUE", "");
  std::vector<fs::path> folders;
  if (!configured.empty()) {
    std::size_t pos = 0;
    while (pos <= configured.size()) {
      // Empty pieces are skipped, so "/a::/b" gives two folders.
      const std::size_t colon = std::min(configured.find(':', pos), configured.size());
      if (colon > pos) folders.emplace_back(configured.substr(pos, colon - pos));
      pos = colon + 1;
    }
    return folders;
  }
  // The shared data sits beside the checkout this library was built from.
  const fs::path beside = fs::path(VANTOREL_SOURCE_DIR).parent_path() / "shared" / "data";
  return {beside / "robots", beside / "corpus"};
}

Catalogue local_catalogue(std::vector<fs::path> folders) {
  Catalogue catalogue;
  catalogue.descriptions = [folders] {
    std::vector<CatalogueEntry> entries;
    std::set<std::string> names;
    for (const fs::path& folder : folders) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        throw std::runtime_error("robot catalogue folder '" + folder.string() +
                                 "' is not a directory (set VANTOREL_ROBOT_CATALOGUE)");
      }
      for (CatalogueEntry& entry : folder_entries(folder)) {
        // The first folder that names a description keeps it.
        if (names.insert(entry.name).second) entries.push_back(std::move(entry));
      }
    }
    return entries;
  };
  // Loading looks entries up in one listing taken on first use, so a run
  // over the catalogue does not walk the folders once per robot.
  struct Index {
    std::once_flag once;
    std::map<std::string, CatalogueEntry> by_name;
  };
  catalogue.load_description = [descriptions = catalogue.descriptions,
                                index = std::make_shared<Index>()](const std::string& name) {
    // If the listing throws, call_once leaves the flag unset and the next load tries again. After
    // a success the index is fixed, so files added later appear in descriptions() but cannot be
    // loaded. The shared pointer lets copies of the closure use the same index.
    std::call_once(index->once, [&] {
      for (CatalogueEntry& entry : descriptions()) index->by_name.emplace(entry.name, std::move(entry));
    });
    const auto found = index->by_name.find(name);
    if (found == index->by_name.end()) throw std::runtime_error("no description named '" + name + "' in the catalogue");
    const CatalogueEntry& entry = found->second;
    return read_description(entry.urdf_path, contained_mesh_resolver(entry.urdf_path, entry.root));
  };
  return catalogue;
}

std::vector<CatalogueRow> list_permissive_robots(const Catalogue& catalogue,
                                                 const std::optional<std::set<std::string>>& tags, bool urdf_only) {
  std::vector<CatalogueRow> rows;
  for (const CatalogueEntry& entry : catalogue.descriptions()) {
    if (urdf_only && !entry.has_urdf) continue;
    if (!is_permissive(entry.license_spdx)) continue;
    // One shared tag is enough. An entry without tags fails any non-empty filter.
    if (tags && !tags->empty() &&
        std::none_of(entry.tags.begin(), entry.tags.end(), [&](const std::string& t) { return tags->contains(t); })) {
      continue;
    }
    std::vector<std::string> sorted = entry.tags;
    std::sort(sorted.begin(), sorted.end());
    rows.push_back(CatalogueRow{entry.name, entry.license_spdx, entry.robot, std::move(sorted)});
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::size_t slice_count(std::size_t size, std::optional<long> limit) {
  if (!limit) return size;
  const long count = static_cast<long>(size);
  // Size 10 with limit -3 keeps 7, size 2 with -5 keeps 0, and size 3 with 8 keeps 3.
  const long take = *limit < 0 ? std::max(0L, count + *limit) : std::min(*limit, count);
  return static_cast<std::size_t>(take);
}

RobotSample load_robot_sample(const Catalogue& catalogue, const std::string& name, const std::string& license_spdx,
                              SceneMode mode) {
  Description description;
  try {
    description = catalogue.load_description(name);
  } catch (const std::exception& e) {
    throw std::runtime_error("failed to load '" + name + "': " + e.what());
  }
  return sample_from_urdf(description, name, license_spdx, mode);
}

}  // namespace vantorel::benchmark
