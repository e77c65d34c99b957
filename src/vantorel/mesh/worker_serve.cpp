#include "vantorel/mesh/worker_serve.h"

#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "vantorel/util/child_process.h"

namespace vantorel::mesh {
namespace {

constexpr int EXIT_BAD_REQUEST = 2;
constexpr int EXIT_REQUEST_FAILED = 3;
// Importers and compilers recurse over node trees; a deep (hostile) tree
// needs room. Depth caps are applied after the import, so the import itself
// must survive.
constexpr std::size_t kWorkStackBytes = std::size_t{256} << 20;
// Freed memory a worker keeps for its next request.
constexpr int kKeptHeapBytes = 1 << 30;
// malloc arenas a worker's threads share.
constexpr int kArenas = 8;

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The reply file, grown as needed and mapped for writing; it is never made
// smaller (the caller sealed it), so one mapping serves many replies.
class ReplyFile : public ReplySink {
 public:
  // Memory that cannot be had is the memory limit at work.
  char* reserve(std::size_t total) override {
    if (total > mapped_) {
      if (data_ != nullptr) ::munmap(data_, mapped_);
      data_ = nullptr;
      mapped_ = 0;
      struct stat info {};
      if (::fstat(kFd, &info) != 0) ::_exit(WORKER_EXIT_OUT_OF_MEMORY);
      const auto size = static_cast<std::size_t>(info.st_size);
      if (size < total && ::ftruncate(kFd, static_cast<off_t>(total)) != 0) ::_exit(WORKER_EXIT_OUT_OF_MEMORY);
      void* at = ::mmap(nullptr, std::max(size, total), PROT_READ | PROT_WRITE, MAP_SHARED, kFd, 0);
      if (at == MAP_FAILED) ::_exit(WORKER_EXIT_OUT_OF_MEMORY);
      data_ = static_cast<char*>(at);
      mapped_ = std::max(size, total);
    }
    return data_;
  }

 private:
  static constexpr int kFd = WORKER_REPLY_FD;
  char* data_ = nullptr;
  std::size_t mapped_ = 0;
};

ReplyFile& reply_file() {
  static ReplyFile file;
  return file;
}

struct Job {
  const ServeRequest* serve;
  const Json* request;
  std::size_t reply_size = 0;
  bool failed = false;
};

void* run_job(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  try {
    job.reply_size = (*job.serve)(*job.request, reply_file());
  } catch (const std::bad_alloc&) {
    ::_exit(WORKER_EXIT_OUT_OF_MEMORY);
  } catch (...) {
    job.failed = true;
  }
  return nullptr;
}

// Runs the request on a thread with a large stack.
Job run_on_work_thread(const ServeRequest& serve, const Json& request) {
  Job job{&serve, &request};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, run_job, &job) != 0) ::_exit(WORKER_EXIT_OUT_OF_MEMORY);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  return job;
}

// The reply's size.
std::size_t serve_one(const ServeRequest& serve, const Json& request) {
  const Job job = run_on_work_thread(serve, request);
  if (job.failed) ::_exit(EXIT_REQUEST_FAILED);
  return job.reply_size;
}

// The processors this process may run on.
int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

bool announce(std::uint64_t reply_size) {
  return write_all(WORKER_SOCKET_FD, reinterpret_cast<const char*>(&reply_size), sizeof reply_size);
}

}  // namespace

// Set while the warm-up runs: a fatal error then answers the caller's first
// request, and says it was the warm-up's.
static std::atomic<bool> warming_up{false};

void answer_and_exit(const Json& head) {
  try {
    Json said = head;
    if (warming_up && said.is_object() && said.contains("error") && said["error"].is_string()) {
      said["error"] = "the worker's warm-up failed: " + said["error"].get<std::string>();
    }
    const ReplyWriter writer(said, 0, reply_file());
    announce(writer.finish());
  } catch (...) {
  }
  ::_exit(0);
}

int serve_worker_requests(int argc, char** argv, const ServeRequest& serve, std::uint64_t max_request_bytes,
                          const Json& warm_up) {
  // A worker whose caller has gone ends, even in the middle of a request
  // that hangs a library; it never dumps core and stays under its memory
  // limit. A warm worker serves whichever thread asks next, so it watches
  // its caller instead of following the thread that started it.
  util::confine_worker(argc, argv);
  std::set_new_handler([] { ::_exit(WORKER_EXIT_OUT_OF_MEMORY); });
  // A warm worker serves request after request: memory freed after one is
  // kept for the next instead of going back to the system, so large meshes
  // do not pay for fresh zeroed pages every time; a request's work thread
  // takes over the arena its predecessor left. A few arenas, not one: the
  // CAD kernel's mesher meshes faces on several threads, which one arena's
  // lock would serialise.
  ::mallopt(M_ARENA_MAX, kArenas);
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  // Served into the reply file, never announced: the caller reads that file
  // only after a reply's size. An error the warm-up throws is its alone; one
  // that ends the worker (a library's fatal error, memory) answers the first
  // request, naming the warm-up. On a single processor the warm-up would
  // take the time its caller needs; nor is it run when a request is already
  // waiting (one that arrives after this look waits behind it).
  pollfd waiting{WORKER_SOCKET_FD, POLLIN, 0};
  if (!warm_up.is_null() && processors() > 1 && ::poll(&waiting, 1, 0) == 0) {
    warming_up = true;
    (void)run_on_work_thread(serve, warm_up);
    warming_up = false;
  }
  const int fd = WORKER_SOCKET_FD;
  for (;;) {
    std::uint64_t size = 0;
    if (!read_all(fd, reinterpret_cast<char*>(&size), sizeof size)) return 0;
    if (size > max_request_bytes) return EXIT_BAD_REQUEST;
    std::string bytes(size, '\0');
    if (!read_all(fd, bytes.data(), bytes.size())) return 0;
    Json request;
    try {
      request = read_request_frame(bytes);
    } catch (const nlohmann::json::exception&) {
      return EXIT_BAD_REQUEST;
    } catch (const std::invalid_argument&) {
      return EXIT_BAD_REQUEST;
    }
    if (!announce(serve_one(serve, request))) return 0;
  }
}

}  // namespace vantorel::mesh
