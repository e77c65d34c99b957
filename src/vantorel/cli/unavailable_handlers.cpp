// Subcommands whose subsystem is not part of this build: the other
// conversion front doors, the quality tools, fleets and the ROS 2 workflow.

#include <iostream>
#include <set>

#include "vantorel/cli/handlers.h"

namespace vantorel::cli {

namespace {

// Every handler defined below, so that --help can mark their commands.
std::set<Handler>& unavailable_handlers() {
  static std::set<Handler> handlers;
  return handlers;
}

bool note_unavailable(Handler handler) { return unavailable_handlers().insert(handler).second; }

}  // namespace

int not_available(std::string_view command) {
  std::cerr << "error: " << command << " is not available in this build" << std::endl;
  return 1;
}

bool is_unavailable(Handler handler) { return unavailable_handlers().contains(handler); }

#define VANTOREL_UNAVAILABLE_HANDLER(function, name)   \
  int function(Args&) { return not_available(name); } \
  [[maybe_unused]] static const bool function##_noted = note_unavailable(&function);

VANTOREL_UNAVAILABLE_HANDLER(cmd_vlm_check, "vlm-check")

#undef VANTOREL_UNAVAILABLE_HANDLER

}  // namespace vantorel::cli
