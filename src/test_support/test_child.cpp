#include "test_support/test_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace vantorel::test_support {

int run_test_in_child(const std::string& test, std::vector<std::string> env) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // Everything the child needs is made before the fork: between fork and
  // exec a threaded process may only make async-signal-safe calls.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

}  // namespace vantorel::test_support
