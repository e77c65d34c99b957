/*
 * Sends one JSON usage event per call over HTTP and looks after the small files in config_dir()
 * that go with it. record passes the endpoint and std::cerr to record_to, which asks disabled(),
 * shows the notice, builds the payload on the calling thread and hands it to a detached thread
 * running post. Caller and sender share a SendState, which tells the caller that the send is over,
 * and the counter g_in_flight, which finish reads to choose between returning and ending the
 * process. The opt-out test has to come before the other steps, because both the notice and the id
 * create files.
 */
#include "vantorel/telemetry/telemetry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "vantorel/dotenv.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"
#include "vantorel/version.h"

#ifndef VANTOREL_PYTHON_VERSION
#define VANTOREL_PYTHON_VERSION ""
#endif

namespace vantorel::telemetry {
namespace {

namespace fs = std::filesystem;

// One affirmative value is enough: a "0" in one variable does not cancel a "1" in the other.
constexpr std::array<const char*, 2> kOptOutVariables = {"ORVANEL_NO_TELEMETRY", "DO_NOT_TRACK"};
// Two digits for each of the 16 bytes new_id draws; is_id refuses any other length, so the two
// must change together.
constexpr std::size_t kIdDigits = 32;

constexpr const char* kNotice =
    "orvanel-urdf sends anonymous usage metrics (a random id, the version, the event,\n"
    "the input file's extension, whether the conversion succeeded, the operating\n"
    "system and the Python version of this build) so we can see if the tool is used.\n"
    "No file contents or personal data are sent. Opt out any time with ORVANEL_NO_TELEMETRY=1.\n";

std::atomic<int> g_in_flight{0};

// Whether something is at `path`, links not followed. A path that runs
// through a file ("not a directory") names nothing; any other error throws.
bool entry_exists(const fs::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link named telemetry_off still counts as present
  // and opts out.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw std::runtime_error("cannot look at " + path.string());
}

bool is_id(std::string_view text) {
  if (text.size() != kIdDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A random version 4 UUID as 32 lower-case hex digits.
std::string new_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for, so each round goes on at `got`; a call
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes");
    got += static_cast<std::size_t>(n);
  }
  // Sets the version and variant bits. In byte 6, 0xab becomes 0x0b | 0x40 = 0x4b, so the 13th
  // digit is '4'; in byte 8, 0xff becomes 0x3f | 0x80 = 0xbf, so the 17th digit is 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0f];
  }
  return id;
}

// The id held in an existing file, opened without following a link and
// only when it is a regular file; "anon" for anything else.
std::string read_id(int fd) {
  // Takes over `fd` and closes it. The type is tested on the open descriptor, so the file tested
  // is the file read even if the path is replaced meanwhile.
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::array<char, 128> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) text.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Stripping accepts an id followed by a line feed; a failed read leaves "", which is_id turns
  // down.
  const std::string id(util::py_strip(text));
  return is_id(id) ? id : "anon";
}

// Writes `text` into a new file (never through a link, never over an
// existing one); false when it cannot.
bool write_new_file(const fs::path& path, std::string_view text, mode_t mode) {
  // O_EXCL makes creation itself the test for existence: when two processes race, one creates the
  // file and the other gets false.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first so that the descriptor is released after a short write too.
  return ::close(fd) == 0 && whole;
}

bool dotenv_opts_out() {
  const std::optional<fs::path> file = dotenv::find_dotenv();
  if (!file) return false;
  for (const auto& [name, value] : dotenv::parse(util::read_text_file(*file))) {
    for (const char* variable : kOptOutVariables) {
      if (name == variable && opts_out(value)) return true;
    }
  }
  return false;
}

std::string os_name() {
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  return util::ascii_lower(names.sysname);
}

std::string extension_text(std::string_view input_ext) {
  std::string text(input_ext);
  // Python's str.lower() on a suffix: ASCII is all a suffix of ours holds.
  text = util::ascii_lower(text);
  // ".STEP" arrives here as ".step" and gives "step"; "..obj" gives "obj"; text that is empty or
  // all dots gives "".
  const std::size_t first = text.find_first_not_of('.');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Held through shared_ptr by the caller and the sending thread, since the caller may time out and
// return first. `done` is read and written under `mutex`.
struct SendState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

}  // namespace

std::string endpoint_from_environment() {
  const std::optional<std::string> value = dotenv::get_real_env("ORVANEL_TELEMETRY_URL");
  return value ? std::string(util::py_strip(*value)) : std::string();
}

bool opts_out(std::string_view value) {
  const std::string word = util::ascii_lower(util::py_strip(value));
  return word == "1" || word == "true" || word == "yes" || word == "on";
}

bool disabled() {
  try {
    for (const char* variable : kOptOutVariables) {
      const std::optional<std::string> value = util::get_env(variable);
      if (value && opts_out(*value)) return true;
    }
    if (dotenv_opts_out()) return true;
    return entry_exists(config_dir() / "telemetry_off");
  } catch (...) {
    // When in doubt, nothing is sent.
    return true;
  }
}

fs::path config_dir() {
  const std::optional<std::string> xdg = util::get_env("XDG_CONFIG_HOME");
  // An empty value counts as unset; joined as it is, it would give a folder relative to the
  // working folder.
  if (xdg && !xdg->empty()) return fs::path(*xdg) / "orvanel-urdf";
  std::optional<std::string> home = util::get_env("HOME");
  if (!home || home->empty()) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    // getpwuid_r returns 0 with `found` null when the user has no entry, hence both tests. pw_dir
    // points into `buffer`, so it is copied into `home` before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
      home = found->pw_dir;
    } else {
      throw std::runtime_error("no home folder for the telemetry configuration");
    }
  }
  return fs::path(*home) / ".config" / "orvanel-urdf";
}

std::string install_id() {
  try {
    const fs::path dir = config_dir();
    fs::create_directories(dir);
    const fs::path path = dir / "install_id";
    // O_NOFOLLOW makes a link fail with an error other than ENOENT, which ends in "anon" below;
    // O_NONBLOCK keeps a FIFO of this name from holding up the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return read_id(fd);
    if (errno != ENOENT) return "anon";
    const std::string id = new_id();
    // A new id is used only once it is stored; otherwise a folder that cannot be written would
    // yield a different id on each run.
    return write_new_file(path, id, 0600) ? id : "anon";
  } catch (...) {
    return "anon";
  }
}

void maybe_disclose(std::ostream& err) {
  try {
    const fs::path dir = config_dir();
    const fs::path marker = dir / "telemetry_notice_shown";
    if (entry_exists(marker)) return;
    fs::create_directories(dir);
    // The marker first: a notice is never shown twice, and never where its
    // marker cannot be kept.
    if (!write_new_file(marker, "1", 0644)) return;
    err << kNotice << kDisableDoc << "\n" << std::flush;
  } catch (...) {
    // The notice is best effort; so is every other step here.
  }
}

Json event_payload(const std::string& event, const std::string& input_ext, std::optional<bool> ok) {
  return Json{{"install_id", install_id()},
              {"version", kVersion},
              {"event", event},
              {"input_ext", extension_text(input_ext)},
              {"ok", ok ? Json(*ok) : Json(nullptr)},
              {"os", os_name()},
              {"py", VANTOREL_PYTHON_VERSION}};
}

void post(const std::string& endpoint, const Json& payload) {
  try {
    util::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    const auto version = payload.find("version");
    const std::string agent = version != payload.end() && version->is_string() ? version->get<std::string>() : "?";
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "orvanel-urdf/" + agent}};
    request.body = util::json_dumps(payload);
    request.timeout_s = kSendSeconds;
    request.connect_timeout_s = kSendSeconds;
    request.total_timeout_s = kSendSeconds;
    // The answer is never read: its first byte ends the transfer.
    request.max_body_bytes = 0;
    util::http_request(request);
  } catch (...) {
    // Unreachable, refused, slow, an error status, an answer: all the same.
  }
}

void record_to(const std::string& endpoint, const std::string& event, const std::string& input_ext,
               std::optional<bool> ok, std::ostream& err) {
  if (endpoint.empty()) return;
  try {
    if (disabled()) return;
    maybe_disclose(err);
    auto payload = std::make_shared<const Json>(event_payload(event, input_ext, ok));
    auto state = std::make_shared<SendState>();
    // Counted before the thread exists, so that finish cannot read 0 while a send is starting.
    ++g_in_flight;
    try {
      // Captures copies, because record_to may return while post is still using them.
      std::thread([endpoint, payload, state] {
        post(endpoint, *payload);
        {
          // Setting `done` under the lock keeps the change from falling between the waiter's test
          // and its sleep, where the wake-up would be lost.
          std::lock_guard lock(state->mutex);
          state->done = true;
        }
        state->done_cv.notify_all();
        --g_in_flight;
      }).detach();
    } catch (...) {
      // The thread could not be started, so its own decrement will not run and the count is taken
      // back here.
      --g_in_flight;
      throw;
    }
    std::unique_lock lock(state->mutex);
    // The predicate covers spurious wake-ups and a send that finished before the wait began. A
    // timeout is not told apart from success.
    state->done_cv.wait_for(lock, std::chrono::duration<double>(kSendSeconds), [&] { return state->done; });
  } catch (...) {
    // Usage reporting never fails or stops the command.
  }
}

void record(const std::string& event, const std::string& input_ext, std::optional<bool> ok) {
  // Read once: a later change of the variable has no effect on this process.
  static const std::string endpoint = endpoint_from_environment();
  if (endpoint.empty()) return;
  record_to(endpoint, event, input_ext, ok, std::cerr);
}

int sends_in_flight() { return g_in_flight.load(); }

int finish(int status) {
  if (sends_in_flight() == 0) return status;
  std::cout.flush();
  std::cerr.flush();
  // _Exit runs no exit handlers or static destructors and need not flush buffered output, so the
  // flushing is done by hand first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vantorel::telemetry
