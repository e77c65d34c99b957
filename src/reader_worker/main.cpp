// vantorel-reader-worker: the one process that runs Assimp and the CAD
// kernel on input files. libvantorel starts it (posix_spawn) with its socket
// on fd 3 and sends framed requests; each reply is framed the same way
// (mesh/worker_serve.h holds the loop, limits and exit codes). The kernel
// comes from a module opened on the first CAD request (cad_module.h), so a
// worker that reads meshes never loads it.

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cad_module.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/mesh/worker_serve.h"

namespace {

// Requests are a path and a few numbers.
constexpr std::uint64_t kMaxRequestBytes = 1 << 20;

// The CAD module's entry, opened on first use from the worker's own folder.
// Throws (the request then fails) when it cannot be opened.
CadServe cad_serve() {
  static const CadServe serve = []() -> CadServe {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return nullptr;
    void* module = ::dlopen((self.parent_path() / kCadModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CadServe>(::dlsym(module, kCadServeSymbol));
  }();
  if (serve == nullptr) throw std::runtime_error(std::string("cannot open ") + kCadModuleFile);
  return serve;
}

std::size_t serve(const vantorel::Json& request, vantorel::mesh::ReplySink& sink) {
  const std::string op = request.at("op").get<std::string>();
  if (op == "scene") return vantorel::mesh::read_scene_reply(request, sink);
  if (op == "step" || op == "step_assembly") return cad_serve()(request, sink);
  throw std::invalid_argument("unknown request " + op);
}

}  // namespace

int main(int argc, char** argv) { return vantorel::mesh::serve_worker_requests(argc, argv, serve, kMaxRequestBytes); }
