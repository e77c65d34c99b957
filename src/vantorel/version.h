#pragma once

namespace vantorel {

// The package version; the command line, provenance and telemetry report it.
inline constexpr const char* kVersion = "0.1.0";

}  // namespace vantorel
