#pragma once
// The neighbouring stages robot assembly calls, behind one seam so the build
// can run before they are wired in: the mass properties of a part, the
// display decimation of an oversized visual component, the robot-class
// classification that decides world anchoring, and the gravity-holding joint
// dynamics applied last. Tests inject fakes; the defaults below are what each
// stage answers when it is unavailable.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/engine/engine.h"
#include "vantorel/inertia/mass_properties.h"
#include "vantorel/models.h"

namespace vantorel::assemble {

// What the inertial of a link is built from: the part's mass properties in
// the assembly world frame (see inertia/mass_properties.h).
using LinkMass = inertia::MassProperties;

// A decimated display mesh: vertices and faces.
using DisplayMesh = std::pair<models::Vertices, models::Faces>;

// A coarse robot class ("arm", "drone", "wheeled", "other") and its confidence.
using RobotClass = std::pair<std::string, double>;

struct Services {
  // Mass properties of one part (its full-resolution mesh, density or mass).
  std::function<LinkMass(const models::PartMesh&)> mass_properties;
  // Quadric decimation toward `target` faces; nothing when there is no usable
  // reduction. Errors inside count as nothing.
  std::function<std::optional<DisplayMesh>(const models::Vertices&, const models::Faces&, int target)> decimate_display;
  // The robot classification from the parts, the joints and the caller's
  // class text (or none).
  std::function<RobotClass(const std::vector<models::AssemblyPart>&, const std::vector<models::JointPrediction>&,
                           const std::optional<std::string>&)>
      robot_class;
  // Joint dynamics that hold each joint's own weight against gravity along
  // -`up` (the assembly's up axis in the parts' world frame), on a builder
  // whose links are all finished; returns the number of joints given friction.
  std::function<int(engine::RobotBuilder&, const models::Vec3& up)> gravity_holding_dynamics;
};

// The seam as wired in this build:
// - mass_properties: inertia::compute_mass_properties;
// - decimate_display: collision::decimate_display (meshoptimizer);
// - robot_class: schema::classify_from_parts_and_joints (the shared class
//   every conversion-side decision keys on);
// - gravity_holding_dynamics: joint_dynamics::apply_gravity_holding_dynamics
//   with gravity along -up.
const Services& default_services();

}  // namespace vantorel::assemble
