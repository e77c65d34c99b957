#pragma once
// The hardening package's public names: upload validation (`validate_upload`,
// `UploadRejected`), per-client rate limiting (`RateLimiter`, `TokenBucket`),
// path containment (`safe_join`) and isolated execution (`run_isolated`,
// `SandboxTimeout`; `SandboxCrash` and the worker's side in sandbox.h and
// sandbox_worker.h).

#include "vantorel/security/paths.h"
#include "vantorel/security/ratelimit.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/security/upload.h"
