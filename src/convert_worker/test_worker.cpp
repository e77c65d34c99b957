// vantorel-isolated-test-worker: the isolated-execution worker with entry
// points that misbehave on purpose, for the tests of run_isolated only (never
// installed). Each shows one way a child can end.

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "vantorel/errors.h"
#include "vantorel/security/sandbox_worker.h"

extern char** environ;

namespace {

using vantorel::Json;

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A grandchild in the worker's group: `sleep` for a long time; its pid is
// written to the file named by args[0] before the worker hangs.
Json start_grandchild_and_hang(const Json& args, const Json&) {
  const std::string pid_file = args.at(0).get<std::string>();
  pid_t pid = -1;
  char sleep_program[] = "/bin/sleep";
  char duration[] = "300";
  char* argv[] = {sleep_program, duration, nullptr};
  if (::posix_spawn(&pid, sleep_program, nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
  // Written aside and renamed: the file exists only once it holds the pid.
  const std::string text = std::to_string(pid);
  const std::string part = pid_file + ".part";
  FILE* out = std::fopen(part.c_str(), "w");
  std::fputs(text.c_str(), out);
  std::fclose(out);
  std::rename(part.c_str(), pid_file.c_str());
  sleep_seconds(300);
  return nullptr;
}

// What the worker was started with: its group, its descriptors, its signal
// mask and limits, and its parent-death signal.
Json describe(const Json&, const Json&) {
  Json fds = Json::array();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    // The listing's own descriptor is not one the worker was given.
    if (std::filesystem::exists(entry.path()) &&
        std::filesystem::read_symlink(entry.path()).string().find("/proc/") == std::string::npos) {
      fds.push_back(fd);
    }
  }
  std::sort(fds.begin(), fds.end());
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  int blocked = 0;
  for (int sig = 1; sig < 32; ++sig) blocked += sigismember(&mask, sig);
  const auto soft_limit = [](int resource) {
    rlimit bound{};
    ::getrlimit(resource, &bound);
    return bound.rlim_cur == RLIM_INFINITY ? Json(nullptr) : Json(static_cast<std::uint64_t>(bound.rlim_cur));
  };
  int death_signal = 0;
  ::prctl(PR_GET_PDEATHSIG, &death_signal);
  return {{"leads_group", ::getpgrp() == ::getpid()},
          {"fds", fds},
          {"blocked_signals", blocked},
          {"core", soft_limit(RLIMIT_CORE)},
          {"address_space", soft_limit(RLIMIT_AS)},
          {"file_size", soft_limit(RLIMIT_FSIZE)},
          {"parent_death_signal", death_signal}};
}

// When this process started its main.
const auto started = std::chrono::steady_clock::now();

}  // namespace

int main(int argc, char** argv) {
  vantorel::security::IsolatedEntries entries;
  entries["echo"] = [](const Json& args, const Json& kwargs) { return Json{{"args", args}, {"kwargs", kwargs}}; };
  entries["big"] = [](const Json& args, const Json&) { return Json(std::string(args.at(0).get<std::size_t>(), 'x')); };
  entries["sleep"] = [](const Json& args, const Json&) {
    sleep_seconds(args.at(0).get<double>());
    return Json("slept");
  };
  entries["ignore_term_and_sleep"] = [](const Json& args, const Json&) {
    ::signal(SIGTERM, SIG_IGN);
    sleep_seconds(args.at(0).get<double>());
    return Json("slept");
  };
  entries["exit"] = [](const Json& args, const Json&) -> Json { ::_exit(args.at(0).get<int>()); };
  entries["signal"] = [](const Json& args, const Json&) -> Json {
    ::kill(::getpid(), args.at(0).get<int>());
    sleep_seconds(10);
    return nullptr;
  };
  entries["segfault"] = [](const Json&, const Json&) -> Json {
    ::raise(SIGSEGV);
    return nullptr;
  };
  entries["not_utf8"] = [](const Json&, const Json&) { return Json(std::string("\xff\xfe")); };
  entries["user_error"] = [](const Json& args, const Json&) -> Json {
    throw vantorel::errors::UnsupportedInputError(args.at(0).get<std::string>());
  };
  entries["nested_error"] = [](const Json&, const Json&) -> Json {
    try {
      throw std::invalid_argument("the cause");
    } catch (...) {
      std::throw_with_nested(vantorel::errors::ConversionFailedError("the conversion failed"));
    }
  };
  entries["plain_error"] = [](const Json& args, const Json&) -> Json {
    throw std::out_of_range(args.at(0).get<std::string>());
  };
  entries["grandchild"] = start_grandchild_and_hang;
  entries["describe"] = describe;
  // What a spare started earlier would get wrong: the environment, the
  // working directory; and how long before its call the process started.
  entries["context"] = [](const Json& args, const Json&) {
    const char* value = std::getenv(args.at(0).get<std::string>().c_str());
    return Json{{"value", value != nullptr ? Json(value) : Json(nullptr)},
                {"cwd", std::filesystem::current_path().string()},
                {"pid", ::getpid()},
                {"age_s", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()}};
  };
  return vantorel::security::serve_isolated(argc, argv, entries);
}
