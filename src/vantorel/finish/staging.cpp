#include "vantorel/finish/staging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/util/jsonl.h"
#include "vantorel/util/made_folders.h"

namespace vantorel::finish {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const std::string& message) { throw errors::OutputRefusedError(message); }

std::string error_text(int error) { return std::strerror(error); }

std::string host_tag() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return "host";
  std::string tag;
  for (const char* c = buffer.data(); *c != '\0' && tag.size() < 32; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-';
    tag += plain ? *c : '_';
  }
  return tag.empty() ? "host" : tag;
}

std::string staging_prefix() { return ".vantorel-staging-" + host_tag() + "-"; }

// The move's journal and its end mark, kept in the staging folder while the
// move runs (see roll_back); the journal is written under a name of its own
// and renamed, so it is whole or absent.
constexpr const char* kJournal = ".vantorel-moves";
constexpr const char* kJournalPart = ".vantorel-moves.part";
constexpr const char* kMoved = ".vantorel-moved";
// The journal's first line: entries that record whether their target had an
// entry before the move.
constexpr const char* kJournalHead = "vantorel-moves 3";
// A journal without the logs' lengths, from before they were kept: its
// moves are undone alike.
constexpr const char* kJournalHeadWithoutLogs = "vantorel-moves 2";

// What lstat says of a path; `exists` false when there is nothing there.
struct Entry {
  bool exists = false;
  bool link = false;
  bool dir = false;
  bool file = false;
  ino_t ino = 0;
};

Entry entry_of(const struct stat& st) {
  return {.exists = true,
          .link = S_ISLNK(st.st_mode),
          .dir = S_ISDIR(st.st_mode),
          .file = S_ISREG(st.st_mode),
          .ino = st.st_ino};
}

Entry look(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return entry_of(st);
}

Entry look_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return entry_of(st);
}

bool writable(const fs::path& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

std::optional<dev_t> device_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != kJournal && name != kJournalPart && name != kMoved) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder opened for the *at calls; never follows a link when `no_follow`.
class DirFd {
 public:
  DirFd(int parent, const std::string& name, bool no_follow, const fs::path& shown) {
    fd_ = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    if (fd_ < 0) refuse("cannot open the folder '" + shown.string() + "': " + error_text(errno));
  }
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A staging folder named after this run, made with the caller's umask so a
// folder renamed into place gets the permissions a plain mkdir gives.
fs::path make_staging_folder(const fs::path& place) {
  std::random_device device;
  std::mt19937_64 pick((static_cast<std::uint64_t>(device()) << 32) ^ device() ^ static_cast<std::uint64_t>(::getpid()));
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = staging_prefix() + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
    const fs::path path = place / name;
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    if (errno != EEXIST) refuse("cannot create a staging folder in '" + place.string() + "': " + error_text(errno));
  }
  refuse("cannot create a staging folder in '" + place.string() + "'");
}

// One move into place at a time in the process (the signal handlers below
// are the process's), and none once hold_live_staging() holds them.
std::mutex& commit_mutex() {
  static std::mutex m;
  return m;
}

// The staging folders of this process that are not yet moved into place or
// removed.
struct LiveStaging {
  std::mutex mutex;
  std::set<fs::path> folders;
  std::size_t moved = 0;  // folders that left the set by a move into place
};

LiveStaging& live_staging() {
  static LiveStaging live;
  return live;
}

enum class Staged { Live, Moved, Dropped };

void note_staging(const fs::path& folder, Staged now) {
  LiveStaging& all = live_staging();
  const std::lock_guard<std::mutex> lock(all.mutex);
  if (now == Staged::Live) {
    all.folders.insert(folder);
    return;
  }
  all.folders.erase(folder);
  if (now == Staged::Moved) ++all.moved;
}

// Interrupt and termination signals wait while the output is moved into
// place, then arrive as they would have. The handlers are the process's:
// hold commit_mutex() while one is made.
class SignalHold {
 public:
  SignalHold() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      pending()[i] = 0;
      struct sigaction hold {};
      hold.sa_handler = &SignalHold::note;
      sigemptyset(&hold.sa_mask);
      hold.sa_flags = SA_RESTART;
      held_[i] = ::sigaction(kSignals[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN &&
                 ::sigaction(kSignals[i], &hold, nullptr) == 0;
    }
  }
  ~SignalHold() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (held_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (held_[i] && pending()[i] != 0) ::raise(kSignals[i]);
    }
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  static volatile sig_atomic_t* pending() {
    static volatile sig_atomic_t flags[kSignals.size()] = {};
    return flags;
  }
  static void note(int signal) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (kSignals[i] == signal) pending()[i] = 1;
    }
  }
  std::array<struct sigaction, kSignals.size()> old_{};
  std::array<bool, kSignals.size()> held_{};
};

// Swaps two entries atomically, so the old one lands in the staging folder
// under its name; where the file system cannot, moves the old one aside
// into the staging folder (".old-<name>") first.
void exchange_entries(int from_dir, int to_dir, const std::string& name, const fs::path& shown) {
  if (::renameat2(from_dir, name.c_str(), to_dir, name.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) refuse("cannot move '" + shown.string() + "' into place: " + error_text(errno));
  const std::string aside = ".old-" + name;
  if (::renameat(to_dir, name.c_str(), from_dir, aside.c_str()) != 0 ||
      ::renameat(from_dir, name.c_str(), to_dir, name.c_str()) != 0) {
    refuse("cannot move '" + shown.string() + "' into place: " + error_text(errno));
  }
}

void move_entry(int from_dir, int to_dir, const std::string& name, const fs::path& shown) {
  if (::renameat(from_dir, name.c_str(), to_dir, name.c_str()) != 0) {
    refuse("cannot move '" + shown.string() + "' into place: " + error_text(errno));
  }
}

// One entry to move: `name` inside the staging folder (or its "meshes"
// folder) to the same name in the output folder (or its "meshes" folder).
struct Move {
  std::string name;
  bool in_meshes = false;
  bool dir = false;
  ino_t ino = 0;          // the staged entry's, to know it again in the output
  bool retire = false;    // an earlier output file this run did not write: moved out into the staging folder
  bool replaces = false;  // an entry stood at the target when the move was planned
};

struct Plan {
  std::vector<Move> moves;
  std::vector<std::string> appends;  // files of staging "dataset/" appended to the logs
  bool meshes = false;               // the output needs a "meshes" folder
  bool retires_meshes = false;       // an earlier entry of the output's "meshes" folder leaves
};

// An entry of `owned` as a place: "name", "name/", "meshes/name" or
// "meshes/name/"; none for any other text.
std::optional<std::pair<bool, std::string>> owned_place(std::string_view entry) {
  if (entry.ends_with('/')) entry.remove_suffix(1);
  bool in_meshes = false;
  if (entry.starts_with("meshes/")) {
    in_meshes = true;
    entry.remove_prefix(7);
  }
  if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string_view::npos ||
      (!in_meshes && (entry == "meshes" || entry == "dataset"))) {
    return std::nullopt;
  }
  return std::pair{in_meshes, std::string(entry)};
}

// A staged entry against what stands at its target: a link, or a file where
// a folder goes or the reverse, refuses the whole move.
Move checked_move(const std::string& name, const Entry& staged, const Entry& target, bool in_meshes,
                  const fs::path& shown) {
  if (target.link) refuse("'" + shown.string() + "' is a symbolic link; refusing to write through it");
  if (staged.dir) {
    if (target.exists && !target.dir) refuse("'" + shown.string() + "' is in the way of a folder of that name");
    return {.name = name, .in_meshes = in_meshes, .dir = true, .ino = staged.ino, .replaces = target.exists};
  }
  if (target.exists && !target.file) refuse("'" + shown.string() + "' is in the way of a file of that name");
  return {.name = name, .in_meshes = in_meshes, .ino = staged.ino, .replaces = target.exists};
}

Plan plan_moves(const fs::path& staging, const fs::path& target, const std::vector<std::string>& owned) {
  Plan plan;
  std::vector<Move> files;
  // An owned entry of an earlier run that this run did not stage would
  // outlive the output it belonged to: it leaves with the move.
  for (const std::string& entry : owned) {
    const auto place = owned_place(entry);
    if (!place) continue;
    const auto& [in_meshes, name] = *place;
    const fs::path from = in_meshes ? staging / "meshes" : staging;
    const fs::path to = in_meshes ? target / "meshes" : target;
    if (in_meshes && !look(target / "meshes").dir) continue;
    const Entry there = look(to / name);
    if ((there.file || there.dir) && !look(from / name).exists &&
        std::none_of(files.begin(), files.end(),
                     [&](const Move& m) { return m.in_meshes == in_meshes && m.name == name; })) {
      files.push_back({.name = name, .in_meshes = in_meshes, .dir = there.dir, .ino = there.ino, .retire = true});
      plan.retires_meshes = plan.retires_meshes || in_meshes;
    }
  }
  for (const std::string& name : names_in(staging)) {
    const Entry staged = look(staging / name);
    const Entry there = look(target / name);
    if ((name == "meshes" || name == "dataset") && staged.dir) {
      if (there.link) refuse("'" + (target / name).string() + "' is a symbolic link; refusing to write through it");
      if (there.exists && !there.dir) refuse("'" + (target / name).string() + "' is not a folder");
      for (const std::string& inner : names_in(staging / name)) {
        const Entry staged_inner = look(staging / name / inner);
        const Entry there_inner = there.exists ? look(target / name / inner) : Entry{};
        const fs::path shown = target / name / inner;
        if (name == "dataset") {
          if (!staged_inner.file) continue;
          if (there_inner.link) refuse("'" + shown.string() + "' is a symbolic link; refusing to write through it");
          if (there_inner.exists && !there_inner.file) refuse("'" + shown.string() + "' is not a file");
          plan.appends.push_back(inner);
        } else {
          plan.moves.push_back(checked_move(inner, staged_inner, there_inner, true, shown));
          plan.meshes = true;
        }
      }
      continue;
    }
    Move move = checked_move(name, staged, there, false, target / name);
    (move.dir ? plan.moves : files).push_back(std::move(move));
  }
  // Files after folders, and the description last: until it is in place the
  // old one stays the robot users load.
  std::stable_partition(files.begin(), files.end(), [](const Move& m) {
    return m.name.size() < 5 || m.name.compare(m.name.size() - 5, 5, ".urdf") != 0;
  });
  for (auto& f : files) plan.moves.push_back(std::move(f));
  return plan;
}

// A log of the output's "dataset" folder the move appends to: its length
// before (-1: not there) and after the staged lines.
struct LogAppend {
  std::intmax_t before = -1;
  std::intmax_t after = 0;
  std::string name;
};

// The journal of a move about to run: its head line, the output folder,
// whether its "meshes" folder is made by the move, the number of logs it
// appends to and whether the "dataset" folder was there ("<n> <0|1>"), one
// line per log ("<before> <after> <name>"), then one line per entry
// in move order ("<in meshes> <replaces> <inode> <name>", in meshes "2" for
// an entry moved out of the output folder, "3" for one moved out of its
// "meshes" folder). Written whole, then renamed into
// place: a kill while it is written leaves no journal, as if the move never
// began.
void write_journal(const fs::path& staging, const fs::path& target, bool makes_meshes, const std::vector<Move>& moves,
                   const std::vector<LogAppend>& logs, bool had_dataset) {
  std::string text = std::string(kJournalHead) + "\n" + target.string() + "\n" + (makes_meshes ? "1" : "0") + "\n" +
                     std::to_string(logs.size()) + " " + (had_dataset ? "1" : "0") + "\n";
  for (const LogAppend& log : logs) {
    text += std::to_string(log.before) + " " + std::to_string(log.after) + " " + log.name + "\n";
  }
  for (const Move& m : moves) {
    text += std::string(m.retire ? (m.in_meshes ? "3" : "2") : m.in_meshes ? "1" : "0") + " " + (m.replaces ? "1" : "0") + " " +
            std::to_string(m.ino) + " " + m.name + "\n";
  }
  std::ofstream out(staging / kJournalPart, std::ios::binary);
  out << text;
  out.close();
  if (!out || ::rename((staging / kJournalPart).c_str(), (staging / kJournal).c_str()) != 0) {
    refuse("cannot write the move journal in '" + staging.string() + "'");
  }
}

// What append_staged_log appends from the staged log `from`: its lines
// that are not empty, each ended by a newline.
std::string staged_log_text(const fs::path& from) {
  std::ifstream in(from, std::ios::binary);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) text += line + "\n";
  }
  return text;
}

// Whether the log at `path`, `size` bytes long, holds from `before` on the
// start of `staged` and nothing else: a kill between two of its lines (or
// within one) left it part of the way there.
bool holds_start_of(const fs::path& path, std::intmax_t before, std::intmax_t size, const std::string& staged) {
  const std::intmax_t from = std::max<std::intmax_t>(before, 0);
  if (size < from || size - from > static_cast<std::intmax_t>(staged.size())) return false;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return tail.empty();
  return staged.compare(0, tail.size(), tail) == 0;
}

// Undoes the part of a move that a killed run carried out: every entry of
// the journal that stands in the output folder as the run staged it (same
// inode) is swapped back with the old entry the staging folder kept, or
// removed when the journal says there was none. Nothing else in the output
// folder is touched, and an entry whose old one is gone from the staging
// folder stays: that is a published entry, not half a move. A move that
// finished (its end mark written, or its journal already removed) is left
// as it is.
//
// A journal of the first form, without a head line (the output folder
// first, entries as "<in meshes> <inode> <name>", "2" for one moved out),
// was written before the first rename, unrenamed, and its end mark went
// before it in the clean-up: a line cut short means nothing was moved, and a
// move whose every entry but those moved out stands in place as staged had
// finished (the URDF goes last); otherwise no clean-up began, the old
// entries are all in the staging folder and the move is undone whole.
//
// False for a journal of a form this build does not know: the staging
// folder may hold the only copy of the earlier output and must stay.
bool roll_back(const fs::path& stale) {
  std::ifstream in(stale / kJournal, std::ios::binary);
  if (!in || look(stale / kMoved).exists) return true;
  std::string head, target_text, meshes_flag;
  if (!std::getline(in, head)) return true;
  const bool first_form = head.starts_with('/');
  if (!first_form && head != kJournalHead && head != kJournalHeadWithoutLogs) return false;
  if (first_form) {
    target_text = head;
  } else if (!std::getline(in, target_text)) {
    return true;
  }
  if (!std::getline(in, meshes_flag) || target_text.empty()) return true;
  const fs::path target(target_text);
  std::vector<LogAppend> logs;
  bool had_dataset = true;
  if (head == kJournalHead) {
    std::string counts;
    if (!std::getline(in, counts)) return true;
    std::size_t count = 0;
    try {
      count = std::stoul(counts);
      had_dataset = counts.size() > 2 && counts.ends_with(" 1");
      for (std::string line; logs.size() < count && std::getline(in, line);) {
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos || second + 1 >= line.size()) return true;
        logs.push_back({std::stoll(line.substr(0, first)), std::stoll(line.substr(first + 1, second - first - 1)),
                        line.substr(second + 1)});
      }
    } catch (const std::exception&) {
      return true;
    }
    if (logs.size() != count) return true;
  }
  struct Done {
    bool in_meshes;
    ino_t ino;
    std::string name;
    bool retired;
    bool replaced;
  };
  std::vector<Done> moves;
  // The first form has no "<replaces>": its entry without an old one had
  // none, so it is removed.
  const std::size_t ino_at = first_form ? 2 : 4;
  for (std::string line; std::getline(in, line);) {
    const std::size_t gap = line.find(' ', ino_at);
    if (line.size() < ino_at + 2 || line[1] != ' ' || (!first_form && line[3] != ' ') || gap == std::string::npos ||
        gap + 1 >= line.size()) {
      return true;
    }
    try {
      moves.push_back({line[0] == '1' || line[0] == '3',
                       static_cast<ino_t>(std::stoull(line.substr(ino_at, gap - ino_at))), line.substr(gap + 1),
                       line[0] == '2' || line[0] == '3', !first_form && line[2] == '1'});
    } catch (const std::exception&) {
      return true;
    }
  }
  const auto in_place = [&](const Done& m) {
    const Entry there = look((m.in_meshes ? target / "meshes" : target) / m.name);
    return m.retired || (there.exists && there.ino == m.ino);
  };
  if (first_form && std::all_of(moves.begin(), moves.end(), in_place)) return true;
  std::error_code ec;
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    const fs::path from = it->in_meshes ? stale / "meshes" : stale;
    const fs::path to = it->in_meshes ? target / "meshes" : target;
    if (it->retired) {
      // Back where it was, unless something took its place since.
      if (look(from / it->name).ino == it->ino && !look(to / it->name).exists) {
        ::rename((from / it->name).c_str(), (to / it->name).c_str());
      }
      continue;
    }
    const Entry there = look(to / it->name);
    if (!there.exists || there.ino != it->ino) continue;
    if (look(from / it->name).exists) {
      ::renameat2(AT_FDCWD, (from / it->name).c_str(), AT_FDCWD, (to / it->name).c_str(), RENAME_EXCHANGE);
    } else if (const fs::path aside = from / (".old-" + it->name); look(aside).exists) {
      fs::remove_all(to / it->name, ec);
      ::rename(aside.c_str(), (to / it->name).c_str());
    } else if (!it->replaced) {
      fs::remove_all(to / it->name, ec);
    }
  }
  if (meshes_flag == "1") ::rmdir((target / "meshes").c_str());
  // A log that took the killed run's lines, or the first of them (the
  // staging folder still holds them all), and nothing after them, is cut
  // back to its length before; one the run made goes, with a "dataset"
  // folder it made.
  for (const LogAppend& log : logs) {
    const fs::path path = target / "dataset" / log.name;
    const std::intmax_t size = static_cast<std::intmax_t>(fs::file_size(path, ec));
    if (ec || look(path).link) continue;
    if (size != log.after &&
        !(size < log.after && holds_start_of(path, log.before, size, staged_log_text(stale / "dataset" / log.name)))) {
      continue;
    }
    if (log.before < 0) {
      ::unlink(path.c_str());
    } else {
      (void)::truncate(path.c_str(), static_cast<off_t>(log.before));
    }
  }
  if (!had_dataset) ::rmdir((target / "dataset").c_str());
  return true;
}

// The bytes append_staged_log appends from the staged log `from`.
std::intmax_t staged_log_bytes(const fs::path& from) {
  return static_cast<std::intmax_t>(staged_log_text(from).size());
}

void append_staged_log(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::string line;
  bool appended = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    util::append_line(to, line);
    appended = true;
  }
  // A log staged without a line is still made where it goes: that it is
  // there is what its readers go by.
  if (!appended) util::append_text(to, "");
}

}  // namespace

OutputStaging::OutputStaging(const fs::path& out_dir) : given_(out_dir) {
  fs::path target = (out_dir.empty() ? fs::current_path() : fs::absolute(out_dir)).lexically_normal();
  if (!target.has_filename() && target != target.root_path()) target = target.parent_path();
  target_ = target;
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  fs::path place;
  try {
    if (fs::exists(status)) {
      if (!fs::is_directory(status)) refuse("the output folder '" + target.string() + "' is not a folder");
      if (!writable(target)) refuse("cannot write into the output folder '" + target.string() + "'");
      target_existed_ = true;
      const fs::path parent = target.parent_path();
      const bool beside = target != target.root_path() && writable(parent) && device_of(parent) &&
                          device_of(parent) == device_of(target);
      place = beside ? parent : target;
    } else {
      place = target.parent_path();
      noted_ = util::note_missing_folders(place);
      std::vector<fs::path> missing;
      for (fs::path p = place; !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.root_path() || !p.has_relative_path()) break;
      }
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
          refuse("cannot create the output folder '" + target.string() + "': " + error_text(errno));
        }
        created_.push_back(*it);
      }
      if (!fs::is_directory(place, ec)) refuse("'" + place.string() + "' is not a folder");
      if (!writable(place)) refuse("cannot create the output folder '" + target.string() + "' in '" + place.string() + "'");
    }
    // A run killed while it staged inside the output folder (its parent
    // could not be written then) left its folder there, and maybe half a
    // move: staging beside the folder, this run clears that one too.
    if (target_existed_ && place != target) recover_stale_staging(target);
    recover_stale_staging(place);
    staging_ = make_staging_folder(place);
    note_staging(staging_, Staged::Live);
  } catch (...) {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    util::forget_made_folders(noted_);
    throw;
  }
}

OutputStaging::~OutputStaging() {
  if (!committed_) {
    std::error_code ec;
    if (!staging_.empty()) {
      fs::remove_all(staging_, ec);
      note_staging(staging_, Staged::Dropped);
    }
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
  }
  util::forget_made_folders(noted_);
}

void OutputStaging::check_targets(const std::string& robot_name, const fs::path& input) const {
  const auto refuse_link = [&](const fs::path& path, const Entry& entry) {
    if (entry.link) refuse("'" + path.string() + "' is a symbolic link; refusing to write through it");
  };
  if (!fs::is_directory(target_)) return;
  const fs::path meshes = target_ / "meshes";
  const Entry meshes_entry = look(meshes);
  refuse_link(meshes, meshes_entry);
  if (meshes_entry.exists && !meshes_entry.dir) refuse("'" + meshes.string() + "' is not a folder");
  if (meshes_entry.dir) refuse_link(meshes / robot_name, look(meshes / robot_name));
  const fs::path dataset = target_ / "dataset";
  const Entry dataset_entry = look(dataset);
  refuse_link(dataset, dataset_entry);
  if (dataset_entry.dir) {
    for (const std::string& name : names_in(dataset)) refuse_link(dataset / name, look(dataset / name));
  }
  const fs::path input_here = input.empty() ? fs::path() : fs::absolute(input).lexically_normal();
  for (const std::string& name : names_in(target_)) {
    if (name.size() <= robot_name.size() || name.compare(0, robot_name.size(), robot_name) != 0) continue;
    if (target_ / name == input_here) continue;
    const char next = name[robot_name.size()];
    if (next == '.' || next == '_') refuse_link(target_ / name, look(target_ / name));
  }
}

void OutputStaging::commit(const std::vector<std::string>& owned) {
  if (committed_) throw std::logic_error("the staged output was already moved into place");
  const std::lock_guard<std::mutex> one_at_a_time(commit_mutex());
  std::error_code ec;
  if (!target_existed_ && !look(target_).exists) {
    // A fresh output folder: the staging folder becomes it in one rename.
    if (::rename(staging_.c_str(), target_.c_str()) == 0) {
      committed_ = true;
      note_staging(staging_, Staged::Moved);
      return;
    }
    fs::create_directory(target_, ec);
  }
  const Plan plan = plan_moves(staging_, target_, owned);
  const DirFd out(AT_FDCWD, target_.string(), false, target_);
  const DirFd staged(AT_FDCWD, staging_.string(), true, staging_);
  std::optional<DirFd> out_meshes, staged_meshes;
  bool makes_meshes = false;
  if (plan.meshes || plan.retires_meshes) {
    makes_meshes = !look_at(out.get(), "meshes").exists;
    if (::mkdirat(out.get(), "meshes", 0777) != 0 && errno != EEXIST) {
      refuse("cannot create '" + (target_ / "meshes").string() + "': " + error_text(errno));
    }
    // What leaves the output's "meshes" folder waits in the staging's.
    if (::mkdirat(staged.get(), "meshes", 0777) != 0 && errno != EEXIST) {
      refuse("cannot create '" + (staging_ / "meshes").string() + "': " + error_text(errno));
    }
    out_meshes.emplace(out.get(), "meshes", true, target_ / "meshes");
    staged_meshes.emplace(staged.get(), "meshes", true, staging_ / "meshes");
  }
  // Every staged entry into place, in plan order.
  const auto move_all = [&] {
    for (const Move& move : plan.moves) {
      const int from = move.in_meshes ? staged_meshes->get() : staged.get();
      const int to = move.in_meshes ? out_meshes->get() : out.get();
      const fs::path shown = move.in_meshes ? target_ / "meshes" / move.name : target_ / move.name;
      // Checked again right before the rename: what stands there now.
      const Entry now = look_at(to, move.name);
      if (move.retire) {
        // Gone already, or no longer the entry planned on: nothing to retire.
        if ((now.file || now.dir) && now.dir == move.dir && now.ino == move.ino) move_entry(to, from, move.name, shown);
        if (move_observer_) move_observer_(move.name);
        continue;
      }
      if (now.link) refuse("'" + shown.string() + "' is a symbolic link; refusing to write through it");
      if (now.exists && now.dir != move.dir) refuse("'" + shown.string() + "' is in the way of what goes there");
      // An entry that is there is swapped, never overwritten, so the
      // staging folder keeps the old one until the move is through.
      if (now.exists) {
        exchange_entries(from, to, move.name, shown);
      } else {
        move_entry(from, to, move.name, shown);
      }
      if (move_observer_) move_observer_(move.name);
    }
  };
  // A kill between two renames, or before every log took its lines, leaves
  // the journal behind; the next run that stages here puts the earlier
  // output back from it (roll_back), its logs as they were.
  const bool had_dataset = look(target_ / "dataset").exists;
  std::vector<LogAppend> log_appends;
  for (const std::string& name : plan.appends) {
    const auto size = fs::file_size(target_ / "dataset" / name, ec);
    const std::intmax_t before = ec ? -1 : static_cast<std::intmax_t>(size);
    log_appends.push_back({before, std::max<std::intmax_t>(before, 0) + staged_log_bytes(staging_ / "dataset" / name), name});
  }
  write_journal(staging_, target_, makes_meshes, plan.moves, log_appends, had_dataset);
  const auto step = [&](const std::string& name) {
    if (step_observer_) step_observer_(name);
  };
  step(kJournal);
  {
    const SignalHold hold;
    // The logs' lengths before the appends, to cut them back to (-1: none).
    std::vector<std::pair<fs::path, std::intmax_t>> logs;
    try {
      move_all();
      // The logs take their lines before the move counts as done: a log
      // that cannot (a full disk) puts the earlier output back with them.
      for (const std::string& name : plan.appends) {
        const fs::path log = target_ / "dataset" / name;
        const auto size = fs::file_size(log, ec);
        logs.emplace_back(log, ec ? -1 : static_cast<std::intmax_t>(size));
        append_staged_log(staging_ / "dataset" / name, log);
        step("appended " + name);
      }
    } catch (...) {
      // A refusal halfway: what was moved goes back before the error leaves.
      for (const auto& [log, size] : logs) {
        if (size < 0) {
          ::unlink(log.c_str());
        } else {
          (void)::truncate(log.c_str(), static_cast<off_t>(size));
        }
      }
      if (!had_dataset) ::rmdir((target_ / "dataset").c_str());
      (void)roll_back(staging_);
      throw;
    }
    std::ofstream(staging_ / kMoved).close();
    step(kMoved);
    committed_ = true;
    note_staging(staging_, Staged::Moved);
    // The journal goes first: without it no later run can take this move
    // for one that died, whatever part of the clean-up a kill cuts short.
    ::unlink((staging_ / kJournal).c_str());
    step("removed " + std::string(kJournal));
    // The staging folder now holds what the moves replaced.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(staging_, ec)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    for (const std::string& name : left) {
      fs::remove_all(staging_ / name, ec);
      step("removed " + name);
    }
    fs::remove_all(staging_, ec);
    // A "meshes" folder the earlier output alone used goes with it.
    if (plan.retires_meshes) ::unlinkat(out.get(), "meshes", AT_REMOVEDIR);
  }
}

fs::path OutputStaging::final_path(const fs::path& path) const {
  const fs::path relative = path.lexically_relative(staging_);
  if (relative.empty() || *relative.begin() == "..") return path;
  return relative == "." ? given_ : given_ / relative;
}

HeldStaging hold_live_staging() {
  // Never unlocked: the process ends before anything could wait on them.
  commit_mutex().lock();
  LiveStaging& all = live_staging();
  all.mutex.lock();
  return {.folders = {all.folders.begin(), all.folders.end()}, .moved = all.moved};
}

std::size_t recover_stale_staging(const fs::path& folder) {
  std::size_t removed = 0;
  for (const fs::path& stale : stale_staging_folders(folder)) {
    if (!roll_back(stale)) continue;
    std::error_code ec;
    fs::remove_all(stale, ec);
    if (!ec) ++removed;
  }
  return removed;
}

std::vector<fs::path> stale_staging_folders(const fs::path& folder) {
  std::vector<fs::path> stale;
  std::error_code ec;
  const std::string prefix = staging_prefix();
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos) continue;
    pid_t pid = 0;
    try {
      pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    } catch (const std::exception&) {
      continue;
    }
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (pid <= 0 || (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    stale.push_back(e.path());
  }
  std::sort(stale.begin(), stale.end());
  return stale;
}

}  // namespace vantorel::finish
