#pragma once
// Small fixtures shared by the assembly tests: box parts, joints, services
// whose mass properties are known numbers, and the joints a builder holds.

#include <string>

#include "test_support/meshes.h"
#include "vantorel/assemble/services.h"
#include "vantorel/engine/engine.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/models.h"

namespace vantorel::assemble::testing {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

inline AssemblyPart box_part(const std::string& name, const Vec3& center = Vec3::Zero(),
                             const Vec3& extents = Vec3(0.1, 0.1, 0.1)) {
  const mesh::TriMesh m = test_support::box_mesh(extents, center);
  AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices = m.vertices;
  part.mesh.faces = m.faces;
  return part;
}

inline JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind = JointKind::FIXED,
                             const Vec3& origin = Vec3::Zero()) {
  JointPrediction j{.parent = parent, .child = child, .kind = kind};
  j.origin_xyz = origin;
  return j;
}

// Mass 2 kg at the vertex centroid, a fixed diagonal tensor, exact method.
inline LinkMass centroid_mass(const models::PartMesh& part) {
  return LinkMass{.mass = 2.0,
                  .com = mesh::vertex_centroid(part.vertices),
                  .inertia = engine::InertiaTensor({.ixx = 1e-3, .iyy = 2e-3, .izz = 3e-3}),
                  .volume = 1e-3,
                  .watertight = true,
                  .method = "mirtich"};
}

inline Services fake_services() {
  Services s = default_services();
  s.mass_properties = centroid_mass;
  // Fixtures name parts "base", "arm", "tip": pin the class so that world
  // anchoring stays out of tests about other things.
  s.robot_class = [](const std::vector<models::AssemblyPart>&, const std::vector<models::JointPrediction>&,
                     const std::optional<std::string>&) { return RobotClass{"other", 0.0}; };
  return s;
}

// The joint of `builder` entering link `child`.
inline const engine::RobotBuilder::Joint& joint_into(const engine::RobotBuilder& builder, const std::string& child) {
  for (const auto& j : builder.robot().joints) {
    if (j.child == child) return j;
  }
  throw std::out_of_range("no joint into " + child);
}

inline const engine::RobotBuilder::Link& link_named(const engine::RobotBuilder& builder, const std::string& name) {
  for (const auto& l : builder.robot().links) {
    if (l.name == name) return l;
  }
  throw std::out_of_range("no link " + name);
}

}  // namespace vantorel::assemble::testing
