// vantorel-convert-worker: the process in which every job of the conversion
// service converts. The job store starts one per job (security::run_isolated)
// and hands it one call of a named entry point; a crash, a hang or a memory
// blow-up there ends this process, never the service.

#include "vantorel/security/sandbox_worker.h"
#include "vantorel/service/entry_points.h"
#include "vantorel/service/warm_up.h"

int main(int argc, char** argv) {
  // A worker started ahead of its job warms up while it waits: the reader
  // worker's start and the first conversion's loading are most of what a job
  // in a fresh process costs beyond its conversion.
  return vantorel::security::serve_isolated(
      argc, argv, vantorel::service::isolated_entries(vantorel::service::default_entry_points()),
      vantorel::service::warm_up_conversion);
}
