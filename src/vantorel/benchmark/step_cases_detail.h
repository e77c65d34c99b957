#pragma once
// The reader worker's side of the synthetic STEP assemblies: the request
// that builds and writes one assembly with the CAD kernel. Built into the
// worker (step_cases_occt.cpp), never into libvantorel.

#include <cstddef>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/json.h"

namespace vantorel::benchmark::detail {

// `request`: {"shape": "pin" | "slider", "path": <absolute path>,
// "rot_axis": [3 integers], "angle_deg": <degrees>, "sizes": [lever_w,
// lever_d, pin_r] or [key_w, key_d]}. The reply head is {"axis": [x, y, z]}
// or {"error": [<type>, <message>]} with no body; its size is returned.
std::size_t write_assembly_reply(const Json& request, mesh::ReplySink& sink);

}  // namespace vantorel::benchmark::detail
