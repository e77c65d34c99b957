// vantorel-reader-worker: the one process that runs Assimp and the CAD
// kernel on input files. libvantorel starts it (posix_spawn) with its socket
// on fd 3 and sends framed requests; each reply is framed the same way
// (mesh/worker_serve.h holds the loop, limits and exit codes).

#include <cstdint>
#include <string>

#include "vantorel/benchmark/step_cases_detail.h"
#include "vantorel/ingest/step/kernel_detail.h"
#include "vantorel/mesh/worker_serve.h"
#include "vantorel/mesh/scene_read.h"

namespace {

// Requests are a path and a few numbers.
constexpr std::uint64_t kMaxRequestBytes = 1 << 20;

std::size_t serve(const vantorel::Json& request, vantorel::mesh::ReplySink& sink) {
  const std::string op = request.at("op").get<std::string>();
  if (op == "scene") return vantorel::mesh::read_scene_reply(request, sink);
  if (op == "step") return vantorel::ingest::step::detail::read_step_reply(request, sink);
  if (op == "step_assembly") return vantorel::benchmark::detail::write_assembly_reply(request, sink);
  throw std::invalid_argument("unknown request " + op);
}

}  // namespace

int main(int argc, char** argv) { return vantorel::mesh::serve_worker_requests(argc, argv, serve, kMaxRequestBytes); }
