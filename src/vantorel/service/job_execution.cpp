/*
 * Runs conversion calls either in isolated workers or on the calling thread, and turns the
 * exceptions they throw into a job's error fields. Both executors share one call signature, so
 * callers can swap them, but only the isolated one enforces the budget it is handed. The executors
 * let exceptions through; record_error is where they become a message, a code and an HTTP-style
 * status.
 */
#include "vantorel/service/job_execution.h"

#include <stdexcept>

#include "vantorel/errors.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/util/env.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::service {

ConversionExecutor isolated_executor(std::shared_ptr<security::IsolatedCalls> calls) {
  // Workers for the first jobs start warming up now.
  try {
    security::start_spares(security::isolation_settings());
  } catch (const std::exception&) {
    // A setting that cannot be read fails the jobs that need it.
  }
  // The settings are read again on every call, so a bad one throws here, inside the job. The
  // lambda's shared_ptr keeps the raw pointer from get() valid while the executor exists.
  return [calls = std::move(calls)](const ConversionCall& call, double budget_s) {
    return security::run_isolated(call.entry, call.args, call.kwargs, budget_s, security::isolation_settings(),
                                  calls.get());
  };
}

ConversionExecutor in_thread_executor(EntryPoints points) {
  // The entry table is built once and kept in the lambda.
  return [entries = isolated_entries(points)](const ConversionCall& call, double) {
    return entries.at(call.entry)(call.args, call.kwargs);
  };
}

double job_budget() {
  std::string text = util::get_env_or("VANTOREL_JOB_TIMEOUT", "0");
  if (text.empty()) text = "0";
  const double seconds = util::py_float(text);
  // Zero, negative and NaN values all fail this comparison and mean no limit; "2.5" gives 2.5
  // seconds.
  return seconds > 0.0 ? seconds : security::NO_BUDGET;
}

std::pair<std::string, std::string> worker_error(const security::IsolatedCallError& error) {
  const std::string& trace = error.trace();
  // Without a ": " in the trace, find returns npos and the whole trace becomes the kind.
  std::string kind = trace.substr(0, trace.find(": "));
  std::string message = error.what();
  const std::string prefix = "isolated call failed: " + kind + ": ";
  // With kind "ValueError", "isolated call failed: ValueError: bad page" is cut to "bad page";
  // text without that exact prefix stays whole.
  if (message.starts_with(prefix)) message = message.substr(prefix.size());
  return {std::move(kind), std::move(message)};
}

void record_error(JobState& state, const std::exception& error, RunMode mode) {
  // The first matching type wins, so an error from this family keeps its own code and status.
  if (const auto* family = dynamic_cast<const errors::VantorelError*>(&error)) {
    state.error = family->message();
    state.error_code = family->code();
    state.error_status = family->http_status();
  } else if (dynamic_cast<const security::IsolationStopped*>(&error) != nullptr) {
    // Nothing went wrong with the job: the service stopped under it. Read
    // as any run the service left unfinished, the client may run it again.
    state.error = interrupted_message(state);
    state.error_code = INTERRUPTED_CODE;
    state.error_status = 503;
  } else if (dynamic_cast<const security::SandboxTimeout*>(&error) != nullptr) {
    state.error = "Conversion exceeded the time limit and was stopped. Try a smaller/simpler file.";
    state.error_code = "timeout";
    state.error_status = 504;
  } else {
    const auto* in_worker = dynamic_cast<const security::IsolatedCallError*>(&error);
    // Only Direct mode unwraps a worker failure to the kind raised inside it; otherwise the kind
    // names the caught exception itself.
    auto [kind, message] = in_worker != nullptr && mode == RunMode::Direct
                               ? worker_error(*in_worker)
                               : std::pair(security::error_kind_name(error), std::string(error.what()));
    state.error = kind + ": " + message;
    state.error_code = "internal_error";
    state.error_status = 500;
  }
  // Set last, so interrupted_message above still sees the job's earlier status.
  state.status = ERROR;
}

}  // namespace vantorel::service
