// vantorel-reader-worker: the one process that runs Assimp and the CAD
// kernel on input files. libvantorel starts it (posix_spawn) with its socket
// on fd 3 and sends framed requests; each reply is framed the same way
// (mesh/worker_serve.h holds the loop, limits and exit codes). It reads a
// plain binary glTF itself; Assimp comes from a module opened on the first
// other scene (mesh_module.h) and the kernel from one opened on the first
// CAD request (cad_module.h), so a worker loads only what its reads need.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "cad_module.h"
#include "mesh_module.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/mesh/worker_serve.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/utf8.h"

namespace {

// Requests are a path and a few numbers.
constexpr std::uint64_t kMaxRequestBytes = 1 << 20;

// The module `file` in the worker's own folder.
vantorel::util::ModuleEntry module_beside(const char* file, const char* symbol) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return vantorel::util::open_module_entry(error ? std::filesystem::path(file) : self.parent_path() / file, symbol);
}

// Each module opened on first use, once.
const vantorel::util::ModuleEntry& cad_module() {
  static const vantorel::util::ModuleEntry opened = module_beside(kCadModuleFile, kCadServeSymbol);
  return opened;
}

const vantorel::util::ModuleEntry& mesh_module() {
  static const vantorel::util::ModuleEntry opened = module_beside(kMeshModuleFile, kMeshServeSymbol);
  return opened;
}

// A module that cannot be opened is said in the reply the request expects,
// naming the module and the loader's reason: else the worker would end and
// its caller could only say that it had, as if the input were at fault.
std::size_t unavailable(const vantorel::Json& request, const char* module, const std::string& why,
                        vantorel::mesh::ReplySink& sink) {
  const std::string op = request.at("op").get<std::string>();
  const std::string text = "the reader worker's module " + std::string(module) + " could not be opened: " + why;
  if (op != "scene" && op != "step") throw std::runtime_error(text);
  const std::string file = std::filesystem::path(request.at("path").get<std::string>()).filename().string();
  const vantorel::Json head =
      op == "scene"
          ? vantorel::Json{{"error", vantorel::util::clip_text("cannot read mesh file '" + file + "': " + text,
                                                               vantorel::mesh::kMaxReaderMessageBytes)}}
          : vantorel::Json{{"dropped", vantorel::Json::array()},
                           {"parts", vantorel::Json::array()},
                           {"error", vantorel::Json::array({"StepIngestError", "cannot read '" + file + "': " + text})}};
  return vantorel::mesh::ReplyWriter(head, 0, sink).finish();
}

std::size_t serve(const vantorel::Json& request, vantorel::mesh::ReplySink& sink) {
  const std::string op = request.at("op").get<std::string>();
  if (op == "scene") {
    if (const std::optional<std::size_t> plain = vantorel::mesh::read_plain_glb_reply(request, sink)) return *plain;
    const vantorel::util::ModuleEntry& mesh = mesh_module();
    if (mesh.entry == nullptr) return unavailable(request, kMeshModuleFile, mesh.why, sink);
    return reinterpret_cast<MeshServe>(mesh.entry)(request, sink);
  }
  if (op == "step" || op == "step_assembly") {
    const vantorel::util::ModuleEntry& cad = cad_module();
    if (cad.entry == nullptr) return unavailable(request, kCadModuleFile, cad.why, sink);
    return reinterpret_cast<CadServe>(cad.entry)(request, sink);
  }
  throw std::invalid_argument("unknown request " + op);
}

}  // namespace

int main(int argc, char** argv) { return vantorel::mesh::serve_worker_requests(argc, argv, serve, kMaxRequestBytes); }
