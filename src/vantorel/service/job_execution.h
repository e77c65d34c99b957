#pragma once
// How a job's conversion runs and how its failure is recorded.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "vantorel/security/sandbox.h"
#include "vantorel/service/entry_points.h"
#include "vantorel/service/job.h"
#include "vantorel/util/json.h"

namespace vantorel::service {

// Runs one conversion call with a budget in seconds (security::NO_BUDGET for
// none) and returns the ConversionResult's JSON form, or throws what the
// conversion or its isolation threw.
using ConversionExecutor = std::function<Json(const ConversionCall& call, double budget_s)>;

// The default: each call runs in a conversion worker of its own
// (security::run_isolated); workers for the first calls start warming up
// when the executor is made. With `calls`, every call is one of them, so
// stopping them ends the conversions under way and refuses the rest.
ConversionExecutor isolated_executor(std::shared_ptr<security::IsolatedCalls> calls = nullptr);
// The call run on the calling thread through the same table the worker uses
// (for measurements, and for tests that need to hold a conversion).
ConversionExecutor in_thread_executor(EntryPoints points = default_entry_points());

// The budget VANTOREL_JOB_TIMEOUT sets: its value read as Python reads a
// float (blanks around it, an exponent), NO_BUDGET when unset, empty or not
// above 0. Throws std::invalid_argument "could not convert string to float:
// '<text>'" for text that is not a number.
double job_budget();

// How a job's failure is told. A plain upload's conversion is the isolated
// run: an unexpected error of the worker is recorded as the isolation
// reports it ("IsolatedCallError: isolated call failed: <kind>: <message>").
// The Onshape, two-pose and painted-cut conversions are recorded as if they
// ran on the job's own thread ("<kind>: <message>"); the worker still keeps
// their crashes away from the service, and the job's time limit still
// bounds them.
enum class RunMode { Isolated, Direct };

// The worker's error kind and message of an unexpected error raised there:
// the kind from its trace's first line ("<kind>: <message>"), the message
// from the call error's text without "isolated call failed: <kind>: ".
std::pair<std::string, std::string> worker_error(const security::IsolatedCallError& error);

// Writes the error triple for `error` into `state`, then "error": the error
// family keeps its message, code and HTTP status (also when raised in the
// worker); a SandboxTimeout is "Conversion exceeded the time limit and was
// stopped. Try a smaller/simpler file.", "timeout", 504; an IsolationStopped
// (the service stopping under the run) is the interrupted message and code
// of job.h, 503; anything else is
// "<kind>: <message>", "internal_error", 500 (for a Direct run, the kind
// and message of an error the worker raised are the worker's own).
void record_error(JobState& state, const std::exception& error, RunMode mode = RunMode::Isolated);

}  // namespace vantorel::service
