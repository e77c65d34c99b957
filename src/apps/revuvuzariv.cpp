// revuvuzariv INPUT OUTPUT.urdf: the one-shot converter, the one command that
// reports anonymous usage (only to a configured endpoint, see
// vantorel/telemetry/telemetry.h).
#include "vantorel/cli/oneshot.h"
#include "vantorel/telemetry/telemetry.h"

int main(int argc, char** argv) {
  vantorel::cli::OneShotServices services;
  services.record_telemetry = [](const std::string& event, const std::string& input_ext, std::optional<bool> ok) {
    vantorel::telemetry::record(event, input_ext, ok);
  };
  return vantorel::telemetry::finish(vantorel::cli::simple_main(argc, argv, services));
}
