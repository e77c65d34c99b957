/*
 * Prepares the model with screen_input, passes it to screen_model, and turns the exceptions of
 * either step into an unavailable report that carries their text.
 */
#include "vantorel/validate/simulate.h"

#include "vantorel/validate/model_input.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::validate {

bool simulate_available() { return physics_worker_present(); }

SimReport simulate_urdf(const std::filesystem::path& urdf, const ScreenSettings& settings, bool soften_bounds) {
  // Checked before the URDF is touched, so without a worker even a nonexistent path gives this
  // report, with an empty error.
  if (!simulate_available()) return SimReport{.available = false, .engine = std::string(ENGINE_MISSING)};
  try {
    return screen_model(screen_input(urdf, soften_bounds), settings);
  } catch (const PhysicsError& error) {
    // A worker that cannot be started is an engine that cannot be loaded.
    const std::string text = error.what();
    // Only the start of the message separates the two engine names; if that wording changes, a
    // worker that cannot start is reported as "mujoco".
    const bool missing = text.starts_with("physics worker could not be started");
    return SimReport{.available = false, .engine = std::string(missing ? ENGINE_MISSING : ENGINE), .error = text};
  } catch (const std::exception& error) {
    return SimReport{.available = false, .engine = std::string(ENGINE), .error = error.what()};
  }
}

}  // namespace vantorel::validate
