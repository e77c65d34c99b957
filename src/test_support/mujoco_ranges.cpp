#include "test_support/mujoco_ranges.h"

#include <mujoco/mujoco.h>

#include <cmath>

#include "test_support/mujoco_check.h"

namespace vantorel::test_support {
namespace {

const char* joint_type(int type) {
  switch (type) {
    case mjJNT_FREE: return "free";
    case mjJNT_BALL: return "ball";
    case mjJNT_SLIDE: return "slide";
    default: return "hinge";
  }
}

bool finite(const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

}  // namespace

MujocoRobot mujoco_robot(const std::filesystem::path& urdf) {
  const auto compiled = compile_urdf_as_exported(urdf);
  const mjModel* m = compiled->model();
  MujocoRobot out;
  for (int j = 0; j < m->njnt; ++j) {
    const char* name = mj_id2name(m, mjOBJ_JOINT, j);
    if (name == nullptr) continue;
    out.joints[name] = {joint_type(m->jnt_type[j]), m->jnt_limited[j] != 0, m->jnt_range[2 * j],
                        m->jnt_range[2 * j + 1]};
  }
  for (int b = 1; b < m->nbody; ++b) {
    if (const char* name = mj_id2name(m, mjOBJ_BODY, b)) out.bodies.insert(name);
  }
  return out;
}

std::string step_varied(const std::filesystem::path& urdf, const MujocoVariation& variation) {
  const auto compiled = compile_urdf_as_exported(urdf);
  mjModel* m = compiled->model();
  mjData* d = compiled->data();
  for (const auto& [name, range] : variation.ranges) {
    const int j = mj_name2id(m, mjOBJ_JOINT, name.c_str());
    if (j < 0) return "no joint " + name;
    m->jnt_limited[j] = 1;
    m->jnt_range[2 * j] = range.first;
    m->jnt_range[2 * j + 1] = range.second;
  }
  for (const auto& [name, factor] : variation.mass_scale) {
    const int b = mj_name2id(m, mjOBJ_BODY, name.c_str());
    if (b < 0) return "no body " + name;
    m->body_mass[b] *= factor;
    for (int k = 0; k < 3; ++k) m->body_inertia[3 * b + k] *= factor;
  }
  if (variation.friction) {
    for (int g = 0; g < m->ngeom; ++g) m->geom_friction[3 * g] = *variation.friction;
  }
  mj_setConst(m, d);
  mj_resetData(m, d);
  for (int i = 0; i < 500; ++i) mj_step(m, d);
  if (!finite(d->qpos, m->nq) || !finite(d->qvel, m->nv)) return "joint positions or velocities are not finite";
  return "";
}

}  // namespace vantorel::test_support
