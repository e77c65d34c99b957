// Ending a process's children: helpers a child started in its own process
// group go with it, so a stopped service leaves nothing running.

#include "vantorel/util/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "test_support/test_support.h"

namespace vantorel::util {
namespace {

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(EndChildren, HelpersInAChildsProcessGroupEndWithIt) {
  test_support::TempDir dir;
  const auto pid_file = dir.path() / "helper.pid";
  // The child starts a helper in its own group and waits; the helper writes
  // its pid and sleeps. Neither would ever end on its own.
  SpawnOptions options{"/bin/sh",
                       {"-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"}};
  options.own_process_group = true;
  spawn_process(options);
  for (int i = 0; i < 500 && text_of(pid_file).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string text = text_of(pid_file);
  ASSERT_FALSE(text.empty());
  const pid_t helper = std::stoi(text);
  ASSERT_TRUE(alive(helper));
  end_children();
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !alive(helper);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the child's helper outlived it";
  if (!gone) ::kill(helper, SIGKILL);
}

}  // namespace
}  // namespace vantorel::util
