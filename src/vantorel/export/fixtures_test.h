#pragma once
// Small fixtures shared by the export tests: box parts, joints, a mass
// routine whose numbers are known, and the five-part mechanism of the golden
// files (every joint kind that needs care, two loops closing on one child).

#include <string>
#include <vector>

#include "vantorel/assemble/fixtures_test.h"
#include "vantorel/engine/engine.h"
#include "vantorel/export/sim/mass.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/models.h"

namespace vantorel::exporters::testing {

using assemble::testing::box_part;
using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// assemble::testing::joint with an axis and limits.
inline JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind = JointKind::FIXED,
                             const Vec3& origin = Vec3::Zero(), std::optional<Vec3> axis = std::nullopt,
                             std::optional<std::pair<double, double>> limits = std::nullopt) {
  JointPrediction j = assemble::testing::joint(parent, child, kind, origin);
  j.axis = axis;
  j.limits = limits;
  return j;
}

// 2 kg at the vertex centroid; a tensor with products, so principal axes
// show.
inline inertia::MassProperties fixed_mass(const models::PartMesh& part) {
  return inertia::MassProperties{
      .mass = 2.0,
      .com = mesh::vertex_centroid(part.vertices),
      .inertia = engine::InertiaTensor({.ixx = 3e-3, .iyy = 2e-3, .izz = 4e-3, .ixy = 5e-4, .ixz = 0.0, .iyz = -2e-4}),
      .volume = 1e-3,
      .watertight = true,
      .method = "mirtich"};
}

struct Mechanism {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  std::vector<JointPrediction> loops;
};

// base; arm on a revolute hinge about y, carrying a continuous wheel about
// an off-axis direction; a slider on a prismatic joint along -x carrying a
// nut on a screw; the nut closed by a planar loop from the arm and a
// revolute loop from the wheel.
inline Mechanism five_part_mechanism() {
  Mechanism m;
  m.parts.push_back(box_part("base", {0.0, 0.0, 0.05}, {0.6, 0.3, 0.1}));
  m.parts.back().mesh.color = models::Rgba{0.8, 0.2, 0.1, 1.0};
  m.parts.back().mesh.collision_primitives = {{.shape = "box", .dims = {0.6, 0.3, 0.1}, .xyz = {0.0, 0.0, 0.05}}};
  m.parts.push_back(box_part("arm", {0.0, 0.0, 0.3}, {0.05, 0.05, 0.4}));
  m.parts.push_back(box_part("wheel", {0.0, 0.05, 0.45}, {0.1, 0.02, 0.1}));
  m.parts.back().mesh.collision_primitives = {
      {.shape = "cylinder", .dims = {0.05, 0.02}, .xyz = {0.0, 0.05, 0.45}, .rpy = {1.5707963, 0.0, 0.0}}};
  m.parts.push_back(box_part("slider", {0.2, 0.0, 0.125}, {0.1, 0.05, 0.05}));
  m.parts.push_back(box_part("nut", {0.2, 0.0, 0.2}, {0.04, 0.04, 0.04}));
  m.parts.back().mesh.color = models::Rgba{1.5, -0.2, 0.5, 0.5};
  m.joints = {
      joint("base", "arm", JointKind::REVOLUTE, {0.0, 0.0, 0.1}, Vec3::UnitY(), std::pair{-1.5707963267948966, 1.5}),
      joint("arm", "wheel", JointKind::CONTINUOUS, {0.0, 0.04, 0.45}, Vec3(0.0, 0.6, 0.8)),
      joint("base", "slider", JointKind::PRISMATIC, {0.2, 0.0, 0.1}, Vec3(-1.0, 0.0, 0.0), std::pair{0.0, 0.15}),
      joint("slider", "nut", JointKind::SCREW, {0.2, 0.0, 0.15}, Vec3::UnitZ()),
  };
  m.joints[3].screw_lead = 0.002;
  m.joints[2].actuated = false;
  m.loops = {
      joint("arm", "nut", JointKind::PLANAR, {0.1, 0.0, 0.2}, Vec3::UnitX()),
      joint("wheel", "nut", JointKind::REVOLUTE, {0.2, 0.0, 0.22}, Vec3(0.0, 0.0, -1.0), std::pair{-0.5, 0.5}),
  };
  return m;
}

}  // namespace vantorel::exporters::testing
