// The caller's side of the worker programs (the reader worker and the physics
// worker): spawning, a small pool of warm workers, one framed request and
// reply per call under a deadline, and the status of a worker that did not
// answer.

#include "vantorel/mesh/reader_worker.h"

#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"

namespace vantorel::mesh {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWorkerName = "vantorel-reader-worker";
// Idle workers of one program kept for the next request; more concurrent
// requests spawn more.
constexpr std::size_t kMaxIdleWorkers = 4;
// A warm worker is retired after this many files, so whatever the importers
// leak stays small.
constexpr int kMaxLoadsPerWorker = 64;
// The CBOR head of a reply never comes near this.
constexpr std::uint64_t kMaxHeadBytes = std::uint64_t{256} << 20;

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  int reply_fd = -1;
  std::uint64_t memory_mb = 0;
  std::filesystem::path program;
  int loads = 0;
};

// Kills (when still running) and reaps; returns the wait status. A worker
// that closed its socket is given two seconds to finish dying on its own, so
// that its real end (a signal, an exit code) can be reported; `killed_here`,
// when given, is told whether the end was this side's kill.
int end_worker(Worker& worker, bool kill_first, bool* killed_here = nullptr) {
  if (worker.fd >= 0) ::close(worker.fd);
  if (worker.reply_fd >= 0) ::close(worker.reply_fd);
  worker.fd = -1;
  worker.reply_fd = -1;
  if (killed_here != nullptr) *killed_here = false;
  if (!kill_first) {
    for (int waited_ms = 0; waited_ms < 2000; waited_ms += 10) {
      if (const std::optional<int> status = util::try_reap(worker.pid)) return *status;
      ::usleep(10'000);
    }
  }
  if (killed_here != nullptr) *killed_here = true;
  ::kill(worker.pid, SIGKILL);
  return util::reap(worker.pid);
}

class Pool {
 public:
  // Every idle worker is told to end before any is waited for, so that
  // their ends (each unmapping its libraries) overlap instead of queueing
  // behind one another at the process's exit.
  ~Pool() {
    if (owner_ != ::getpid()) return;
    for (Worker& worker : idle_) ::kill(worker.pid, SIGKILL);
    for (Worker& worker : idle_) end_worker(worker, true);
    for (const pid_t pid : ending_) util::reap(pid);
  }
  // Kills every idle worker and returns at once: each is reaped later (by
  // the next call that takes a worker, or at the process's end), by when it
  // has had the time to unmap what it used.
  void end_idle() {
    std::lock_guard lock(mutex_);
    if (owner_ != ::getpid()) return;
    for (Worker& worker : idle_) {
      ::close(worker.fd);
      ::close(worker.reply_fd);
      ::kill(worker.pid, SIGKILL);
      ending_.push_back(worker.pid);
    }
    idle_.clear();
  }
  std::optional<Worker> take(const std::filesystem::path& program, std::uint64_t memory_mb) {
    std::lock_guard lock(mutex_);
    // In a forked copy of the process the idle workers are the original's:
    // forgotten here, never used or ended.
    if (owner_ != ::getpid()) {
      for (Worker& worker : idle_) {
        ::close(worker.fd);
        ::close(worker.reply_fd);
      }
      idle_.clear();
      ending_.clear();
      owner_ = ::getpid();
    }
    std::erase_if(ending_, [](pid_t pid) { return util::try_reap(pid).has_value(); });
    // The most recently used worker of this program first; workers of other
    // programs (the reader and the physics worker share the pool) stay.
    for (std::size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].program != program) continue;
      Worker worker = std::move(idle_[i]);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      int status = 0;
      const bool alive = ::waitpid(worker.pid, &status, WNOHANG) == 0;
      if (alive && worker.memory_mb == memory_mb) return worker;
      end_worker(worker, alive);
    }
    return std::nullopt;
  }
  // How many idle workers of `program` are waiting.
  std::size_t idle_count(const std::filesystem::path& program) {
    std::lock_guard lock(mutex_);
    if (owner_ != ::getpid()) return 0;
    return static_cast<std::size_t>(
        std::count_if(idle_.begin(), idle_.end(), [&](const Worker& idle) { return idle.program == program; }));
  }
  void give_back(Worker worker) {
    std::unique_lock lock(mutex_);
    const auto same = std::count_if(idle_.begin(), idle_.end(),
                                    [&](const Worker& idle) { return idle.program == worker.program; });
    if (owner_ == ::getpid() && static_cast<std::size_t>(same) < kMaxIdleWorkers &&
        worker.loads < kMaxLoadsPerWorker) {
      idle_.push_back(std::move(worker));
      return;
    }
    lock.unlock();
    end_worker(worker, true);
  }

 private:
  std::mutex mutex_;
  std::vector<Worker> idle_;
  std::vector<pid_t> ending_;  // killed by end_idle, not yet reaped
  pid_t owner_ = ::getpid();
};

Pool& pool() {
  static Pool instance;
  return instance;
}

[[noreturn]] void start_failed(const char* what) {
  throw ReaderNotStarted(std::string("could not be started: ") + what + ": " + std::strerror(errno));
}

Worker spawn_worker(const std::filesystem::path& program, std::uint64_t memory_mb) {
  const int reply_fd = ::memfd_create("vantorel-worker-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (reply_fd < 0) start_failed("memfd_create");
  if (::fcntl(reply_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    ::close(reply_fd);
    start_failed("fcntl");
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ::close(reply_fd);
    start_failed("socketpair");
  }
  util::WorkerConfinement confinement;
  confinement.memory_mb = memory_mb;
  util::SpawnOptions spawn{program, util::confinement_args(confinement),
                           {{fds[1], WORKER_SOCKET_FD}, {reply_fd, WORKER_REPLY_FD}}};
  pid_t pid = -1;
  try {
    pid = util::spawn_process(spawn);
  } catch (const std::system_error& error) {
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(reply_fd);
    throw ReaderNotStarted("could not be started: " + program.filename().string() + ": " +
                              std::strerror(error.code().value()));
  }
  ::close(fds[1]);
  return Worker{pid, fds[0], reply_fd, memory_mb, program, 0};
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

enum class Read { kDone, kEnded, kTimedOut };

// Fills [data, data + size) from the socket before the deadline.
Read receive_all(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Read::kTimedOut;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return Read::kEnded;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Read::kEnded;
    }
    if (n == 0) return Read::kEnded;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Read::kDone;
}

// The reply the worker left in its shared memory file, mapped read-only
// for as long as this object lives.
class MappedReply {
 public:
  MappedReply(int fd, std::uint64_t size) : fd_(fd), size_(size) {
    struct stat info {};
    if (size == 0 || ::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < size) {
      throw ReaderWorkerFailure("sent a malformed reply: past the end of its memory");
    }
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<const char*>(at);
  }
  ~MappedReply() {
    ::munmap(const_cast<char*>(data_), size_);
    // Whatever lies beyond the memory a worker keeps goes back to the system.
    if (size_ > WORKER_KEPT_REPLY_BYTES) {
      ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(WORKER_KEPT_REPLY_BYTES),
                  static_cast<off_t>(size_ - WORKER_KEPT_REPLY_BYTES));
    }
  }
  MappedReply(const MappedReply&) = delete;
  MappedReply& operator=(const MappedReply&) = delete;
  std::string_view bytes() const { return {data_, size_}; }

 private:
  int fd_;
  std::uint64_t size_;
  const char* data_ = nullptr;
};

bool ran_out_of_memory(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == WORKER_EXIT_OUT_OF_MEMORY; }

// A signal no file makes a reader raise: a kill (a user's, the kernel's
// out-of-memory killer's), a termination, a terminal's interrupt, quit or
// hang-up. A crash (a segmentation fault, an abort) stays the file's doing,
// as far as anyone knows.
bool stopped_from_outside(int status) {
  if (!WIFSIGNALED(status)) return false;
  const int signal = WTERMSIG(status);
  return signal == SIGKILL || signal == SIGTERM || signal == SIGINT || signal == SIGQUIT || signal == SIGHUP;
}

// Whether this process may raise a hard limit (CAP_SYS_RESOURCE among its
// effective capabilities), as a worker it starts then may too.
bool may_raise_hard_limits() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("CapEff:")) continue;
    try {
      constexpr int kCapSysResource = 24;
      return (std::stoull(line.substr(7), nullptr, 16) >> kCapSysResource) & 1U;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

}  // namespace

std::uint64_t effective_memory_mb(std::uint64_t memory_mb, std::optional<std::uint64_t> soft_mb,
                                  std::optional<std::uint64_t> hard_mb, bool may_raise_hard) {
  if (memory_mb == 0 || !soft_mb) return memory_mb == 0 ? soft_mb.value_or(0) : memory_mb;
  // The worker sets its soft and hard limit to its own: always allowed up
  // to the hard limit it inherited (a soft-only `ulimit -S -v` below is then
  // raised over), beyond it only with the right to raise a hard limit.
  // Refused, it keeps the soft limit it inherited.
  return !hard_mb || memory_mb <= *hard_mb || may_raise_hard ? memory_mb : *soft_mb;
}

namespace {

// The limit a worker ran under, with the limits this process passes on.
std::uint64_t effective_memory_mb(std::uint64_t memory_mb) {
  rlimit inherited{};
  if (::getrlimit(RLIMIT_AS, &inherited) != 0) return memory_mb;
  const auto mib = [](rlim_t bytes) {
    return bytes == RLIM_INFINITY ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(bytes) >> 20);
  };
  return mesh::effective_memory_mb(memory_mb, mib(inherited.rlim_cur), mib(inherited.rlim_max), may_raise_hard_limits());
}

std::string describe_end(int status, std::uint64_t memory_mb) {
  if (ran_out_of_memory(status)) {
    return "exceeded the memory limit of " + std::to_string(effective_memory_mb(memory_mb)) + " MiB";
  }
  return util::describe_worker_end(status);
}

struct StreamEnded {};
struct StreamTimedOut {};

// One request on one worker. A worker whose reply was read to its end goes
// back to the pool; on any other outcome it is ended and the failure thrown.
// `sent`, when given, is told once the whole request has gone.
void exchange(Worker worker, const RequestFrame& request, const ReaderLimits& limits,
              const std::function<void(ReplyReader&)>& consume, const std::function<void()>& sent) {
  const Clock::time_point deadline = Clock::now() + limits.timeout;
  const auto source = [&](char* data, std::size_t size) {
    const Read read = receive_all(worker.fd, data, size, deadline);
    if (read == Read::kTimedOut) throw StreamTimedOut{};
    if (read == Read::kEnded) throw StreamEnded{};
  };
  std::optional<ReplyReader> reply;
  bool retire = false;
  try {
    const std::uint64_t request_size = request.size();
    if (!send_all(worker.fd, reinterpret_cast<const char*>(&request_size), sizeof request_size) ||
        !send_all(worker.fd, request.prefix.data(), request.prefix.size())) {
      throw StreamEnded{};
    }
    for (const std::string_view block : request.blocks) {
      if (!send_all(worker.fd, block.data(), block.size())) throw StreamEnded{};
    }
    if (sent) sent();
    std::uint64_t reply_size = 0;
    source(reinterpret_cast<char*>(&reply_size), sizeof reply_size);
    if (reply_size > limits.memory_mb << 20) {
      throw ReaderWorkerFailure("sent a malformed reply: " + std::to_string(reply_size) + " bytes announced");
    }
    const MappedReply mapped(worker.reply_fd, reply_size);
    reply.emplace(mapped.bytes());
    consume(*reply);
    reply->finish();
    retire = reply->head().is_object() && reply->head().value(WORKER_RETIRE_KEY, false);
  } catch (const StreamTimedOut&) {
    end_worker(worker, true);
    throw ReaderWorkerFailure("timed out after " + std::to_string(limits.timeout.count()) + " s");
  } catch (const StreamEnded&) {
    // The worker closed its end: it is dying or dead; wait for how it ended.
    bool killed_here = false;
    const int status = end_worker(worker, false, &killed_here);
    if (ran_out_of_memory(status)) throw ReaderOutOfMemory(describe_end(status, worker.memory_mb));
    if (!killed_here && stopped_from_outside(status)) {
      throw ReaderStopped("was killed: signal " + std::to_string(WTERMSIG(status)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == util::WORKER_EXIT_NOT_CALLERS_CHILD) {
      throw ReaderNotCallersChild(describe_end(status, worker.memory_mb));
    }
    throw ReaderWorkerFailure(describe_end(status, worker.memory_mb));
  } catch (...) {
    // A refusal read to its end leaves the worker in step with us.
    if (reply && reply->remaining() == 0) {
      ++worker.loads;
      pool().give_back(std::move(worker));
    } else {
      end_worker(worker, true);
    }
    throw;
  }
  if (retire) {
    end_worker(worker, true);
    return;
  }
  ++worker.loads;
  pool().give_back(std::move(worker));
}

}  // namespace

ReaderLimits worker_limits(const char* timeout_variable, const char* memory_variable) {
  ReaderLimits limits;
  const auto seconds = static_cast<std::uint64_t>(limits.timeout.count());
  limits.timeout = std::chrono::seconds(
      static_cast<std::chrono::seconds::rep>(util::env_positive_count(timeout_variable, seconds)));
  limits.memory_mb = util::env_positive_count(memory_variable, limits.memory_mb);
  return limits;
}

ReaderLimits reader_limits(const std::filesystem::path& input) {
  ReaderLimits limits = reader_limits();
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(input, error);
  limits.timeout = reader_deadline(error ? 0 : bytes, limits.timeout);
  limits.max_placed = placed_budget(error ? 0 : bytes);
  return limits;
}

std::uint64_t placed_budget(std::uintmax_t file_bytes) {
  const std::uint64_t bytes = file_bytes;
  const std::uint64_t scaled =
      bytes > std::numeric_limits<std::uint64_t>::max() / kPlacedPerFileByte ? std::numeric_limits<std::uint64_t>::max()
                                                                            : bytes * kPlacedPerFileByte;
  return std::max(kPlacedFloor, scaled);
}

Json scene_request(const std::filesystem::path& path, const ReaderLimits& limits) {
  return Json{{"op", "scene"},
              {"path", std::filesystem::absolute(path).string()},
              {"max_zip_entry_mb", limits.max_zip_entry_mb},
              {"max_polygon_corners", limits.max_polygon_corners},
              {"max_node_depth", limits.max_node_depth},
              {"max_placed", limits.max_placed},
              {"max_json_depth", limits.max_json_depth}};
}

std::chrono::seconds reader_deadline(std::uintmax_t file_bytes, std::chrono::seconds ceiling) {
  constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
  const std::uintmax_t whole_mib = file_bytes / kMiB;
  // Counted in whole MiB against the ceiling first, so no product overflows.
  const auto per = static_cast<std::uintmax_t>(kReaderDeadlinePerMiB.count());
  const auto room = ceiling > kReaderBaseDeadline ? static_cast<std::uintmax_t>((ceiling - kReaderBaseDeadline).count())
                                                  : std::uintmax_t{0};
  if (whole_mib >= room / per + 1) return ceiling;
  return std::min(ceiling, kReaderBaseDeadline + std::chrono::seconds(static_cast<std::int64_t>(whole_mib * per)));
}

ReaderLimits reader_limits() { return worker_limits("VANTOREL_READER_TIMEOUT_S", "VANTOREL_READER_MEMORY_MB"); }

std::filesystem::path worker_beside_library(const char* name, const char* variable) {
  return util::program_beside_library(name, variable);
}

std::filesystem::path reader_worker_path() { return worker_beside_library(kWorkerName, "VANTOREL_READER_WORKER"); }

void run_in_worker(const std::filesystem::path& program, const Json& request, const ReaderLimits& limits,
                   const std::function<void(ReplyReader&)>& consume) {
  run_in_worker(program, request, {}, limits, consume);
}

void run_in_worker(const std::filesystem::path& program, const Json& request,
                   std::vector<std::string_view> blocks, const ReaderLimits& limits,
                   const std::function<void(ReplyReader&)>& consume, const std::function<void()>& sent) {
  const RequestFrame frame = frame_request(request, std::move(blocks));
  std::optional<Worker> warm = pool().take(program, limits.memory_mb);
  exchange(warm ? std::move(*warm) : spawn_worker(program, limits.memory_mb), frame, limits, consume, sent);
}

void prewarm_worker(const std::filesystem::path& program, const ReaderLimits& limits, std::size_t idle) {
  for (std::size_t have = pool().idle_count(program); have < std::min(idle, kMaxIdleWorkers); ++have) {
    try {
      pool().give_back(spawn_worker(program, limits.memory_mb));
    } catch (const ReaderWorkerFailure&) {
      return;  // the request that needs the worker will report why it cannot start
    }
  }
}

void end_idle_workers() { pool().end_idle(); }

void run_in_reader_worker(const Json& request, const ReaderLimits& limits,
                          const std::function<void(ReplyReader&)>& consume) {
  run_in_worker(reader_worker_path(), request, limits, consume);
}

// --- Request frame -------------------------------------------------------

namespace {

// The marker of `bytes` sent as the frame's next block.
Json block_marker(std::string_view bytes, std::vector<std::string_view>& blocks) {
  blocks.push_back(bytes);
  return Json::binary({}, kRequestBlockTag + (blocks.size() - 1));
}

// `value` with each binary of kRequestBlockBytes or more left out as a block.
Json head_of(const Json& value, std::vector<std::string_view>& blocks) {
  switch (value.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = head_of(it.value(), blocks);
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& item : value) out.push_back(head_of(item, blocks));
      return out;
    }
    case Json::value_t::binary: {
      const Json::binary_t& bytes = value.get_binary();
      if (bytes.size() < kRequestBlockBytes) return value;
      return block_marker(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), blocks);
    }
    default:
      return value;
  }
}

void append_u64(std::string& out, std::uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// Fills the block markers of `value` from `blocks`, each block once.
void fill_blocks(Json& value, const std::vector<std::string_view>& blocks, std::vector<char>& used) {
  if (value.is_object() || value.is_array()) {
    for (Json& item : value) fill_blocks(item, blocks, used);
    return;
  }
  if (!value.is_binary()) return;
  Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() < kRequestBlockTag) return;
  const std::uint64_t index = bytes.subtype() - kRequestBlockTag;
  if (index >= blocks.size() || used[index] || !bytes.empty()) {
    throw std::invalid_argument("request frame names block " + std::to_string(index) + " wrongly");
  }
  used[index] = 1;
  const std::string_view block = blocks[index];
  bytes.assign(block.begin(), block.end());
  bytes.clear_subtype();
}

}  // namespace

std::uint64_t RequestFrame::size() const {
  std::uint64_t total = prefix.size();
  for (const std::string_view block : blocks) total += block.size();
  return total;
}

RequestFrame frame_request(const Json& request) { return frame_request(request, {}); }

RequestFrame frame_request(const Json& request, std::vector<std::string_view> blocks) {
  RequestFrame frame;
  frame.blocks = std::move(blocks);
  const std::vector<std::uint8_t> head = Json::to_cbor(head_of(request, frame.blocks));
  frame.prefix.reserve(2 * sizeof(std::uint64_t) + head.size() + sizeof(std::uint64_t) * frame.blocks.size());
  append_u64(frame.prefix, head.size());
  frame.prefix.append(reinterpret_cast<const char*>(head.data()), head.size());
  append_u64(frame.prefix, frame.blocks.size());
  for (const std::string_view block : frame.blocks) append_u64(frame.prefix, block.size());
  return frame;
}

Json request_bytes(std::string_view bytes, std::vector<std::string_view>& blocks) {
  if (bytes.size() < kRequestBlockBytes) return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return block_marker(bytes, blocks);
}

Json read_request_frame(std::string_view payload) {
  const auto take_u64 = [&] {
    if (payload.size() < sizeof(std::uint64_t)) throw std::invalid_argument("request frame ends inside a size");
    std::uint64_t value = 0;
    std::memcpy(&value, payload.data(), sizeof value);
    payload.remove_prefix(sizeof value);
    return value;
  };
  const std::uint64_t head_size = take_u64();
  if (head_size > payload.size()) throw std::invalid_argument("request frame's head runs past its bytes");
  const std::string_view head = payload.substr(0, static_cast<std::size_t>(head_size));
  payload.remove_prefix(static_cast<std::size_t>(head_size));
  const std::uint64_t count = take_u64();
  if (count > payload.size() / sizeof(std::uint64_t)) {
    throw std::invalid_argument("request frame's block count runs past its bytes");
  }
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(count));
  for (std::uint64_t& size : sizes) size = take_u64();
  std::vector<std::string_view> blocks;
  blocks.reserve(sizes.size());
  for (const std::uint64_t size : sizes) {
    if (size > payload.size()) throw std::invalid_argument("request frame's blocks run past its bytes");
    blocks.push_back(payload.substr(0, static_cast<std::size_t>(size)));
    payload.remove_prefix(static_cast<std::size_t>(size));
  }
  if (!payload.empty()) throw std::invalid_argument("request frame has bytes past its blocks");
  Json request = Json::from_cbor(head.begin(), head.end(), true, true, Json::cbor_tag_handler_t::store);
  std::vector<char> used(blocks.size(), 0);
  fill_blocks(request, blocks, used);
  if (std::ranges::find(used, 0) != used.end()) throw std::invalid_argument("request frame has a block no value names");
  return request;
}

// --- Reply frame ---------------------------------------------------------

ReplyWriter::ReplyWriter(const Json& head, std::size_t body_bytes, ReplySink& sink) {
  const std::vector<std::uint8_t> cbor = Json::to_cbor(head);
  const std::uint64_t size = cbor.size();
  total_ = sizeof size + cbor.size() + body_bytes;
  data_ = sink.reserve(total_);
  std::memcpy(extend(sizeof size), &size, sizeof size);
  std::memcpy(extend(cbor.size()), cbor.data(), cbor.size());
}

char* ReplyWriter::extend(std::size_t bytes) {
  if (bytes > total_ - used_) throw std::logic_error("reply body larger than announced");
  used_ += bytes;
  return data_ + used_ - bytes;
}

std::size_t ReplyWriter::finish() const {
  if (used_ != total_) throw std::logic_error("reply body smaller than announced");
  return total_;
}

ReplyReader::ReplyReader(std::string_view bytes) : bytes_(bytes) {
  std::uint64_t head_size = 0;
  std::memcpy(&head_size, take(sizeof head_size), sizeof head_size);
  if (head_size > kMaxHeadBytes || head_size > remaining()) {
    throw ReaderWorkerFailure("sent a malformed reply: head of " + std::to_string(head_size) + " bytes");
  }
  const char* head = take(static_cast<std::size_t>(head_size));
  // Copied first: the worker can still write to the memory the reply is in.
  const std::string copy(head, static_cast<std::size_t>(head_size));
  try {
    head_ = Json::from_cbor(copy);
  } catch (const nlohmann::json::exception& error) {
    throw ReaderWorkerFailure(std::string("sent a malformed reply: ") + error.what());
  }
}

std::size_t ReplyReader::row_count(const Json& count, std::size_t row_bytes) const {
  if (!count.is_number_unsigned()) throw ReaderWorkerFailure("sent a malformed reply: a row count is not a number");
  const std::uint64_t n = count.get<std::uint64_t>();
  if (n > remaining() / row_bytes) {
    throw ReaderWorkerFailure("sent a malformed reply: " + std::to_string(n) + " rows announced, " +
                              std::to_string(remaining()) + " bytes left");
  }
  return static_cast<std::size_t>(n);
}

const char* ReplyReader::take(std::size_t size) {
  if (remaining() < size) throw ReaderWorkerFailure("sent a malformed reply: it is truncated");
  offset_ += size;
  return bytes_.data() + offset_ - size;
}

Faces ReplyReader::index_rows(const Json& count, Index num_vertices) {
  const std::size_t n = row_count(count, 3 * sizeof(std::uint32_t));
  Faces faces(static_cast<Index>(n), 3);
  index_rows_into(n, num_vertices, 0, faces.data());
  return faces;
}

void ReplyReader::index_rows_into(std::size_t n, Index num_vertices, Index offset, Index* to) {
  const char* from = take(n * 3 * sizeof(std::uint32_t));
  bool ok = true;
  for (std::size_t i = 0; i < 3 * n; ++i) {
    std::uint32_t index;
    std::memcpy(&index, from + i * sizeof index, sizeof index);
    to[i] = offset + index;
    ok &= static_cast<Index>(index) < num_vertices;
  }
  if (!ok) throw ReaderWorkerFailure("sent a malformed reply: a face index is out of range");
}

void ReplyReader::finish() const {
  if (remaining() != 0) throw ReaderWorkerFailure("sent a malformed reply: trailing bytes");
}

void check_face_indices(const Faces& faces, Index num_vertices) {
  const Index* f = faces.data();
  const Index n = faces.size();
  bool ok = true;
  for (Index i = 0; i < n; ++i) ok &= (f[i] >= 0) & (f[i] < num_vertices);
  if (!ok) throw ReaderWorkerFailure("sent a malformed reply: a face index is out of range");
}

namespace {

// Whether `error`, or a failure nested behind it, is a `Failure`.
template <typename Failure>
bool is_or_nests(const std::exception& error) {
  if (dynamic_cast<const Failure*>(&error)) return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return is_or_nests<Failure>(cause);
  } catch (...) {
  }
  return false;
}

}  // namespace

bool not_callers_child(const std::exception& error) { return is_or_nests<ReaderNotCallersChild>(error); }

bool not_started(const std::exception& error) { return is_or_nests<ReaderNotStarted>(error); }

}  // namespace vantorel::mesh
