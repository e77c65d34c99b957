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
#include "vantorel/models.h"

namespace vantorel::assemble {

// What the inertial of a link is built from: mass (kg), centre of mass in the
// assembly world frame (m), the tensor about the centre of mass with axes
// parallel to the world axes (kg m^2), the volume the method used (m^3), and
// the method text ("mirtich" for the exact integral over a watertight mesh;
// "mirtich_repaired", "mirtich_voxelized" or "hull_fallback" otherwise).
struct LinkMass {
  double mass = 0.0;
  models::Vec3 com = models::Vec3::Zero();
  engine::InertiaTensor inertia = {};
  double volume = 0.0;
  bool watertight = false;
  std::string method = "mirtich";
};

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
  // Joint dynamics that hold each joint's own weight, on a builder whose
  // links are all finished; returns the number of joints given friction.
  std::function<int(engine::RobotBuilder&)> gravity_holding_dynamics;
};

// The seam as it stands until the neighbouring stages are wired in:
// - mass_properties: lenient_mass_properties below, a temporary stand-in to
//   be replaced by inertia::compute_mass_properties when that stage lands;
// - decimate_display: nothing (the component is written at full resolution);
// - robot_class: ("other", 0.0) (the root stays free unless the caller says);
// - gravity_holding_dynamics: leaves the joints as they are and returns 0.
const Services& default_services();

// Density of a part that names none, kg/m^3.
inline constexpr double kDefaultDensity = 2700.0;

// Stand-in mass properties until the mass-properties stage is wired in: the
// polyhedral integrals of the part's mesh at its density (default 2700),
// volume floored at 1e-9 m^3, the part's explicit mass when set. A watertight
// mesh reports "mirtich"; any other uses its convex hull ("hull_fallback"),
// and a flat one the box of its bounds.
LinkMass lenient_mass_properties(const models::PartMesh& part);

}  // namespace vantorel::assemble
