#include "vantorel/pipeline/earlier_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "vantorel/errors.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/review/document.h"
#include "vantorel/util/shell_quote.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordSuffix = ".run.json";

// One component a run may act on: no separator, not "." or "..", nothing
// of the staging's own.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && !name.starts_with(".vantorel-");
}

// `path` of a record as an entry this code acts on, or empty: "name",
// "name/", "meshes/name" or "meshes/name/"; never the dataset folder.
std::string entry_path(std::string_view path) {
  const bool folder = path.ends_with('/');
  std::string_view bare = folder ? path.substr(0, path.size() - 1) : path;
  std::string_view prefix;
  if (bare.starts_with("meshes/")) {
    prefix = "meshes/";
    bare.remove_prefix(prefix.size());
  }
  if (!plain_name(bare) || (prefix.empty() && (bare == "dataset" || bare == "meshes"))) return {};
  return std::string(prefix) + std::string(bare) + (folder ? "/" : "");
}

std::string bare(std::string_view path) {
  return std::string(path.ends_with('/') ? path.substr(0, path.size() - 1) : path);
}

struct Found {
  bool exists = false;
  bool file = false;
  bool dir = false;
};

Found look(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode), S_ISDIR(st.st_mode)};
}

// The way out a refusal of what stands at `path` (an entry in the form of
// EarlierEntry::path) offers last: `replace_anyway`, where the move into
// place replaces a file with a file and a folder with a folder; another
// folder where it stands in the way whatever the run is told (a folder
// where a file goes, a file where a folder goes, a link, a device), which
// --force would refuse all the same.
std::string_view way_out(const fs::path& folder, const std::string& path, std::string_view replace_anyway) {
  const Found found = look(folder / bare(path));
  const bool replaceable = path.ends_with('/') ? found.dir : found.file;
  return !found.exists || replaceable ? replace_anyway : kOtherFolderRemedy;
}

// A review from a record that kept no digest: edited when a row differs
// from the snapshot it carries or holds a reviewer's note, or when it is no
// review document any more.
bool review_edited(const fs::path& path) {
  try {
    const review::ReviewDocument document = review::load(path);
    if (!diff_corrections(document).empty()) return true;
    return std::any_of(document.joints.begin(), document.joints.end(),
                       [](const review::JointReview& row) { return !row.notes.empty(); });
  } catch (const std::exception&) {
    return true;
  }
}

bool changed(const EarlierEntry& entry, const fs::path& path) {
  if (entry.what == "run" || entry.what == "report" || entry.path.ends_with('/')) return false;
  if (!look(path).file) return false;
  if (!entry.sha256.empty()) return file_digest(path) != entry.sha256;
  return entry.what == "review" && review_edited(path);
}

std::string shown(const fs::path& folder, const std::string& path) { return (folder / bare(path)).string(); }

std::string changed_line(const EarlierEntry& entry, const fs::path& folder, std::string_view replace_anyway) {
  const std::string file = shown(folder, entry.path);
  if (entry.what == "review") {
    return "'" + file + "' was edited since the conversion wrote it, and converting again would replace the edits: "
           "carry them into the robot with 'orvanel-urdf apply " + util::shell_quote(file) +
           "', or move the file away, or " + std::string(replace_anyway);
  }
  return "'" + file + "' was changed since the conversion wrote it, and converting again would replace it: move "
         "it away, or " + std::string(replace_anyway);
}

}  // namespace

bool EarlierOutput::names(std::string_view path) const {
  const std::string wanted = bare(path);
  return std::any_of(entries.begin(), entries.end(), [&](const EarlierEntry& e) { return bare(e.path) == wanted; });
}

std::vector<std::string> EarlierOutput::owned() const {
  std::vector<std::string> out;
  for (const EarlierEntry& entry : entries) {
    if (std::find(out.begin(), out.end(), entry.path) == out.end()) out.push_back(entry.path);
  }
  return out;
}

EarlierOutput read_earlier_output(const fs::path& out_dir) {
  EarlierOutput earlier;
  earlier.folder = out_dir;
  const fs::path folder = out_dir.empty() ? fs::path(".") : out_dir;
  std::error_code ec;
  std::vector<fs::path> records;
  std::vector<fs::path> unfit;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= kRecordSuffix.size() || !name.ends_with(kRecordSuffix)) continue;
    // A folder or a link in a record's place is one that cannot be read,
    // and the reason its files count as no run's.
    const Found found = look(e.path());
    if (found.file) records.push_back(e.path());
    else if (found.exists) unfit.push_back(e.path());
  }
  std::sort(unfit.begin(), unfit.end());
  for (const fs::path& path : unfit) {
    std::error_code kind;
    const char* why = fs::is_directory(fs::symlink_status(path, kind)) ? "it is a folder" : "it is no regular file";
    earlier.unreadable.push_back({path.filename().string(), unreadable_run_record(path, why).what()});
  }
  std::sort(records.begin(), records.end());
  for (const fs::path& path : records) {
    std::optional<RunRecord> record;
    try {
      record = read_run_record(path);
    } catch (const RunRecordError& e) {
      // Not a record this code can trust to say what was written: its files
      // are guarded as no run's, and a refusal says why.
      earlier.unreadable.push_back({path.filename().string(), e.what()});
      continue;
    }
    if (!record) continue;
    earlier.robots.push_back(record->robot_name);
    earlier.entries.push_back({path.filename().string(), "run", ""});
    for (const WrittenOutput& output : record->written) {
      const std::string entry = entry_path(output.path);
      if (!entry.empty() && output.what != "dataset") earlier.entries.push_back({entry, output.what, output.sha256});
    }
  }
  return earlier;
}

void refuse_losses(const EarlierOutput& earlier, const std::vector<std::string>& will_write,
                   std::string_view replace_anyway) {
  const fs::path folder = earlier.folder.empty() ? fs::path(".") : earlier.folder;
  std::vector<std::string> lines;
  const auto add = [&](std::string line) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
  };
  for (const EarlierEntry& entry : earlier.entries) {
    if (changed(entry, folder / bare(entry.path))) add(changed_line(entry, earlier.folder, replace_anyway));
  }
  // A record of another version (or a damaged one) may well name the file:
  // saying no conversion wrote it would send the user looking for a person.
  const std::string_view unnamed = earlier.unreadable.empty()
                                       ? "' was not written by a conversion into this folder"
                                       : "' is named by no run record that can be read";
  // A refused record is the reason the files count as no run's, not one of
  // them: that converting would overwrite it is said with the reason.
  const auto refused = [&](const std::string& path) {
    return std::find_if(earlier.unreadable.begin(), earlier.unreadable.end(),
                        [&](const UnreadableRecord& r) { return r.path == path; }) != earlier.unreadable.end();
  };
  std::vector<std::string> unnamed_lines;
  std::vector<std::string> overwritten;
  for (const std::string& path : will_write) {
    if (earlier.names(path) || !look(folder / bare(path)).exists) continue;
    if (refused(path)) {
      overwritten.push_back(path);
      continue;
    }
    unnamed_lines.push_back("'" + shown(earlier.folder, path) + std::string(unnamed) +
                            ", and converting would overwrite it: move it away, or " +
                            std::string(way_out(folder, path, replace_anyway)));
  }
  if (!unnamed_lines.empty() || !overwritten.empty()) {
    for (const UnreadableRecord& record : earlier.unreadable) {
      const bool over = std::find(overwritten.begin(), overwritten.end(), record.path) != overwritten.end();
      add(record.why + ", so what it names counts as no conversion's output" +
          (over ? ", and converting would overwrite the record: move it away, or " +
                      std::string(way_out(folder, record.path, replace_anyway))
                : ""));
    }
  }
  for (std::string& line : unnamed_lines) add(std::move(line));
  if (lines.empty()) return;
  std::string message;
  for (const std::string& line : lines) message += (message.empty() ? "" : "\n") + line;
  throw errors::OutputRefusedError(message);
}

std::vector<std::string> staged_entries(const fs::path& staging_dir) {
  std::vector<std::string> entries;
  std::error_code ec;
  const auto add_in = [&](const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (!plain_name(name) || (prefix.empty() && (name == "meshes" || name == "dataset"))) continue;
      names.push_back(prefix + name + (fs::is_directory(fs::symlink_status(e.path(), ec)) ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    entries.insert(entries.end(), names.begin(), names.end());
  };
  add_in(staging_dir, "");
  if (fs::is_directory(fs::symlink_status(staging_dir / "meshes", ec))) add_in(staging_dir / "meshes", "meshes/");
  return entries;
}

constexpr std::string_view kReplacedHead = "[WARNING] the output folder held the conversion of ";

bool is_replaced_robots_line(std::string_view line) { return line.starts_with(kReplacedHead); }

std::optional<std::string> replaced_robots_line(const EarlierOutput& earlier, const std::string& robot_name) {
  std::vector<std::string> others;
  for (const std::string& robot : earlier.robots) {
    if (robot != robot_name && std::find(others.begin(), others.end(), robot) == others.end()) others.push_back(robot);
  }
  if (others.empty()) return std::nullopt;
  std::string named;
  for (const std::string& robot : others) named += (named.empty() ? "'" : ", '") + robot + "'";
  return std::string(kReplacedHead) + named + "; its files were removed (a folder holds one conversion)";
}

std::vector<std::string> first_outputs(const std::string& robot_name, bool review) {
  std::vector<std::string> out = {robot_name + ".urdf", robot_name + std::string(kRecordSuffix),
                                  "meshes/" + robot_name + "/"};
  if (review) out.push_back(robot_name + ".review.json");
  return out;
}

}  // namespace vantorel::pipeline
