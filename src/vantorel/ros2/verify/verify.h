#pragma once
// The verification loop in one include: the static stage on its own
// (verify_stub), the staged release gate run_gate with its bounded
// deterministic-repair-then-language-model loop on build failures, the
// pluggable process backend (Executor, ExecResult, SubprocessExecutor and
// the live LiveSubprocessExecutor with its LiveBringupResult), the evidence
// observers and the failure taxonomy (FAILURE_TAXONOMY is
// failure_taxonomy() here). The costmap observer, the repair handlers, the
// language-model fallback, the environment preflight, the mission checks and
// the container runner are reached through their own headers.

#include "vantorel/ros2/verify/evidence.h"
#include "vantorel/ros2/verify/executor.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/ros2/verify/live_executor.h"
#include "vantorel/ros2/verify/live_record.h"
#include "vantorel/ros2/verify/static_check.h"
#include "vantorel/ros2/verify/taxonomy.h"
