#include "vantorel/ros2/verify/urdfdom_check.h"

#include <console_bridge/console.h>
#include <urdf_parser/urdf_parser.h>

#include <exception>
#include <mutex>
#include <vector>

namespace vantorel::ros2::verify {

namespace {

// console_bridge's handler is one per process: the mutex keeps two checks
// from swapping it under each other.
std::mutex& handler_mutex() {
  static std::mutex mutex;
  return mutex;
}

class CollectingHandler : public console_bridge::OutputHandler {
 public:
  void log(const std::string& text, console_bridge::LogLevel level, const char*, int) override {
    if (level >= console_bridge::CONSOLE_BRIDGE_LOG_ERROR) lines.push_back(text);
  }
  std::vector<std::string> lines;
};

}  // namespace

UrdfdomVerdict urdfdom_verdict(const std::string& urdf_text) {
  const std::lock_guard<std::mutex> lock(handler_mutex());
  CollectingHandler handler;
  console_bridge::OutputHandler* previous = console_bridge::getOutputHandler();
  const console_bridge::LogLevel level = console_bridge::getLogLevel();
  console_bridge::useOutputHandler(&handler);
  console_bridge::setLogLevel(console_bridge::CONSOLE_BRIDGE_LOG_ERROR);
  bool ok = false;
  std::string thrown;
  try {
    ok = urdf::parseURDF(urdf_text) != nullptr;
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  console_bridge::setLogLevel(level);
  console_bridge::useOutputHandler(previous);
  UrdfdomVerdict verdict{.ok = ok, .error = ""};
  if (!thrown.empty()) handler.lines.push_back(thrown);
  for (const std::string& line : handler.lines) verdict.error += (verdict.error.empty() ? "" : " / ") + line;
  return verdict;
}

}  // namespace vantorel::ros2::verify
