// vantorel-reader-worker: the one process that runs Assimp and the CAD
// kernel on input files. libvantorel starts it (posix_spawn) with its socket
// on fd 3 and sends framed requests; each reply is framed the same way. It
// runs under an address-space limit, never dumps core, dies with its parent,
// and ends with WORKER_EXIT_OUT_OF_MEMORY when an allocation fails, so the
// caller can tell a memory blow-up from a crash.

#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_read.h"

namespace {

using vantorel::Json;

constexpr int EXIT_BAD_REQUEST = 2;
constexpr int EXIT_REQUEST_FAILED = 3;
// Requests are a path and a few numbers.
constexpr std::uint64_t kMaxRequestBytes = 1 << 20;
// Importers recurse over node trees; a deep (hostile) tree needs room. The
// depth cap is applied after the import, so the import itself must survive.
constexpr std::size_t kWorkStackBytes = std::size_t{256} << 20;
// Freed memory a worker keeps for its next file.
constexpr int kKeptHeapBytes = 1 << 30;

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

struct Job {
  const Json* request;
  std::string reply;
  bool failed = false;
};

void* run_job(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  try {
    const std::string op = job.request->at("op").get<std::string>();
    if (op == "scene") {
      job.reply = vantorel::mesh::read_scene_reply(*job.request);
    } else if (op == "step") {
      job.reply = vantorel::ingest::step::detail::read_step_reply(*job.request);
    } else {
      job.failed = true;
    }
  } catch (const std::bad_alloc&) {
    ::_exit(vantorel::mesh::WORKER_EXIT_OUT_OF_MEMORY);
  } catch (...) {
    job.failed = true;
  }
  return nullptr;
}

// Runs the request on a thread with a large stack.
std::string serve(const Json& request) {
  Job job{&request, {}, false};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, run_job, &job) != 0) ::_exit(vantorel::mesh::WORKER_EXIT_OUT_OF_MEMORY);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (job.failed) ::_exit(EXIT_REQUEST_FAILED);
  return std::move(job.reply);
}

void limit(int resource, rlim_t value) {
  const rlimit bound{value, value};
  ::setrlimit(resource, &bound);
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  limit(RLIMIT_CORE, 0);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--memory-mb") continue;
    std::uint64_t mb = 0;
    const std::string_view text(argv[i + 1]);
    if (std::from_chars(text.data(), text.data() + text.size(), mb).ec == std::errc() && mb > 0) {
      limit(RLIMIT_AS, static_cast<rlim_t>(mb) << 20);
    }
  }
  std::set_new_handler([] { ::_exit(vantorel::mesh::WORKER_EXIT_OUT_OF_MEMORY); });
  // A warm worker reads file after file: memory freed after one is kept for
  // the next instead of going back to the system, so large meshes do not pay
  // for fresh zeroed pages on every load. One arena on the program break
  // (no separate mappings) makes that hold for the work thread too.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  const int fd = vantorel::mesh::WORKER_SOCKET_FD;
  for (;;) {
    std::uint64_t size = 0;
    if (!read_all(fd, reinterpret_cast<char*>(&size), sizeof size)) return 0;
    if (size > kMaxRequestBytes) return EXIT_BAD_REQUEST;
    std::string bytes(size, '\0');
    if (!read_all(fd, bytes.data(), bytes.size())) return 0;
    Json request;
    try {
      request = Json::from_cbor(bytes);
    } catch (const nlohmann::json::exception&) {
      return EXIT_BAD_REQUEST;
    }
    const std::string reply = serve(request);
    const std::uint64_t reply_size = reply.size();
    if (!write_all(fd, reinterpret_cast<const char*>(&reply_size), sizeof reply_size) ||
        !write_all(fd, reply.data(), reply.size())) {
      return 0;
    }
  }
}
