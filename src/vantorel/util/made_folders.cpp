/*
 * Keeps one process-wide record of folders that were absent when noted and of files noted as own,
 * all under a single mutex. Folders are noted before they are created, since absence on disk is
 * what selects them. Taking the final snapshot keeps the mutex locked, so it has to be the last
 * use of this record.
 */
#include "vantorel/util/made_folders.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace vantorel::util {
namespace {

namespace fs = std::filesystem;

struct Made {
  std::mutex mutex;
  std::set<fs::path> folders;
  std::set<fs::path> files;
};

Made& made() {
  static Made all;
  return all;
}

}  // namespace

std::vector<fs::path> note_missing_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Climbs from the folder to the nearest existing ancestor: with only /w present, /w/a/b yields
  // /w/a/b and /w/a, reversed below to outermost first.
  for (fs::path p = fs::absolute(folder, ec).lexically_normal(); !p.empty() && !fs::exists(p, ec);
       p = p.parent_path()) {
    if (!p.has_filename()) {  // "a/b/" names the folder "a/b"
      // The root is its own parent, so without this stop the climb would never end.
      if (p == p.parent_path()) break;
      continue;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  Made& all = made();
  const std::lock_guard<std::mutex> lock(all.mutex);
  all.folders.insert(missing.begin(), missing.end());
  return missing;
}

std::vector<fs::path> make_noted_folders(const fs::path& folder) {
  std::vector<fs::path> noted = note_missing_folders(folder);
  fs::create_directories(folder);
  return noted;
}

void forget_made_folders(const std::vector<fs::path>& folders) {
  if (folders.empty()) return;
  Made& all = made();
  const std::lock_guard<std::mutex> lock(all.mutex);
  for (const fs::path& folder : folders) all.folders.erase(folder);
}

namespace {

void mark_own_file(const fs::path& file, bool noted) {
  std::error_code ec;
  // Noting and forgetting must build the same key. The path is normalised as text only, so the
  // file need not exist.
  const fs::path absolute = fs::absolute(file, ec).lexically_normal();
  Made& all = made();
  const std::lock_guard<std::mutex> lock(all.mutex);
  if (noted) {
    all.files.insert(absolute);
  } else {
    all.files.erase(absolute);
  }
}

}  // namespace

void note_own_file(const fs::path& file) { mark_own_file(file, true); }

void forget_own_file(const fs::path& file) { mark_own_file(file, false); }

HeldMade hold_made_folders() {
  Made& all = made();
  // Never unlocked: the process ends before anything could wait on it.
  all.mutex.lock();
  HeldMade held{{all.files.begin(), all.files.end()}, {all.folders.begin(), all.folders.end()}};
  // A folder's own folders before it, so each is empty by the time its turn comes.
  std::stable_sort(held.folders.begin(), held.folders.end(), [](const fs::path& a, const fs::path& b) {
    // A parent's path is a prefix of its child's and so shorter: /w/a/b sorts before /w/a.
    return a.native().size() > b.native().size();
  });
  return held;
}

}  // namespace vantorel::util
