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

// The module at large (its place in the map, its rules and what it leans on):
//
// Upload and execution hardening (`vantorel::security`, umbrella `security.h`): `validate_upload`
// and `UploadRejected` (`upload`: size, suffix over the loader's suffix sets, leading bytes);
// `safe_join` on our own lenient resolver `resolve_lenient` (`paths`: Python's non-strict
// realpath; absolute and NUL parts and escapes refused with `PathRefused`, a link loop a
// `SymlinkLoopError`); per-client token buckets on an injectable monotonic clock (`ratelimit`:
// `TokenBucket`, `RateLimiter`, `client_key`; clients keyed by address unless a verifier confirms
// their key, keys kept as salted SHA-256 digests, idle buckets pruned); isolated execution
// (`sandbox`: `run_isolated` of a named entry point in a fresh worker process under a wall-clock
// budget, `SandboxTimeout`, `SandboxCrash`, `IsolatedCallError`, `IsolatedVantorelError` keeping
// the error family's code and status; `sandbox_start`: workers started before their request and
// the spares kept ahead; `sandbox_worker`: `serve_isolated`, the worker's whole main, and its end,
// which ends and reaps what it started)
//
// Its place in the module order: upload checks over the loader's suffixes, path containment, rate
// limiting, isolated execution.
