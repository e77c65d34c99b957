#include "test_support/processes.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantorel::test_support {

std::optional<ProcessEntry> process_entry(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const std::size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> entry.state >> entry.parent;
  return entry;
}

std::vector<ProcessEntry> children_of(pid_t parent) {
  std::vector<ProcessEntry> found;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::optional<ProcessEntry> entry = process_entry(static_cast<pid_t>(std::stol(name)));
    if (entry && entry->parent == parent) found.push_back(*entry);
  }
  return found;
}

}  // namespace vantorel::test_support
