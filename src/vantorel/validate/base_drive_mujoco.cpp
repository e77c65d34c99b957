#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "vantorel/validate/base_drive_engine.h"

namespace vantorel::validate {
namespace {

// A held joint keeps within this of where it rests (rad or m).
constexpr double kHoldWidth = 1e-4;
// The base starts this far above the floor, and falls onto it.
constexpr double kDropHeight = 0.002;
// What the floor grips but the wheels: a caster ball or a skid the
// description draws as part of the chassis rolls or slides where the
// wheels take it, so only what turns on a joint meets the floor with its
// own grip (MuJoCo takes the larger of two geoms' frictions).
constexpr double kSlidingFriction = 0.02;

enum class Steps { kDone, kNonFinite, kOverflow };

// An angle brought into (-pi, pi].
double wrapped(double angle) {
  while (angle > std::numbers::pi) angle -= 2.0 * std::numbers::pi;
  while (angle <= -std::numbers::pi) angle += 2.0 * std::numbers::pi;
  return angle;
}

// How a run commands the base: each drive wheel's share of the wheel speed
// (+1 forward, -1 back) and the steering angle.
struct Plan {
  std::vector<double> sign;  // per driven dof
  double steer = 0.0;        // rad
};

class Drive {
 public:
  Drive(MujocoModel& model, const BaseDriveCommand& command, const BaseDriveSettings& settings)
      : model_(model), command_(command), settings_(settings) {}

  BaseDriveReport run() {
    BaseDriveReport out;
    out.min_forward_m = settings_.min_forward_share * rolled();
    out.max_forward_yaw_deg = settings_.max_forward_yaw_deg;
    out.min_turn_yaw_deg = settings_.min_turn_yaw_deg;
    out.rolled_m = rolled();
    if (std::string why = prepare(); !why.empty()) {
      out.error = why;
      return out;
    }
    Plan forward{std::vector<double>(driven_.size(), 1.0), 0.0};
    Plan turn = forward;
    if (steer_.empty()) {
      // A differential drive turns left with its left wheels back.
      for (std::size_t i = 0; i < left_count_; ++i) turn.sign[i] = -1.0;
    } else {
      turn.steer = settings_.steer_rad;
    }
    for (int attempt = 0;; ++attempt) {
      const auto a = drive(forward);
      const auto b = a.steps == Steps::kDone ? drive(turn) : a;
      if ((a.steps == Steps::kOverflow || b.steps == Steps::kOverflow) && model_.grow_buffers()) continue;
      out.finite = a.steps != Steps::kNonFinite && b.steps != Steps::kNonFinite;
      out.forward_m = a.forward;
      out.forward_yaw_deg = a.yaw_deg;
      out.turn_yaw_deg = b.yaw_deg;
      return out;
    }
  }

 private:
  struct Outcome {
    Steps steps = Steps::kDone;
    double forward = 0.0;  // m along the base's forward at the run's start
    double yaw_deg = 0.0;
  };

  double wheel_speed() const { return settings_.speed / command_.wheel_radius; }

  // The rim distance a forward run rolls: full speed after the ramp.
  double rolled() const {
    const double ramp = std::min(settings_.ramp_s, settings_.run_s);
    return settings_.speed * (settings_.run_s - ramp / 2.0);
  }

  // The joints, the base and the servos; a text saying what is missing.
  std::string prepare() {
    mjModel* m = model_.model();
    mjData* d = model_.data();
    if (!(command_.wheel_radius > 0.0) || !std::isfinite(command_.wheel_radius)) {
      return "the drive configuration gives no wheel radius";
    }
    for (int j = 0; j < m->njnt; ++j) {
      if (m->jnt_type[j] == mjJNT_FREE && m->body_parentid[m->jnt_bodyid[j]] == 0 && free_ < 0) free_ = j;
    }
    if (free_ < 0) return "the base is not free";
    base_ = m->jnt_bodyid[free_];

    const auto joint_of = [&](const std::string& name, int& joint) -> std::string {
      const int j = mj_name2id(m, mjOBJ_JOINT, name.c_str());
      if (j < 0 || (m->jnt_type[j] != mjJNT_HINGE && m->jnt_type[j] != mjJNT_SLIDE)) {
        return "the drive configuration names joint '" + name + "', which the URDF does not turn";
      }
      joint = j;
      return "";
    };
    std::vector<int> joints;
    for (const auto* side : {&command_.left, &command_.right}) {
      for (const std::string& name : *side) {
        int j = -1;
        if (std::string why = joint_of(name, j); !why.empty()) return why;
        joints.push_back(j);
      }
    }
    left_count_ = command_.left.size();
    for (const std::string& name : command_.steer) {
      int j = -1;
      if (std::string why = joint_of(name, j); !why.empty()) return why;
      steer_.push_back(j);
    }
    if (joints.empty()) return "the drive configuration names no wheel";
    // Every other joint with a range is held where it rests; the ones
    // without (casters, free wheels) roll.
    for (int j = 0; j < m->njnt; ++j) {
      const bool commanded = std::count(joints.begin(), joints.end(), j) + std::count(steer_.begin(), steer_.end(), j) > 0;
      if (commanded || !m->jnt_limited[j] || (m->jnt_type[j] != mjJNT_HINGE && m->jnt_type[j] != mjJNT_SLIDE)) continue;
      hold(j, m->qpos0[m->jnt_qposadr[j]]);
    }
    for (const int j : steer_) {
      m->jnt_limited[j] = 1;
      hold(j, 0.0);
    }
    // The floor (fused into the world, whose only geometry it is) and every
    // geom no free or driven joint turns slide.
    std::vector<bool> rolls(static_cast<std::size_t>(m->nbody), false);
    for (int j = 0; j < m->njnt; ++j) {
      const bool turns = m->jnt_type[j] == mjJNT_HINGE && (!m->jnt_limited[j] || std::count(joints.begin(), joints.end(), j) > 0);
      if (turns) rolls[static_cast<std::size_t>(m->jnt_bodyid[j])] = true;
    }
    for (int g = 0; g < m->ngeom; ++g) {
      if (!rolls[static_cast<std::size_t>(m->geom_bodyid[g])]) m->geom_friction[3 * g] = kSlidingFriction;
    }
    // Velocity servos, their damping integrated implicitly: each wheel
    // carries its share of the base's inertia at its rim.
    mj_resetData(m, d);
    mj_forward(m, d);
    const double share = mj_getTotalmass(m) * command_.wheel_radius * command_.wheel_radius /
                         static_cast<double>(joints.size());
    for (const int j : joints) {
      const int dof = m->jnt_dofadr[j];
      const double gain = (d->qM[m->dof_Madr[dof]] + share) / settings_.servo_s;
      m->dof_damping[dof] = gain;
      driven_.push_back({dof, gain});
    }
    return "";
  }

  void hold(int joint, double at) {
    mjModel* m = model_.model();
    m->jnt_range[2 * joint] = at - kHoldWidth;
    m->jnt_range[2 * joint + 1] = at + kHoldWidth;
  }

  // Steps for `seconds`, `each(t)` before every step.
  Steps steps(double seconds, const std::function<void(double)>& each) {
    mjModel* m = model_.model();
    mjData* d = model_.data();
    const int count = std::max(1, static_cast<int>(std::lround(seconds / m->opt.timestep)));
    for (int s = 0; s < count; ++s) {
      each(s * m->opt.timestep);
      mj_step(m, d);
      if (d->warning[mjWARN_BADQACC].number > 0 || d->warning[mjWARN_BADQPOS].number > 0 ||
          d->warning[mjWARN_BADQVEL].number > 0) {
        return Steps::kNonFinite;
      }
      if (d->warning[mjWARN_CONTACTFULL].number > 0 || d->warning[mjWARN_CNSTRFULL].number > 0) return Steps::kOverflow;
    }
    return Steps::kDone;
  }

  // The base's place on the floor and its heading (rad, about +z).
  std::pair<Eigen::Vector2d, double> pose() const {
    const mjData* d = model_.data();
    const mjtNum* p = d->xpos + 3 * base_;
    const mjtNum* q = d->xquat + 4 * base_;  // w, x, y, z
    const double yaw = std::atan2(2.0 * (q[0] * q[3] + q[1] * q[2]), 1.0 - 2.0 * (q[2] * q[2] + q[3] * q[3]));
    return {Eigen::Vector2d(p[0], p[1]), yaw};
  }

  // Sets every drive wheel's speed and the steering to a share of the plan.
  void command(const Plan& plan, double share) {
    mjData* d = model_.data();
    for (std::size_t i = 0; i < driven_.size(); ++i) {
      d->qfrc_applied[driven_[i].dof] = driven_[i].gain * plan.sign[i] * share * wheel_speed();
    }
    for (const int j : steer_) hold(j, share * plan.steer);
  }

  // From rest: dropped onto the floor, settled with its wheels held, then
  // driven by `plan`.
  Outcome drive(const Plan& plan) {
    mjModel* m = model_.model();
    mjData* d = model_.data();
    mj_resetData(m, d);
    take_mujoco_warnings();
    mj_kinematics(m, d);
    // The floor is the world's geometry; the robot is every other body's.
    double lowest = std::numeric_limits<double>::infinity();
    const char* world = mj_id2name(m, mjOBJ_BODY, 0);
    for (const LinkBox& box : model_.current_boxes()) {
      if (box.link != (world != nullptr ? world : "world") && box.link != kDriveFloorLink) lowest = std::min(lowest, box.min.z());
    }
    if (std::isfinite(lowest)) d->qpos[m->jnt_qposadr[free_] + 2] += kDropHeight - lowest;
    const Plan still{std::vector<double>(driven_.size(), 0.0), 0.0};
    Outcome out;
    out.steps = steps(settings_.settle_s, [&](double) { command(still, 0.0); });
    if (out.steps != Steps::kDone) return out;
    mj_kinematics(m, d);
    const auto [start, heading] = pose();
    // The yaw summed step by step: a base may turn past half a turn.
    double turned = 0.0;
    double last = heading;
    out.steps = steps(settings_.run_s, [&](double t) {
      const double now = pose().second;
      turned += wrapped(now - last);
      last = now;
      command(plan, settings_.ramp_s > 0.0 ? std::min(1.0, t / settings_.ramp_s) : 1.0);
    });
    if (out.steps != Steps::kDone) return out;
    mj_kinematics(m, d);
    const auto [end, yaw] = pose();
    turned += wrapped(yaw - last);
    out.forward = (end - start).dot(Eigen::Vector2d(std::cos(heading), std::sin(heading)));
    out.yaw_deg = turned * 180.0 / std::numbers::pi;
    return out;
  }

  struct Servo {
    int dof = 0;
    double gain = 0.0;
  };

  MujocoModel& model_;
  const BaseDriveCommand& command_;
  const BaseDriveSettings& settings_;
  int free_ = -1;
  int base_ = 0;
  std::size_t left_count_ = 0;
  std::vector<Servo> driven_;  // the left joints, then the right ones
  std::vector<int> steer_;     // joint ids
};

}  // namespace

BaseDriveReport base_drive_on_mujoco(MujocoModel& model, const BaseDriveCommand& command,
                                     const BaseDriveSettings& settings) {
  Drive drive(model, command, settings);
  return drive.run();
}

}  // namespace vantorel::validate
