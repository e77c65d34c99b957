#pragma once
// The joints of the SDF model. Link frames are pure translations of the
// model frame, so axes are written as given (world coordinates, expressed in
// "__model__"); a tree joint is anchored at its child's frame origin (its
// own origin for an articulated kind) and carries no pose; a loop-closing
// joint carries the pose of its origin in its child's frame.
//
//   fixed -> "fixed"; revolute, continuous -> "revolute"; prismatic ->
//   "prismatic"; spherical -> "ball"; screw -> a native "screw" joint; planar
//   -> prismatic along u, prismatic along v, revolute about the normal n,
//   through two near-massless links "<child>__planar_x", "__planar_y".
//
// Internal to the SDF writer; declared here so the tests can pin each joint.

#include <string_view>

#include "vantorel/assemble/frames.h"
#include "vantorel/export/sim/link_plan.h"
#include "vantorel/models.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters::sdf_detail {

// Bound of a continuous joint in place of an unlimited range.
inline constexpr double kContLimit = 1e16;

// Appends the element(s) of `joint` to `model`. `loop_suffix` is empty for a
// tree joint, else the loop joint's suffix ("_loop", "_loop_2", ...), which
// every joint name of the joint (and, for a planar loop, its two
// intermediate links) takes. `frame` must hold the child's frame for a loop
// joint. Throws std::invalid_argument for a screw whose lead is zero or not
// finite, naming the joint. A joint named in `rates` gets its effort and
// velocity bounds in its <limit> after the lower and upper ones (the URDF's
// names: "j_<child>", and "j_<child>_px", "_py" for a planar chain).
void emit_joint(xml::Element& model, const models::JointPrediction& joint, const assemble::FrameTable& frame,
                std::string_view loop_suffix = {}, const JointRates& rates = {});

// The thread pitch of a screw with `lead_m` metres of travel per turn, in
// rad/m: -2 pi / lead. SDFormat counts a positive pitch as left-handed; our
// positive leads are right-handed, as in the URDF's screw chain.
double thread_pitch(double lead_m);

}  // namespace vantorel::exporters::sdf_detail
