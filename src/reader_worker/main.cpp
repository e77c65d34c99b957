// vantorel-reader-worker: the one process that runs Assimp and the CAD
// kernel on input files (the kernel from a module opened on the first CAD
// request, see cad_module.h). libvantorel starts it (posix_spawn) with its socket
// on fd 3 and sends framed requests; each reply is framed the same way. It
// runs under an address-space limit, never dumps core, ends with its caller,
// and ends with WORKER_EXIT_OUT_OF_MEMORY when an allocation fails, so the
// caller can tell a memory blow-up from a crash.

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cad_module.h"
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
// malloc arenas the worker's threads share.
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

// The CAD module's entry, opened on first use from the worker's own folder;
// null when it cannot be opened (the request then fails).
CadServe cad_serve() {
  static const CadServe serve = []() -> CadServe {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return nullptr;
    void* module = ::dlopen((self.parent_path() / kCadModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CadServe>(::dlsym(module, kCadServeSymbol));
  }();
  return serve;
}

struct Job {
  const Json* request;
  vantorel::mesh::ReplySink* sink;
  std::size_t reply_size = 0;
  bool failed = false;
};

void* run_job(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  try {
    const std::string op = job.request->at("op").get<std::string>();
    if (op == "scene") {
      job.reply_size = vantorel::mesh::read_scene_reply(*job.request, *job.sink);
    } else if (op == "step" || op == "step_assembly") {
      const CadServe serve = cad_serve();
      if (serve == nullptr) {
        job.failed = true;
      } else {
        job.reply_size = serve(*job.request, *job.sink);
      }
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

// Runs the request on a thread with a large stack; returns the reply's size.
std::size_t serve(const Json& request, vantorel::mesh::ReplySink& sink) {
  Job job{&request, &sink};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, run_job, &job) != 0) ::_exit(vantorel::mesh::WORKER_EXIT_OUT_OF_MEMORY);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (job.failed) ::_exit(EXIT_REQUEST_FAILED);
  return job.reply_size;
}

// The reply file, grown as needed and mapped for writing; it is never made
// smaller (the caller sealed it), so one mapping serves many replies.
class ReplyFile : public vantorel::mesh::ReplySink {
 public:
  // Memory that cannot be had is the memory limit at work.
  char* reserve(std::size_t total) override {
    if (total > mapped_) {
      if (data_ != nullptr) ::munmap(data_, mapped_);
      data_ = nullptr;
      mapped_ = 0;
      struct stat info {};
      if (::fstat(kFd, &info) != 0) ::_exit(vantorel::mesh::WORKER_EXIT_OUT_OF_MEMORY);
      const auto size = static_cast<std::size_t>(info.st_size);
      if (size < total && ::ftruncate(kFd, static_cast<off_t>(total)) != 0) {
        ::_exit(vantorel::mesh::WORKER_EXIT_OUT_OF_MEMORY);
      }
      void* at = ::mmap(nullptr, std::max(size, total), PROT_READ | PROT_WRITE, MAP_SHARED, kFd, 0);
      if (at == MAP_FAILED) ::_exit(vantorel::mesh::WORKER_EXIT_OUT_OF_MEMORY);
      data_ = static_cast<char*>(at);
      mapped_ = std::max(size, total);
    }
    return data_;
  }

 private:
  static constexpr int kFd = vantorel::mesh::WORKER_REPLY_FD;
  char* data_ = nullptr;
  std::size_t mapped_ = 0;
};

void limit(int resource, rlim_t value) {
  const rlimit bound{value, value};
  ::setrlimit(resource, &bound);
}

}  // namespace

int main(int argc, char** argv) {
  // A worker whose caller has gone (it is handed to another parent) ends,
  // even in the middle of a file that hangs an importer. The kernel's
  // parent-death signal would not do: it follows the spawning thread, not
  // the process.
  const pid_t parent = ::getppid();
  std::thread([parent] {
    for (;;) {
      ::sleep(1);
      if (::getppid() != parent) ::_exit(0);
    }
  }).detach();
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
  // for fresh zeroed pages on every load; a file's work thread takes over the
  // arena its predecessor left. A few arenas, not one: the kernel's mesher
  // meshes faces on several threads, which one arena's lock would serialise.
  ::mallopt(M_ARENA_MAX, kArenas);
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  const int fd = vantorel::mesh::WORKER_SOCKET_FD;
  ReplyFile reply_file;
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
    const std::uint64_t reply_size = serve(request, reply_file);
    if (!write_all(fd, reinterpret_cast<const char*>(&reply_size), sizeof reply_size)) return 0;
  }
}
