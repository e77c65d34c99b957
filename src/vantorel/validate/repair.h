#pragma once
// The simulation-driven repair: the physics screen's verdicts turned into
// fixes, in a few bounded passes of change, re-export and re-screen. A joint
// that moves nothing or makes the model unstable becomes fixed; a joint that
// drives its child into another link gets its axis reversed, then (with the
// child's mesh at hand) the child's other principal axes, and is made fixed
// when none of them helps.
//
// Bounded: at most `max_passes` re-exports and re-screens, every change of a
// pass written in one re-export. Deterministic: failures in the report's
// order, candidate axes in a fixed order. Monotonic: a fixed joint is never
// touched again; each joint's candidate axes are built once (from the axis it
// has when first flagged) and only consumed.

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/validate/sim_report.h"

namespace vantorel::validate {

// Two directions whose lines are closer than this many degrees are one axis
// (a direction and its reverse included).
inline constexpr double AXIS_DUP_DEG = 10.0;

// Rebuilds and writes the robot from the (changed) joint list; returns the
// path of the fresh URDF to screen next. Whatever it throws passes through.
using ReexportFn = std::function<std::filesystem::path(std::vector<models::JointPrediction>&)>;
// Screens a written URDF.
using RescreenFn = std::function<SimReport(const std::filesystem::path&)>;

struct RepairOptions {
  // Self-collisions are repaired (axis changes, then demotion) only when set;
  // no-motion and instability are demoted either way.
  bool aggressive = true;
  int max_passes = 4;
  // The conversion's parts; a joint finds its child's mesh by `mesh.name`.
  // Without them a self-colliding joint's only candidate is its flip.
  const std::vector<models::AssemblyPart>* parts = nullptr;
  // The re-screen; empty: simulate_urdf with its default settings and no
  // limit estimates.
  RescreenFn screen = {};
};

// Repairs the joints `report` (the screen of `urdf_path`) flags, changing
// `joints` in place (no joint added, removed or reordered; only `kind`,
// `axis`, `limits` and `source` are written). Returns the repair report and
// the last screen made (`report` itself when no pass re-screened). Nothing is
// exported or screened when `report` is unavailable or has no failure. A
// re-screen that comes back unavailable has no failures, so the repair stops
// there with `remaining_failures` 0: callers must look at the returned
// screen's `available` before trusting the repaired joints. Errors of
// `reexport_fn` and of the screen pass through; changes made stay.
std::pair<RepairReport, SimReport> repair_with_sim(std::vector<models::JointPrediction>& joints,
                                                   const std::filesystem::path& urdf_path, const SimReport& report,
                                                   const ReexportFn& reexport_fn, const RepairOptions& options = {});

namespace detail {

// The candidate axes of a self-colliding joint, unit vectors in the order they
// are tried: the reverse of its axis, then each principal axis of `part`'s
// mesh (with the sign parts::principal_axes gives it) that is not the joint's
// own line, no two within AXIS_DUP_DEG of one another as lines. Empty for a
// joint without an axis; only the flip without a part.
std::vector<models::Vec3> self_collision_candidates(const models::JointPrediction& joint,
                                                    const models::AssemblyPart* part);

}  // namespace detail
}  // namespace vantorel::validate
