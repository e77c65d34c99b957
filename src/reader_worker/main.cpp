// vantorel-reader-worker: the one process that runs Assimp and the CAD
// kernel on input files. libvantorel starts it (posix_spawn) with its socket
// on fd 3 and sends framed requests; each reply is framed the same way
// (mesh/worker_serve.h holds the loop, limits and exit codes). It reads a
// plain binary glTF itself; Assimp comes from a module opened on the first
// other scene (mesh_module.h) and the kernel from one opened on the first
// CAD request (cad_module.h), so a worker loads only what its reads need.

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "cad_module.h"
#include "mesh_module.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/mesh/worker_serve.h"

namespace {

// Requests are a path and a few numbers.
constexpr std::uint64_t kMaxRequestBytes = 1 << 20;

// The entry `symbol` of the module `file` in the worker's own folder,
// opened on first use; null when it cannot be opened.
template <typename Entry>
Entry module_entry(const char* file, const char* symbol) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return nullptr;
  void* module = ::dlopen((self.parent_path() / file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Entry>(::dlsym(module, symbol));
}

// Each module's entry; throws (the request then fails) when it cannot be
// opened.
CadServe cad_serve() {
  static const CadServe serve = module_entry<CadServe>(kCadModuleFile, kCadServeSymbol);
  if (serve == nullptr) throw std::runtime_error(std::string("cannot open ") + kCadModuleFile);
  return serve;
}

MeshServe mesh_serve() {
  static const MeshServe serve = module_entry<MeshServe>(kMeshModuleFile, kMeshServeSymbol);
  if (serve == nullptr) throw std::runtime_error(std::string("cannot open ") + kMeshModuleFile);
  return serve;
}

std::size_t serve(const vantorel::Json& request, vantorel::mesh::ReplySink& sink) {
  const std::string op = request.at("op").get<std::string>();
  if (op == "scene") {
    if (const std::optional<std::size_t> plain = vantorel::mesh::read_plain_glb_reply(request, sink)) return *plain;
    return mesh_serve()(request, sink);
  }
  if (op == "step" || op == "step_assembly") return cad_serve()(request, sink);
  throw std::invalid_argument("unknown request " + op);
}

}  // namespace

int main(int argc, char** argv) { return vantorel::mesh::serve_worker_requests(argc, argv, serve, kMaxRequestBytes); }
