#pragma once
// The review tools over finished conversions (`vantorel-review-tools`): for
// every review document below a folder, what a reviewer would be handed —
// the queue, the accept-all set, the wizard's steps, the suggested robot
// template, what each bulk operator would change — and whether a lidar
// mounted on the root link splices into the URDF beside it as well-formed
// XML. Nothing is saved: the operators run on copies.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// argv: one folder. Prints one line per review document (path order) and a
// total line to `out`. Returns 0 (with the usage on `out` for -h or
// --help); 2 with usage on `err` for bad arguments;
// 1 when a document cannot be loaded or a splice is not well-formed.
int review_tools_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
