// libvantorel_cad_reader.so: the CAD kernel's side of the reader worker. The
// worker opens it on its first STEP/IGES request (and on the benchmark's
// assembly writes), so reading a mesh file never loads the kernel.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "cad_module.h"
#include "vantorel/benchmark/step_cases_detail.h"
#include "vantorel/ingest/step/kernel_detail.h"

// Checked against the worker's view of the entry.
extern "C" __attribute__((visibility("default"))) std::size_t vantorel_cad_serve(const vantorel::Json& request,
                                                                                  vantorel::mesh::ReplySink& sink);
static_assert(std::is_same_v<decltype(&vantorel_cad_serve), CadServe>);

std::size_t vantorel_cad_serve(const vantorel::Json& request, vantorel::mesh::ReplySink& sink) {
  const std::string op = request.at("op").get<std::string>();
  if (op == "step") return vantorel::ingest::step::detail::read_step_reply(request, sink);
  if (op == "step_assembly") return vantorel::benchmark::detail::write_assembly_reply(request, sink);
  throw std::invalid_argument("no CAD request '" + op + "'");
}
