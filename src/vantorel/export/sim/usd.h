#pragma once
// The converted robot as a USD stage with physics schemas (for USD-based
// simulators such as Isaac Sim), written straight from the parts and joints
// with the URDF's link frames. No USD library is packaged for this system,
// so the stage is written here as USDA text (a ".usd" file may hold text):
//
//   /World                      Xform, the default prim; Z up, 1 m per unit
//   /World/<link>               Xform at the link frame origin, with
//                               PhysicsRigidBodyAPI and PhysicsMassAPI (the
//                               root also PhysicsArticulationRootAPI)
//   /World/<link>/geom          Mesh of the part, PhysicsCollisionAPI
//   /World/Joints/<joint>       one physics joint per tree and loop joint
//
// Links, frames, welds of unreached parts and loop joint names follow
// export/sim/link_plan.h. Prim names are ASCII: every other character becomes
// "_", a leading digit gains "_", and a name already taken (or "Joints"
// among the links) gets "_2", "_3". Joints: prismatic -> PhysicsPrismaticJoint
// with a "linear" drive; revolute, continuous, screw and planar ->
// PhysicsRevoluteJoint about their axis with an "angular" drive (limits in
// degrees; a screw's its turn over its travel, a continuous joint none);
// spherical -> PhysicsSphericalJoint;
// fixed -> PhysicsFixedJoint. The axis is the token of its dominant world
// axis; when the unit axis differs from it, both joint frames carry the
// rotation that turns the token's axis onto it (physics:localRot0/1).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/engine/engine.h"
#include "vantorel/export/sim/link_plan.h"
#include "vantorel/export/sim/mass.h"
#include "vantorel/models.h"

namespace vantorel::exporters {

// True: the stage is written by this library, which needs nothing optional.
bool usd_available();

// Writes the stage to `out_path` (its folder created) and returns
// `out_path`. `robot_name` is not written (the bodies sit under /World).
// Throws std::invalid_argument for no parts, a joint into a missing part, a
// face index outside its mesh, or a ".usdc" path (which must hold the binary
// encoding); file-system and mass-property errors propagate. The file is
// written in one piece: on failure no new file appears.
std::filesystem::path export_usd(const std::string& robot_name, const std::vector<models::AssemblyPart>& parts,
                                 const std::vector<models::JointPrediction>& joints,
                                 const std::filesystem::path& out_path,
                                 const std::vector<models::JointPrediction>& loop_joints = {},
                                 const MassPropertiesFn& mass_properties = default_mass_properties(),
                                 const RobotSetup& setup = {});

// The prim-safe form of a name: ASCII letters and digits kept, every other
// character (code point) "_", and "_" in front when the result is empty or
// starts with a digit ("base link" -> "base_link", "3dof" -> "_3dof").
std::string safe_prim_name(std::string_view name);

// "X", "Y" or "Z": the world axis of the largest absolute component (the
// earliest on a tie; the zero vector gives "X").
std::string axis_token(const models::Vec3& axis);

namespace usd_detail {

// The rotation that turns the unit vector of `token` onto the unit `axis`,
// or none when they agree (within 1e-12) or the axis has no length. A
// reversed axis turns by half a turn about the next world axis.
std::optional<Eigen::Quaterniond> token_rotation(const models::Vec3& axis, std::string_view token);

// A tensor as principal moments and the rotation of the principal frame in
// the body frame: tensor = R diag(moments) R^T. A tensor whose products are
// negligible (at most 1e-12 of its largest moment) keeps its own diagonal
// and has no rotation. Otherwise each principal axis goes to the body axis
// it lies closest to, its sign such that it points along that axis, the
// frame right-handed, and the quaternion has w >= 0, so equal inputs give
// equal outputs.
struct PrincipalInertia {
  models::Vec3 moments;
  std::optional<Eigen::Quaterniond> axes;
};
PrincipalInertia principal_inertia(const engine::InertiaTensor& tensor);

}  // namespace usd_detail
}  // namespace vantorel::exporters
