#pragma once
// The shape library of the synthetic assemblies: boxes, 18-sided cylinders
// and five mechanical bodies made of them (a base plate, a servo case, a
// U-channel bracket, a link bar and a gripper finger). Every body is a short
// list of convex primitives that touch or overlap, so the body is concave
// while each primitive is one convex fragment. A body stands on z = 0,
// centred on the z axis, growing along +z; its height is the z of its top
// mating face. Lengths are multiples of the robot's scale `s`, in metres.
// Each builder draws from `draws` in a fixed order (base: one uniform;
// servo: none; bracket: one uniform; link: one uniform then one random();
// finger: one uniform).

#include <optional>
#include <vector>

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/synthetic/draws.h"

namespace vantorel::synthetic {

// Sides of every cylinder primitive.
inline constexpr int CYLINDER_SECTIONS = 18;

// A body's primitives in its own frame, and its height.
struct Body {
  std::vector<mesh::TriMesh> parts;
  double height = 0.0;
};

// An axis-aligned box of full extents sx, sy, sz centred on the origin, then
// moved by `transform` when one is given.
mesh::TriMesh box(double sx, double sy, double sz, const std::optional<Eigen::Matrix4d>& transform = std::nullopt);
// An 18-sided prism of radius r about the z axis, z from -h/2 to +h/2, then
// moved by `transform`.
mesh::TriMesh cyl(double r, double h, const std::optional<Eigen::Matrix4d>& transform = std::nullopt);

// The 4 x 4 translation by (x, y, z).
Eigen::Matrix4d translation(double x, double y, double z);

// Plate, boss and four corner blocks (6 primitives); height 0.052 s.
Body base_body(Draws& draws, double s);
// Case, horn and two mounting tabs (4); height 0.063 s; draws nothing.
Body servo_body(Draws& draws, double s);
// Web and two side walls (3); height the wall height.
Body bracket_body(Draws& draws, double s);
// Square bar and a core (second draw below 0.5) or a cross rib (2); height
// the bar length.
Body link_body(Draws& draws, double s);
// Finger and tip pad (2); height the finger length, the pad reaching
// 0.006 s above it.
Body finger_body(Draws& draws, double s);

}  // namespace vantorel::synthetic
