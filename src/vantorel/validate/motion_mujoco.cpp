#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>

#include "vantorel/validate/motion_engine.h"

namespace vantorel::validate {
namespace {

// One hinge or slide: its joint, dof and position address.
struct Dof {
  int joint = 0;
  int dof = 0;
  int qpos = 0;
  bool slide = false;
};

class Run {
 public:
  Run(MujocoModel& model, const MotionSettings& settings) : model_(model), settings_(settings) {
    const mjModel* m = model.model();
    for (int j = 0; j < m->njnt; ++j) {
      const int type = m->jnt_type[j];
      if (type == mjJNT_HINGE || type == mjJNT_SLIDE) {
        dofs_.push_back(Dof{j, m->jnt_dofadr[j], m->jnt_qposadr[j], type == mjJNT_SLIDE});
      } else if (type == mjJNT_FREE && m->body_parentid[m->jnt_bodyid[j]] == 0 && free_joint_ < 0) {
        free_joint_ = j;
      }
    }
    for (int g = 0; g < m->ngeom; ++g) {
      if (m->geom_bodyid[g] == 0 && m->geom_type[g] == mjGEOM_PLANE) floor_geoms_.push_back(g);
    }
  }

  // The report before any run: the base, the floor and the joints by name.
  MotionReport heads() const {
    MotionReport out;
    out.free_base = free_joint_ >= 0;
    out.has_floor = !floor_geoms_.empty();
    const mjModel* m = model_.model();
    for (const Dof& d : dofs_) {
      const char* name = mj_id2name(m, mjOBJ_JOINT, d.joint);
      out.joints.push_back(JointMotion{.name = name ? name : "joint " + std::to_string(d.joint),
                                       .type = d.slide ? "slide" : "hinge"});
    }
    return out;
  }

  // The driven test alone, on the model itself.
  MotionReport drive_report() {
    MotionReport out = heads();
    drive(out.joints);
    out.finite = !unstable_;
    return out;
  }

  // The settle alone, on the model itself: the driven test's fields keep
  // their defaults. A joint's speeds are judged on the robot as the URDF's
  // check sees it, hung by its base with nothing beneath it: a free base is
  // held and the floor left out, so a limp limb that strikes the floor, or
  // a robot folding onto it, is not blamed on the robot's own contacts. The
  // passive run without contacts goes beside it on a copy: it must stay
  // finite as well, and it tells a limb that gravity alone swings past the
  // limit from one contacts spin up. A robot on a floor or a free base is
  // also run as it stands in its scene, on the model itself: it must stay
  // finite there too, and that run says whether a free base comes to rest.
  MotionReport settle_report() {
    MotionReport out = heads();
    out.start_depth = start_depth();
    std::vector<double> with(dofs_.size(), 0.0), without(dofs_.size(), 0.0), in_scene(dofs_.size(), 0.0);
    const bool scene = !floor_geoms_.empty() || free_joint_ >= 0;
    // Where the room holds fewer than three runs at once, the hung run takes
    // its turn on the contact-free run's copy rather than a copy of its own.
    const std::size_t threads = runs_at_once(model_, scene ? 3 : 2);
    const bool own_hung = scene && threads >= 3;
    std::unique_ptr<MujocoModel> apart = model_.copy();
    std::unique_ptr<MujocoModel> hung = own_hung ? model_.copy() : nullptr;
    bool finite_hung = true;
    const std::size_t runs = own_hung ? 3 : 2;
    std::vector<std::exception_ptr> errors(runs);
    at_once(runs, threads, [&](std::size_t k) {
      if (k == 0) {
        out.finite = settle(true, scene ? in_scene : with, &out);
        return;
      }
      try {
        Run own(k == 1 ? *apart : *hung, settings_);
        own.hang();
        if (k == 1) {
          out.finite_without_contacts = own.settle(false, without, nullptr);
          if (scene && !own_hung) finite_hung = own.settle(true, with, nullptr);
        } else {
          finite_hung = own.settle(true, with, nullptr);
        }
      } catch (...) {
        errors[k] = std::current_exception();
      }
    });
    for (const std::exception_ptr& error : errors) {
      if (error) std::rethrow_exception(error);
    }
    out.finite = out.finite && finite_hung;
    for (std::size_t i = 0; i < dofs_.size(); ++i) {
      JointMotion& j = out.joints[i];
      j.peak_speed = with[i];
      j.peak_speed_no_contact = without[i];
      j.overspeed = contact_driven(with[i], without[i], settings_);
    }
    return out;
  }

  MotionReport report() {
    // The driven test starts from the rest pose with gravity off, so it
    // reads nothing the settle leaves: it runs beside the settle on a model
    // of its own, and counts only when the settle stays finite.
    std::unique_ptr<MujocoModel> drive_model = model_.copy();
    MotionReport settled;
    MotionReport driven;
    std::exception_ptr drive_error;
    at_once(2, 2, [&](std::size_t k) {
      if (k == 0) {
        settled = settle_report();
        return;
      }
      try {
        Run on_copy(*drive_model, settings_);
        driven = on_copy.drive_report();
      } catch (...) {
        drive_error = std::current_exception();
      }
    });
    if (settled.finite && drive_error) std::rethrow_exception(drive_error);
    return merged_motion(std::move(settled), driven);
  }

 private:
  // The robot as the URDF's check sees it: a free base held where it
  // stands (its dofs given a million times their own inertia, so neither
  // gravity nor contacts move it while the limbs swing as on a weld) and
  // the floor out of reach.
  void hang() {
    mjModel* m = model_.model();
    if (free_joint_ >= 0) {
      reset();
      mj_forward(m, model_.data());
      const int first = m->jnt_dofadr[free_joint_];
      for (int k = first; k < first + 6; ++k) {
        m->dof_armature[k] += 1e6 * model_.data()->qM[m->dof_Madr[k]];
      }
      reset();
    }
    set_floor_contacts(Collides{});
  }

  // The floor geoms' contact bits, to take them out of reach and back.
  struct Collides {
    std::vector<int> type, affinity;
  };
  Collides floor_contacts() const {
    const mjModel* m = model_.model();
    Collides out;
    for (const int g : floor_geoms_) {
      out.type.push_back(m->geom_contype[g]);
      out.affinity.push_back(m->geom_conaffinity[g]);
    }
    return out;
  }
  // Each floor geom's bits from `bits`; none where it holds none.
  void set_floor_contacts(const Collides& bits) {
    mjModel* m = model_.model();
    for (std::size_t i = 0; i < floor_geoms_.size(); ++i) {
      m->geom_contype[floor_geoms_[i]] = i < bits.type.size() ? bits.type[i] : 0;
      m->geom_conaffinity[floor_geoms_[i]] = i < bits.affinity.size() ? bits.affinity[i] : 0;
    }
  }

  // Steps for `seconds`, growing the buffers and starting over when
  // contacts or constraints overflow them; false on a non-finite state.
  template <typename Each>
  bool steps(double seconds, Each&& each, const std::function<void()>& start,
             const std::function<bool()>& done = nullptr) {
    mjModel* m = model_.model();
    const int count = std::max(1, static_cast<int>(std::lround(seconds / m->opt.timestep)));
    for (;;) {
      start();
      bool overflow = false;
      for (int s = 0; s < count && !(done && done()); ++s) {
        mj_step(m, model_.data());
        const mjData* d = model_.data();
        if (d->warning[mjWARN_BADQACC].number > 0 || d->warning[mjWARN_BADQPOS].number > 0 ||
            d->warning[mjWARN_BADQVEL].number > 0) {
          return false;
        }
        if (d->warning[mjWARN_CONTACTFULL].number > 0 || d->warning[mjWARN_CNSTRFULL].number > 0) {
          overflow = true;
          break;
        }
        each();
      }
      if (!overflow) return true;
      if (!model_.grow_buffers()) return true;  // at the ceiling: judged on what fits
    }
  }

  void reset() {
    mj_resetData(model_.model(), model_.data());
    take_mujoco_warnings();
  }

  // How deep the robot lies inside its floor at the rest pose, past the
  // floor tolerance (0 otherwise): the settle judges the joints hung above
  // the floor, where a robot written into it is not flung out as it is in
  // its scene.
  double start_depth() {
    if (floor_geoms_.empty()) return 0.0;
    const mjModel* m = model_.model();
    mjData* d = model_.data();
    reset();
    mj_forward(m, d);
    double deepest = 0.0;
    for (int c = 0; c < d->ncon; ++c) {
      const mjContact& contact = d->contact[c];
      const bool on_floor = std::ranges::find(floor_geoms_, contact.geom1) != floor_geoms_.end() ||
                            std::ranges::find(floor_geoms_, contact.geom2) != floor_geoms_.end();
      if (on_floor) deepest = std::max(deepest, -contact.dist);
    }
    reset();
    return deepest > settings_.floor_tolerance ? deepest : 0.0;
  }

  bool settle(bool contacts, std::vector<double>& peaks, MotionReport* out) {
    mjModel* m = model_.model();
    const int flags = m->opt.disableflags;
    if (!contacts) m->opt.disableflags |= mjDSBL_CONTACT;
    const bool finite = steps(
        settings_.settle_s,
        [&] {
          const mjData* d = model_.data();
          for (std::size_t i = 0; i < dofs_.size(); ++i) {
            const double v = std::abs(d->qvel[dofs_[i].dof]);
            peaks[i] = std::isfinite(v) ? std::max(peaks[i], v) : std::numeric_limits<double>::infinity();
          }
        },
        [&] {
          reset();
          std::fill(peaks.begin(), peaks.end(), 0.0);
        });
    bool ok = finite;
    // An unpowered robot may still be folding onto the floor when the settle
    // ends: it has as long again to come to rest.
    if (out != nullptr && finite && free_joint_ >= 0 && !at_rest()) {
      ok = steps(settings_.settle_s, [] {}, [] {}, [&] { return at_rest(); });
    }
    m->opt.disableflags = flags;
    if (out != nullptr && ok) rest(*out);
    return ok;
  }

  double base_speed() const {
    const mjtNum* v = model_.data()->qvel + model_.model()->jnt_dofadr[free_joint_];
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }
  bool at_rest() const { return base_speed() <= settings_.rest_speed; }

  // Where a free base ended the settle.
  void rest(MotionReport& out) {
    const mjModel* m = model_.model();
    mjData* d = model_.data();
    mj_kinematics(m, d);
    double lowest = std::numeric_limits<double>::infinity();
    for (const LinkBox& box : model_.current_boxes()) lowest = std::min(lowest, box.min.z());
    out.lowest_z = std::isfinite(lowest) ? lowest : 0.0;
    if (free_joint_ < 0) return;
    out.base_speed = base_speed();
    mj_collision(m, d);
    bool touching = false;
    for (int c = 0; c < d->ncon && !touching; ++c) {
      for (const int g : floor_geoms_) touching = touching || d->contact[c].geom1 == g || d->contact[c].geom2 == g;
    }
    out.rested = touching && out.base_speed <= settings_.rest_speed && out.lowest_z >= -settings_.floor_tolerance;
  }

  // The direction dof i is driven in (away from its nearer limit), its
  // acceleration and the travel that gives it unhindered.
  struct Drive {
    double sign = 1.0;
    double accel = 0.0;
    double expected = 0.0;
  };
  Drive drive_of(std::size_t i) const {
    const mjModel* m = model_.model();
    const Dof& dof = dofs_[i];
    Drive out;
    out.accel = dof.slide ? settings_.drive_accel_slide : settings_.drive_accel;
    const double t = settings_.drive_s;
    const double q0 = m->qpos0[dof.qpos];
    double room = std::numeric_limits<double>::infinity();
    if (m->jnt_limited[dof.joint]) {
      const double lo = m->jnt_range[2 * dof.joint];
      const double hi = m->jnt_range[2 * dof.joint + 1];
      out.sign = hi - q0 >= q0 - lo ? 1.0 : -1.0;
      room = std::max(0.0, out.sign > 0 ? hi - q0 : q0 - lo);
    }
    out.expected = std::min(0.5 * out.accel * t * t, room);
    return out;
  }

  // What dof i needs beyond its inertia: its friction and damping at the
  // speed the drive reaches.
  double losses(std::size_t i, const Drive& drive) const {
    const mjModel* m = model_.model();
    const int dof = dofs_[i].dof;
    return drive.sign * (m->dof_frictionloss[dof] + m->dof_damping[dof] * drive.accel * settings_.drive_s);
  }

  // Travel of every dof after `forces` (one per model dof) act for the
  // drive's time; none when the state goes non-finite.
  // With `watch`, the run ends as soon as dof `watch` has covered `enough`.
  std::optional<std::vector<double>> driven(const std::vector<mjtNum>& forces,
                                            std::optional<std::size_t> watch = std::nullopt, double enough = 0.0) {
    mjModel* m = model_.model();
    const auto covered = [&] {
      if (!watch) return false;
      const int at = dofs_[*watch].qpos;
      return std::abs(model_.data()->qpos[at] - m->qpos0[at]) >= enough;
    };
    const bool finite = steps(settings_.drive_s, [] {}, [&] {
      reset();
      mju_copy(model_.data()->qfrc_applied, forces.data(), m->nv);
    }, covered);
    if (!finite) return std::nullopt;
    const mjData* d = model_.data();
    std::vector<double> travel(dofs_.size(), 0.0);
    for (std::size_t i = 0; i < dofs_.size(); ++i) travel[i] = std::abs(d->qpos[dofs_[i].qpos] - m->qpos0[dofs_[i].qpos]);
    return travel;
  }

  // All joints at once, each given the force that accelerates it by its
  // drive with the others doing the same (the mass matrix times the wanted
  // accelerations: no joint is flung by its neighbours' drives); a joint
  // that stays short of its travel is driven again alone, against the
  // inertia it has with the others free (1 / its diagonal of the inverse
  // mass matrix). One that still does not move is locked.
  void drive(std::vector<JointMotion>& joints) {
    mjModel* m = model_.model();
    mjData* d = model_.data();
    mjtNum gravity[3];
    mju_copy3(gravity, m->opt.gravity);
    mju_zero3(m->opt.gravity);
    // The URDF's check drives its joints with nothing beneath the robot: a
    // foot resting on the floor does not lock its ankle here either.
    const Collides floor = floor_contacts();
    set_floor_contacts(Collides{});
    reset();
    mj_forward(m, d);
    // Each dof's own inertia at rest, the others held.
    std::vector<mjtNum> rest_inertia(static_cast<std::size_t>(m->nv), 0.0);
    for (int k = 0; k < m->nv; ++k) rest_inertia[static_cast<std::size_t>(k)] = d->qM[m->dof_Madr[k]];
    std::vector<Drive> drives(dofs_.size());
    std::vector<mjtNum> wanted(static_cast<std::size_t>(m->nv), 0.0);
    std::vector<mjtNum> together(static_cast<std::size_t>(m->nv), 0.0);
    std::vector<std::size_t> free_to_move;
    for (std::size_t i = 0; i < dofs_.size(); ++i) {
      drives[i] = drive_of(i);
      joints[i].expected = drives[i].expected;
      // A joint without room to move (a range of no width) is not free.
      if (drives[i].expected > 0.0) {
        free_to_move.push_back(i);
        wanted[static_cast<std::size_t>(dofs_[i].dof)] = drives[i].sign * drives[i].accel;
      }
    }
    mj_mulM(m, d, together.data(), wanted.data());
    std::vector<double> effective(dofs_.size(), 0.0);
    std::vector<mjtNum> unit(static_cast<std::size_t>(m->nv), 0.0), solved(static_cast<std::size_t>(m->nv), 0.0);
    for (const std::size_t i : free_to_move) {
      together[static_cast<std::size_t>(dofs_[i].dof)] += losses(i, drives[i]);
      const auto k = static_cast<std::size_t>(dofs_[i].dof);
      unit[k] = 1.0;
      mj_solveM(m, d, solved.data(), unit.data(), 1);
      unit[k] = 0.0;
      effective[i] = solved[k] > 0.0 ? 1.0 / solved[k] : rest_inertia[k];
    }
    const std::optional<std::vector<double>> all = driven(together);
    // Each joint short of its travel is driven again alone, every run from
    // the rest pose: the runs are apart, each on a model of its own (gravity
    // off as here), at once.
    struct Alone {
      std::size_t joint = 0;
      double enough = 0.0;
      std::vector<mjtNum> forces;
      std::optional<std::vector<double>> travel;
      bool others_held = false;  // every other dof given a million times its own inertia
    };
    // Each run on a model of its own; one that holds the others does so as
    // the settle holds a free base, so that neither the push nor contacts
    // giving way under it move them.
    const auto run_alone = [&](Alone& run, bool equality) {
      const std::unique_ptr<MujocoModel> own_model = model_.copy();
      mjModel* own = own_model->model();
      if (!equality) own->opt.disableflags |= mjDSBL_EQUALITY;
      if (run.others_held) {
        for (int k = 0; k < own->nv; ++k) {
          if (k != dofs_[run.joint].dof) own->dof_armature[k] += 1e6 * rest_inertia[static_cast<std::size_t>(k)];
        }
      }
      Run on_own(*own_model, settings_);
      run.travel = on_own.driven(run.forces, run.joint, run.enough);
    };
    std::vector<Alone> alone_runs;
    for (const std::size_t i : free_to_move) {
      const double enough = settings_.moved_share * drives[i].expected;
      if (all && (*all)[i] >= enough) {
        joints[i].travel = (*all)[i];
        continue;
      }
      std::vector<mjtNum> alone(static_cast<std::size_t>(m->nv), 0.0);
      alone[static_cast<std::size_t>(dofs_[i].dof)] = drives[i].sign * effective[i] * drives[i].accel + losses(i, drives[i]);
      alone_runs.push_back(Alone{.joint = i, .enough = enough, .forces = std::move(alone), .travel = std::nullopt});
    }
    at_once(alone_runs.size(), runs_at_once(model_, alone_runs.size()),
            [&](std::size_t k) { run_alone(alone_runs[k], true); });
    // A neighbour the drive's reaction pushes against its limit is not free:
    // a joint driven against its inertia with the others free then falls
    // short though nothing holds it (a wheel on a light steering knuckle
    // that rests at the end of its range and turns about nearly the same
    // axis). Such a joint is driven alone once more against its own inertia,
    // the others held where they stand, before it is called locked.
    std::vector<std::size_t> pushed_of;
    std::vector<Alone> pushed;
    for (std::size_t r = 0; r < alone_runs.size(); ++r) {
      const Alone& run = alone_runs[r];
      const std::size_t i = run.joint;
      const auto k = static_cast<std::size_t>(dofs_[i].dof);
      if (!run.travel || (*run.travel)[i] >= run.enough || !(rest_inertia[k] > effective[i])) continue;
      std::vector<mjtNum> forces(static_cast<std::size_t>(m->nv), 0.0);
      forces[k] = drives[i].sign * rest_inertia[k] * drives[i].accel + losses(i, drives[i]);
      pushed_of.push_back(r);
      pushed.push_back(Alone{.joint = i, .enough = run.enough, .forces = std::move(forces), .travel = std::nullopt,
                             .others_held = true});
    }
    at_once(pushed.size(), runs_at_once(model_, pushed.size()), [&](std::size_t k) { run_alone(pushed[k], true); });
    // The second drive is the joint's verdict, and the drive a lock's check
    // of the equality constraints repeats.
    for (std::size_t k = 0; k < pushed.size(); ++k) {
      if (pushed[k].travel) alone_runs[pushed_of[k]] = std::move(pushed[k]);
    }
    std::vector<Alone> held;  // locked joints of a model with equality constraints
    for (const Alone& run : alone_runs) {
      const std::size_t i = run.joint;
      const std::optional<std::vector<double>>& own = run.travel;
      joints[i].travel = own ? (*own)[i] : 0.0;
      joints[i].locked = own && (*own)[i] < run.enough;
      if (!own) unstable_ = true;
      if (joints[i].locked && m->neq > 0) {
        held.push_back(Alone{.joint = i, .enough = run.enough, .forces = run.forces, .travel = std::nullopt,
                             .others_held = run.others_held});
      }
    }
    // A lock the URDF's reading may not share: a closed loop (or a mimic)
    // that holds the joint. Driven alone once more with the equality
    // constraints off, such a joint moves.
    at_once(held.size(), runs_at_once(model_, held.size()), [&](std::size_t k) { run_alone(held[k], false); });
    for (const Alone& run : held) {
      joints[run.joint].held_by_equality = run.travel && (*run.travel)[run.joint] >= run.enough;
    }
    mju_copy3(m->opt.gravity, gravity);
    set_floor_contacts(floor);
    reset();
  }

  MujocoModel& model_;
  const MotionSettings& settings_;
  std::vector<Dof> dofs_;
  int free_joint_ = -1;
  std::vector<int> floor_geoms_;
  bool unstable_ = false;  // a driven run went non-finite
};

}  // namespace

MotionReport motion_on_mujoco(MujocoModel& model, const MotionSettings& settings) {
  Run run(model, settings);
  return run.report();
}

MotionReport drive_on_mujoco(MujocoModel& model, const MotionSettings& settings) {
  Run run(model, settings);
  return run.drive_report();
}

MotionReport settle_on_mujoco(MujocoModel& model, const MotionSettings& settings) {
  Run run(model, settings);
  return run.settle_report();
}

}  // namespace vantorel::validate
