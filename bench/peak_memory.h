// The resident high-water mark of a benchmark's own process, for figures
// of what one step adds to memory: freed memory goes back to the system and
// the kernel's peak is restarted ("5" into /proc/self/clear_refs) before the
// step, and read after it (Linux only).
#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace bench_memory {

// A byte count from a /proc/self/status line ("VmRSS:  123 kB"); 0 when
// the line is missing.
inline double status_bytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return 1024.0 * std::stod(line.substr(std::string(key).size()));
  }
  return 0.0;
}

// Starts a new peak; the resident bytes it starts from.
inline double start_peak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS:");
}

// The bytes the peak since `start_peak` rose above its start.
inline double peak_since(double start) { return status_bytes("VmHWM:") - start; }

}  // namespace bench_memory
