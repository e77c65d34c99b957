#pragma once
// The child's side of isolated execution: the main of a worker program that
// `run_isolated` (sandbox.h) starts. It confines itself, reads its one
// request, runs the named entry point and hands over one reply.

#include <functional>
#include <map>
#include <string>

#include "vantorel/util/json.h"

namespace vantorel::security {

// One entry point: positional arguments (an array) and keyword arguments (an
// object, empty when none) in, a JSON value out.
using IsolatedEntry = std::function<Json(const Json& args, const Json& kwargs)>;
using IsolatedEntries = std::map<std::string, IsolatedEntry, std::less<>>;

// Exit codes of a worker that could not take its request.
inline constexpr int ISOLATED_EXIT_BAD_REQUEST = 2;

// The whole main of a worker program. In order: confines the process
// (util::confine_worker), runs `warm_up` when no call is waiting yet (what
// makes the coming call faster in a worker started ahead), waits for the request
// (ending at once, status 0, when none comes), runs the entry it names and
// writes the reply ("ok" and the value, or "err" with the error's kind name,
// message and trace, and code and HTTP status for the user-facing family;
// an unknown entry is an "err" of kind "LookupError"), then ends with status
// 0 at once, without running destructors. A value that cannot be
// transferred (text that is not UTF-8) is dropped: no reply, status 0. Only
// errors derived from std::exception are caught; anything else ends the
// process as the runtime ends it. Returns ISOLATED_EXIT_BAD_REQUEST for a
// request it cannot read.
int serve_isolated(int argc, char** argv, const IsolatedEntries& entries, const std::function<void()>& warm_up = {});

}  // namespace vantorel::security
