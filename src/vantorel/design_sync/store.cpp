#include "vantorel/design_sync/store.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <system_error>
#include <utility>

#include "vantorel/util/crash_point.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"
#include "vantorel/util/utf8.h"

namespace vantorel::design_sync {
namespace {

namespace fs = std::filesystem;

// How many ProjectLocks this thread holds per project directory.
std::map<std::string, int>& held_here() {
  thread_local std::map<std::string, int> held;
  return held;
}

std::string resolved_directory(const fs::path& directory) {
  const auto real = util::real_path(directory);
  std::error_code ec;
  if (!real) throw fs::filesystem_error("no such project directory", directory, std::make_error_code(std::errc::no_such_file_or_directory));
  if (!fs::is_directory(*real, ec)) {
    throw fs::filesystem_error("not a directory", directory, std::make_error_code(std::errc::not_a_directory));
  }
  return *real;
}

std::optional<std::string> file_bytes(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) {
    throw fs::filesystem_error("a folder stands where the update writes a file", path,
                               std::make_error_code(std::errc::is_a_directory));
  }
  return util::read_text_file(path);
}

// The digest of the file at `path`, or none when there is no file.
std::optional<std::string> file_digest(const fs::path& path) {
  const auto bytes = file_bytes(path);
  if (!bytes) return std::nullopt;
  return util::sha256_hex(*bytes);
}

void remove_durably(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  fs::remove(path);
  util::fsync_directory(path.parent_path());
}

// The project folders below `dir` that writing `relative` would create,
// outermost first.
std::vector<std::string> missing_folders(const fs::path& dir, const std::string& relative) {
  std::vector<std::string> missing;
  fs::path folder = fs::path(relative).parent_path();
  std::error_code ec;
  while (!folder.empty() && !fs::exists(dir / folder, ec)) {
    missing.insert(missing.begin(), folder.generic_string());
    folder = folder.parent_path();
  }
  return missing;
}

// One file of a journal, as written and as read back.
struct JournalFile {
  std::string relative;
  std::optional<std::string> before;  // digest; none: the file did not exist
  std::string after;
  bool commit = false;
};

struct Journal {
  std::string operation;
  std::vector<JournalFile> files;
  std::vector<std::string> folders;  // created by the update, outermost first
  std::vector<std::string> whole;    // folders written whole through their staging folder
};

std::string journal_text(const Journal& journal) {
  Json files = Json::array();
  for (const JournalFile& f : journal.files) {
    files.push_back(Json{{"path", f.relative},
                         {"before", f.before ? Json(*f.before) : Json(nullptr)},
                         {"after", f.after},
                         {"commit", f.commit}});
  }
  const Json doc{{"schema", JOURNAL_SCHEMA},
                 {"operation", journal.operation},
                 {"files", files},
                 {"folders", journal.folders},
                 {"whole", journal.whole}};
  return util::json_dumps(doc, {.indent = 2});
}

[[noreturn]] void damaged_journal(const fs::path& path, const std::string& why) {
  throw StoreDamagedError("cannot settle the unfinished update recorded in " + path.string() + ": " + why);
}

std::string digest_field(const Json& value, const fs::path& journal_path) {
  if (!value.is_string() || !util::is_sha256_hex(value.get<std::string>())) {
    damaged_journal(journal_path, "a digest is not 64 hexadecimal digits");
  }
  return value.get<std::string>();
}

std::string relative_field(const Json& value, const fs::path& dir, const fs::path& journal_path) {
  if (!value.is_string()) damaged_journal(journal_path, "a path is not text");
  const std::string relative = value.get<std::string>();
  try {
    util::contained_path(dir, relative);
  } catch (const std::invalid_argument& e) {
    damaged_journal(journal_path, e.what());
  }
  return relative;
}

Journal read_journal(const fs::path& dir, const fs::path& path) {
  const Json doc = util::json_loads(util::read_text_file(path), /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) damaged_journal(path, "it is not a JSON object");
  Journal journal;
  const auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) damaged_journal(path, "it lists no files");
  int commits = 0;
  for (const Json& f : *files) {
    if (!f.is_object() || !f.contains("path") || !f.contains("after")) damaged_journal(path, "a file entry is incomplete");
    JournalFile file;
    file.relative = relative_field(f["path"], dir, path);
    const Json before = f.value("before", Json(nullptr));
    if (!before.is_null()) file.before = digest_field(before, path);
    file.after = digest_field(f["after"], path);
    file.commit = f.value("commit", false);
    commits += file.commit ? 1 : 0;
    journal.files.push_back(std::move(file));
  }
  if (commits != 1) damaged_journal(path, "it names " + std::to_string(commits) + " commit writes");
  if (const auto folders = doc.find("folders"); folders != doc.end() && folders->is_array()) {
    for (const Json& folder : *folders) journal.folders.push_back(relative_field(folder, dir, path));
  }
  if (const auto whole = doc.find("whole"); whole != doc.end() && whole->is_array()) {
    for (const Json& folder : *whole) journal.whole.push_back(relative_field(folder, dir, path));
  }
  return journal;
}

void put_file(const fs::path& path, const std::string& bytes) {
  create_directories_durably(path.parent_path());
  util::write_file_atomic(path, bytes);
}

bool inside_folder(const std::string& relative, const std::string& folder) {
  return relative.size() > folder.size() && relative.starts_with(folder) && relative[folder.size()] == '/';
}

// Where `relative`, a file of the whole folder `folder`, is written before the rename.
fs::path staged_path(const fs::path& dir, const std::string& relative, const std::string& folder) {
  return dir / staging_folder(folder) / relative.substr(folder.size() + 1);
}

void remove_tree_durably(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  fs::remove_all(path);
  util::fsync_directory(path.parent_path());
}

void rename_into_place(const fs::path& dir, const std::string& folder) {
  const fs::path target = dir / folder;
  fs::rename(dir / staging_folder(folder), target);
  util::fsync_directory(target.parent_path());
}

}  // namespace

// --- Lock -------------------------------------------------------------------

ProjectLock::ProjectLock(const fs::path& directory, const WaitNotice& on_wait) : key_(resolved_directory(directory)) {
  int& count = held_here()[key_];
  if (count == 0) {
    const std::function<void()> notice = [&] {
      if (on_wait) on_wait(directory);
    };
    try {
      lock_.emplace(util::FileLock::acquire(fs::path(key_) / LOCK_FILE_NAME, notice));
    } catch (...) {
      held_here().erase(key_);
      throw;
    }
  }
  ++count;
}

ProjectLock::~ProjectLock() {
  auto& held = held_here();
  const auto it = held.find(key_);
  if (it != held.end() && --it->second == 0) held.erase(it);
}

void print_wait_notice(const fs::path& directory) {
  std::cerr << "waiting for another operation on project '" << util::pure_path_text(directory) << "' to finish"
            << std::endl;
}

// --- Objects ----------------------------------------------------------------

fs::path ObjectStore::path(std::string_view digest) const { return dir_ / OBJECTS_DIR / std::string(digest); }

std::string ObjectStore::put(std::string_view bytes) const {
  const std::string digest = util::sha256_hex(bytes);
  const fs::path target = path(digest);
  std::error_code ec;
  if (fs::is_regular_file(target, ec) && util::sha256_hex(util::read_text_file(target)) == digest) return digest;
  put_file(target, std::string(bytes));
  return digest;
}

std::string ObjectStore::get(std::string_view digest) const {
  if (!util::is_sha256_hex(digest)) {
    throw StoreDamagedError("'" + util::clip_quoted(digest) + "' is not a stored object's digest");
  }
  const fs::path source = path(digest);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) throw StoreDamagedError("stored object " + source.string() + " is missing");
  std::string bytes = util::read_text_file(source);
  if (util::sha256_hex(bytes) != digest) {
    throw StoreDamagedError("stored object " + source.string() + " is damaged (its bytes do not match its digest)");
  }
  return bytes;
}

// --- Update -----------------------------------------------------------------

Update::Update(fs::path project_dir, std::string operation)
    : dir_(std::move(project_dir)), operation_(std::move(operation)) {}

void Update::write(std::string relative, std::string bytes, std::string label) {
  files_.push_back({std::move(relative), std::move(bytes), std::move(label), false, "", false});
}

void Update::write_commit(std::string relative, std::string bytes, std::string label) {
  files_.push_back({std::move(relative), std::move(bytes), std::move(label), true, "", false});
}

void Update::write_directory(std::string relative, std::vector<std::pair<std::string, std::string>> files,
                             std::string label) {
  if (files.empty()) throw std::invalid_argument("a whole folder needs at least one file");
  while (relative.ends_with('/')) relative.pop_back();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool last = i + 1 == files.size();
    files_.push_back({relative + "/" + files[i].first, std::move(files[i].second), last ? label : "", false, relative,
                      last});
  }
}

void Update::run() {
  if (ran_) throw std::logic_error("an update runs once");
  ran_ = true;
  int commits = 0;
  for (const File& f : files_) {
    util::contained_path(dir_, f.relative);
    commits += f.commit ? 1 : 0;
  }
  if (commits != 1) throw std::invalid_argument("an update needs exactly one commit write, not " + std::to_string(commits));

  const ObjectStore objects(dir_);
  Journal journal{operation_, {}, {}, {}};
  for (const File& f : files_) {
    if (!f.closes_folder) continue;
    util::contained_path(dir_, staging_folder(f.folder));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir_ / f.folder, ec))) {
      throw std::invalid_argument("'" + f.folder + "' exists already; a whole folder is written only where none stands");
    }
    // A staging folder is ours alone; one left over belongs to no update.
    remove_tree_durably(dir_ / staging_folder(f.folder));
    journal.whole.push_back(f.folder);
  }
  for (const File& f : files_) {
    JournalFile entry{f.relative, std::nullopt, objects.put(f.bytes), f.commit};
    if (const auto before = file_bytes(dir_ / f.relative)) entry.before = objects.put(*before);
    for (std::string& folder : missing_folders(dir_, f.relative)) {
      if (std::find(journal.folders.begin(), journal.folders.end(), folder) == journal.folders.end()) {
        journal.folders.push_back(std::move(folder));
      }
    }
    journal.files.push_back(std::move(entry));
  }
  util::crash_point(operation_ + ".after_objects");
  const fs::path journal_path = dir_ / JOURNAL_FILE_NAME;
  util::write_file_atomic(journal_path, journal_text(journal));
  util::crash_point(operation_ + ".after_journal");

  bool committed = false;
  for (const File& f : files_) {
    try {
      if (f.folder.empty()) {
        put_file(dir_ / f.relative, f.bytes);
      } else {
        put_file(staged_path(dir_, f.relative, f.folder), f.bytes);
        if (f.closes_folder) rename_into_place(dir_, f.folder);
      }
    } catch (...) {
      // Before the commit point nothing of the update may stay; after it,
      // the next writing operation finishes what this one could not.
      if (!committed) {
        try {
          settle_journal(dir_);
        } catch (...) {
        }
      }
      throw;
    }
    committed = committed || f.commit;
    if (!f.label.empty()) util::crash_point(operation_ + ".after_" + f.label);
  }
  remove_durably(journal_path);
  util::crash_point(operation_ + ".finished");
}

// --- Settling ---------------------------------------------------------------

Settlement settle_journal(const fs::path& project_dir) {
  const fs::path journal_path = project_dir / JOURNAL_FILE_NAME;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(journal_path, ec))) return Settlement::Nothing;
  const Journal journal = read_journal(project_dir, journal_path);
  const ObjectStore objects(project_dir);

  const JournalFile* commit = nullptr;
  for (const JournalFile& f : journal.files) {
    if (f.commit) commit = &f;
  }
  const bool committed =
      commit->before != commit->after && file_digest(project_dir / commit->relative) == commit->after;

  if (committed) {
    // A whole folder killed before its rename is filled again and renamed.
    for (const std::string& folder : journal.whole) {
      if (fs::exists(fs::symlink_status(project_dir / folder, ec))) continue;
      for (const JournalFile& f : journal.files) {
        if (!inside_folder(f.relative, folder)) continue;
        const fs::path staged = staged_path(project_dir, f.relative, folder);
        if (file_digest(staged) != f.after) put_file(staged, objects.get(f.after));
      }
      rename_into_place(project_dir, folder);
      util::crash_point("settle.after_file");
    }
    for (const JournalFile& f : journal.files) {
      const fs::path target = project_dir / f.relative;
      if (file_digest(target) != f.after) put_file(target, objects.get(f.after));
      util::crash_point("settle.after_file");
    }
  } else {
    for (const std::string& folder : journal.whole) remove_tree_durably(project_dir / staging_folder(folder));
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
      const fs::path target = project_dir / it->relative;
      if (!it->before) {
        remove_durably(target);
      } else if (file_digest(target) != it->before) {
        put_file(target, objects.get(*it->before));
      }
      util::crash_point("settle.after_file");
    }
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) {
      const fs::path folder = project_dir / *it;
      // Only what the update made, and only while nothing else lives there.
      if (fs::is_directory(fs::symlink_status(folder, ec)) && fs::is_empty(folder, ec)) {
        fs::remove(folder, ec);
        util::fsync_directory(folder.parent_path());
      }
    }
  }
  remove_durably(journal_path);
  return committed ? Settlement::Completed : Settlement::Undone;
}

WriteSession::WriteSession(const fs::path& project_dir, const ProjectLock::WaitNotice& on_wait)
    : lock_(project_dir, on_wait), settled_(settle_journal(project_dir)) {}

std::string staging_folder(const std::string& relative) {
  const fs::path folder(relative);
  const fs::path staging = folder.parent_path() / ("." + folder.filename().string() + ".tmp");
  return staging.generic_string();
}

void create_directories_durably(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  create_directories_durably(dir.parent_path());
  if (fs::create_directory(dir)) util::fsync_directory(dir.parent_path());
}

}  // namespace vantorel::design_sync
