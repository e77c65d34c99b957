#pragma once
// The processes a test started, as /proc shows them: for tests that check
// that children are reaped and that what a test killed is gone.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::test_support {

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;  // the kernel's copy of the program's name (15 bytes at most)
  char state = 0;    // 'R', 'S', 'Z', ...
  pid_t parent = 0;
};

// The process `pid`, or none when it no longer exists.
std::optional<ProcessEntry> process_entry(pid_t pid);

// Every process whose parent is `parent`.
std::vector<ProcessEntry> children_of(pid_t parent);

}  // namespace vantorel::test_support
