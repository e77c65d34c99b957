#pragma once
// The physics screen's engine on MuJoCo (defined in a `*_mujoco.cpp` file:
// the physics worker and the tests link it, libvantorel does not).
//
// The engine's links are the model's bodies but the root link's: joint i
// moves body i's link, and a body without a joint is a fixed joint. A hinge
// is "revolute" (a URDF continuous joint included, with limits (0, -1)),
// a slide "prismatic", anything else (a ball, a free joint, the three joints
// of a planar one) "continuous", placed by its first coordinate. Limits are
// the URDF's where it states them, else MuJoCo's ((0, -1) without a range). A link's centre of mass is its body frame moved by the
// URDF's inertial origin; contacts are MuJoCo's with parent filtering off,
// the contact buffer grown until every contact fits, and box-box depths
// doubled (MuJoCo 2.2.2 reports half the overlap of two boxes). A query
// about one link tests only the pairs with that link's geoms (the URDF's
// geoms all have contact type and affinity 1).

#include <memory>

#include "vantorel/validate/mujoco_model.h"
#include "vantorel/validate/screen.h"

namespace vantorel::validate {

// An engine over `model`, which must outlive it, with what `info` says of
// the URDF (its root link, centres of mass, joint names and zero axes).
std::unique_ptr<ScreenEngine> make_mujoco_engine(MujocoModel& model, const ScreenModel& info);

// Compiles `info.model` and screens it. Throws MujocoError when MuJoCo
// refuses the model; errors of the screen itself come back in the report.
// With `boxes`, also measures each link's box at rest on the compiled
// model before the screen moves it (MujocoModel::link_boxes).
SimReport screen_on_mujoco(const ScreenModel& info, const ScreenSettings& settings,
                           std::vector<LinkBox>* boxes = nullptr);

}  // namespace vantorel::validate
