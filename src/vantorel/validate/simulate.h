#pragma once
// The physics screen of a URDF on disk: MuJoCo in the physics worker loads
// the URDF (read here, handed over with its collision meshes) and screens
// every movable joint (screen.h). The screen is fail-soft: a missing
// worker, a URDF or mesh MuJoCo cannot take, a crash or a hang give a
// report marked unavailable, never an error.

#include <filesystem>

#include "vantorel/validate/screen.h"

namespace vantorel::validate {

// True when the physics worker is there to run the screen.
bool simulate_available();

// Screens the URDF at `urdf`. Reports: completed, engine "mujoco"; no
// worker, engine "mujoco-missing" and no error; a worker that cannot be
// started, "mujoco-missing" with the reason; a URDF, mesh or model that
// cannot be loaded, a worker that crashed, hung or ran out of memory,
// "mujoco" with the reason. Unavailable reports carry no entries.
// `soften_bounds`: as screen_input; false screens only what MuJoCo's own
// URDF import loads (a refusal is the report's error, "MuJoCo: ...").
SimReport simulate_urdf(const std::filesystem::path& urdf, const ScreenSettings& settings = {},
                        bool soften_bounds = true);

}  // namespace vantorel::validate
