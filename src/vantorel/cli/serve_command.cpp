// orvanel-urdf serve: the local web service, until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

#include "vantorel/cli/handlers.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/http/app.h"
#include "vantorel/service/http/settings.h"
#include "vantorel/service/job_execution.h"
#include "vantorel/service/job_log.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/http.h"

namespace vantorel::cli {
namespace {

// The stop signals, blocked in this thread (and so in every thread it
// starts) while the service runs and taken by sigwait; SIGUSR1 is how the
// serving thread says it ended on its own. The mask is restored, with
// whatever arrived late taken first.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    for (int signal : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&set_, signal);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~StopSignals() {
    const timespec none{0, 0};
    while (sigtimedwait(&set_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  int wait() const {
    int signal = 0;
    sigwait(&set_, &signal);
    return signal;
  }

 private:
  sigset_t set_;
  sigset_t previous_;
};

// The service's logs, on the error stream as "LEVEL:logger:message".
void print_log(service::LogLevel level, std::string_view logger, std::string_view message, std::string_view detail) {
  std::cerr << (level == service::LogLevel::Warning ? "WARNING:" : "ERROR:") << logger << ":" << message << "\n";
  if (!detail.empty()) std::cerr << detail << "\n";
  std::cerr << std::flush;
}

}  // namespace

int cmd_serve(Args& args) {
  const std::string host = args.text("host");
  const std::int64_t port = args.integer("port");
  // The settings are read first: a bad one (VANTOREL_RATE_LIMIT= say) is
  // refused before the banner promises a service. What it serves is the
  // HTTP API; a browser front end only where one is installed.
  service::http::read_settings();
  // The page the banner names is one the service answers.
  std::cout << "vantorel HTTP API -> http://" << host << ":" << port
            << "  (described at /openapi.json; Ctrl+C to stop)" << std::endl;
  if (args.flag("reload")) {
    std::cerr << "note: --reload has no effect: this build does not reload code; restart the command instead."
              << std::endl;
  }
  if (!util::is_loopback_host(host)) {
    std::cerr << "warning: serving on " << host
              << ", beyond this machine: the service has no authentication, so anyone who can reach it can "
                 "submit files and read every job."
              << std::endl;
  }
  const StopSignals stop_signals;
  const service::LogSink previous_sink = service::set_log_sink(print_log);
  struct RestoreSink {
    service::LogSink sink;
    ~RestoreSink() { service::set_log_sink(sink); }
  } restore{previous_sink};

  // The conversions this service starts, ended together when it stops.
  const auto conversions = std::make_shared<security::IsolatedCalls>();
  service::http::AppConfig config;
  config.executor = service::isolated_executor(conversions);
  std::unique_ptr<service::http::App> app = service::http::create_app(config);
  app->bind(host, static_cast<int>(port));
  const pthread_t waiter = pthread_self();
  std::thread serving([&] {
    app->serve();
    pthread_kill(waiter, SIGUSR1);
  });
  stop_signals.wait();
  app->stop();
  // Conversions under way end with their workers, and one whose job thread
  // had not yet started its worker never starts it; waiting jobs stay
  // queued in their manifests and read as interrupted after a restart.
  conversions->stop();
  serving.join();
  // What else this process started (spare workers, its own readers).
  util::end_children();
  app.reset();
  return 0;
}

}  // namespace vantorel::cli
