#pragma once
// The physics screen over an engine: every movable joint of a loaded robot
// is driven through its range and probed for the three faults static
// geometry cannot see (no-motion, self-collision, instability); on request a
// joint is swept outward from 0 until its child runs into a non-adjacent
// link, which proposes limits for a placeholder range. All poses are
// kinematic: joints are placed at once, the simulation is never stepped.
//
// The engine is an interface so that the screen runs on MuJoCo in the
// physics worker and on scripted engines in tests. Joint i's child is link
// i; link -1 is the base.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/validate/sim_report.h"

namespace vantorel::validate {

inline constexpr int SWEEP_SAMPLES = 7;            // joint values of the motion test
inline constexpr double MOTION_EPS = 0.001;        // least motion of a real degree of freedom
inline constexpr double PENETRATION_TOL = 0.001;   // overlap growth that counts, metres
inline constexpr double DEFAULT_HALF_RANGE = 1.0;  // sampled half range without a usable range
inline constexpr double SMALL_STEP_RAD = 0.087;    // collision probe, revolute and continuous
inline constexpr double SMALL_STEP_M = 0.002;      // collision probe, prismatic
inline constexpr int LIMIT_SWEEP_SAMPLES = 24;     // sweep steps per side

// What a screen is asked for.
struct ScreenSettings {
  int samples = SWEEP_SAMPLES;
  double motion_eps = MOTION_EPS;
  double penetration_tol = PENETRATION_TOL;
  // Child link names whose joints also get the outward limit sweep.
  std::set<std::string> estimate_limits_for = {};
};

// One joint of the loaded body, as the engine reports it.
struct EngineJoint {
  std::string name;
  std::string child;
  std::string kind;  // "fixed", "revolute", "prismatic" or "continuous"
  double lower = 0.0;  // limits as the engine reports them; upper < lower: no usable range
  double upper = 0.0;
  int parent = -1;  // the parent link's index; -1 for the base
};

// The child link's centre of mass (world, metres) and orientation (unit
// quaternion x, y, z, w) at the current joint values.
struct LinkState {
  Eigen::Vector3d com = Eigen::Vector3d::Zero();
  Eigen::Vector4d orn = Eigen::Vector4d(0, 0, 0, 1);
};

// One contact record between two links of the body: signed distance in
// metres, negative for overlap.
struct ContactPoint {
  int link_a = -1;
  int link_b = -1;
  double distance = 0.0;
};

class ScreenEngine {
 public:
  virtual ~ScreenEngine() = default;
  // Every joint of the body, fixed ones included, in engine order.
  virtual const std::vector<EngineJoint>& joints() const = 0;
  // Places joint `ji` at `q` at once (radians or metres).
  virtual void reset_joint(int ji, double q) = 0;
  // Link `ji`'s state at the current joint values.
  virtual LinkState link_state(int ji) = 0;
  // Collision detection at the current pose: the records between links of
  // the body that touch or overlap (search distance 0). Every record that
  // involves link `link` is there; records between other links may be left
  // out (the screen asks about one link at a time).
  virtual std::vector<ContactPoint> closest_points(int link) = 0;
};

// Link index -> parent link index, for every joint of the body.
using ParentMap = std::map<int, int>;
// Link index -> deepest overlap with the child (metres, positive).
using PenetrationMap = std::map<int, double>;

// Places joint `ji` at `q` and measures how deeply its child overlaps every
// link that is not adjacent to it (neither the joint's parent nor a link
// whose parent is the child). Leaves the joint at `q`; engine errors pass.
PenetrationMap child_penetrations(ScreenEngine& engine, int ji, double q, const ParentMap& parent_of);

// The outward sweep of joint `ji` from 0 to each declared bound in
// LIMIT_SWEEP_SAMPLES steps: the last collision-free position of each side
// (lower first) and whether a side stopped at a collision; (absent, false)
// when upper <= lower or the rest overlap cannot be measured. Leaves the
// joint at 0.
std::pair<std::optional<std::pair<double, double>>, bool> sweep_limit_bounds(ScreenEngine& engine, int ji,
                                                                              const ParentMap& parent_of,
                                                                              double lower, double upper,
                                                                              double penetration_tol);

// The smallest rotation angle (radians, 0 to pi) between two unit
// quaternions (x, y, z, w); a quaternion and its negation are one rotation.
double quat_angle(const Eigen::Vector4d& qa, const Eigen::Vector4d& qb);

// Screens joint `ji` and leaves it at 0. Throws std::invalid_argument when
// `samples` cannot sample the joint (below 2 for a joint with a range or
// without a usable one, where the samples are spread over it); engine errors
// pass, except inside the collision probe, which then finds no collision.
SimJointResult screen_joint(ScreenEngine& engine, int ji, const EngineJoint& joint, const ParentMap& parent_of,
                            const ScreenSettings& settings, bool estimate_limits);

Json to_json(const ScreenSettings& value);
void from_json(const Json& j, ScreenSettings& value);

// Screens every movable joint in engine order. Any error gives up the whole
// screen: a report with `available` false, `engine` `engine_name` and the
// error's text, no entries.
SimReport run_screen(ScreenEngine& engine, const ScreenSettings& settings, const std::string& engine_name);

}  // namespace vantorel::validate
