/*
 * Builds each body from boxes and prisms that are made centred on the origin and then shifted into
 * place, mostly by half their height so that they rest on z = 0. The dimensions are fixed
 * multiples of s, apart from the one length or footprint a body takes from its draws. The order of
 * the draws and of the pushed parts is part of the result, since the same seed must give the same
 * list.
 */
#include "vantorel/synthetic/part_builders.h"

#include "vantorel/benchmark/primitives.h"

namespace vantorel::synthetic {

Eigen::Matrix4d translation(double x, double y, double z) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  // The offset fills the top three rows of the last column, the place for column vectors
  // multiplied from the right.
  t.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
  return t;
}

mesh::TriMesh box(double sx, double sy, double sz, const std::optional<Eigen::Matrix4d>& transform) {
  mesh::TriMesh out = benchmark::box_mesh(mesh::Vec3(sx, sy, sz));
  if (transform) mesh::apply_transform(out, *transform);
  return out;
}

mesh::TriMesh cyl(double r, double h, const std::optional<Eigen::Matrix4d>& transform) {
  mesh::TriMesh out = benchmark::cylinder_mesh(r, h, CYLINDER_SECTIONS);
  if (transform) mesh::apply_transform(out, *transform);
  return out;
}

Body base_body(Draws& draws, double s) {
  // The draw scales the footprint alone; plate and boss keep their thickness, so the height does
  // not depend on it.
  const double u = draws.uniform(0.8, 1.3);
  const double w = 0.12 * s * u;
  const double t = 0.022 * s;
  const double boss_h = 0.03 * s;
  Body body;
  body.parts.push_back(box(w, w, t, translation(0, 0, t / 2)));
  body.parts.push_back(cyl(0.028 * s, boss_h, translation(0, 0, t + boss_h / 2)));
  for (const double sx : {-1.0, 1.0}) {
    for (const double sy : {-1.0, 1.0}) {
      // Block centres lie at w / 2.4 = 0.05 s u and their outer faces 0.01 s further, against a
      // plate edge at 0.06 s u: flush at u = 1, proud of the plate below that, inside it above.
      body.parts.push_back(box(0.02 * s, 0.02 * s, t, translation(sx * w / 2.4, sy * w / 2.4, t / 2)));
    }
  }
  body.height = t + boss_h;
  return body;
}

Body servo_body(Draws& /*draws*/, double s) {
  const double bw = 0.04 * s, bd = 0.022 * s, bh = 0.045 * s;
  Body body;
  body.parts.push_back(box(bw, bd, bh, translation(0, 0, bh / 2)));
  body.parts.push_back(cyl(0.008 * s, 0.018 * s, translation(0, 0, bh + 0.009 * s)));
  for (const double sx : {-1.0, 1.0}) {
    // With s = 1 a tab spans x from 0.019 to 0.031 while the case ends at 0.02, so the two overlap
    // by 0.001 and stay joined.
    body.parts.push_back(box(0.012 * s, bd, 0.006 * s, translation(sx * (bw / 2 + 0.005 * s), 0, 0.8 * bh)));
  }
  body.height = bh + 0.018 * s;
  return body;
}

Body bracket_body(Draws& draws, double s) {
  const double bw = 0.05 * s, bd = 0.04 * s;
  const double u = draws.uniform(0.8, 1.4);
  const double wall_h = 0.04 * s * u;
  Body body;
  body.parts.push_back(box(bw, bd, 0.01 * s, translation(0, 0, 0.005 * s)));
  for (const double sx : {-1.0, 1.0}) {
    // Walls start at z = 0 and end flush with the web's sides. Even at u = 0.8 they are 0.032 s
    // tall, above the 0.01 s web, so the wall height is the body's height.
    body.parts.push_back(box(0.01 * s, bd, wall_h, translation(sx * (bw / 2 - 0.005 * s), 0, wall_h / 2)));
  }
  body.height = wall_h;
  return body;
}

Body link_body(Draws& draws, double s) {
  const double length = draws.uniform(0.06, 0.18) * s;
  const double a = 0.028 * s;
  Body body;
  body.parts.push_back(box(a, a, length, translation(0, 0, length / 2)));
  // The choice is drawn after the length and in either case, so a link uses two draws whichever
  // shape it gets.
  if (draws.random() < 0.5) {
    body.parts.push_back(cyl(0.45 * a, 0.9 * length, translation(0, 0, length / 2)));
  } else {
    // The rib is 1.6 a deep against the bar's a, so it stands out by 0.3 a on both sides along y.
    body.parts.push_back(box(0.4 * a, 1.6 * a, 0.5 * length, translation(0, 0, 0.5 * length)));
  }
  body.height = length;
  return body;
}

Body finger_body(Draws& draws, double s) {
  const double a = 0.012 * s;
  const double u = draws.uniform(0.8, 1.3);
  const double length = 0.05 * s * u;
  Body body;
  body.parts.push_back(box(a, a, length, translation(0, 0, length / 2)));
  // Centred on the finger's end, the pad has its upper half, 0.006 s, above the height recorded
  // below.
  body.parts.push_back(box(1.8 * a, a, a, translation(0, 0, length)));
  body.height = length;
  return body;
}

}  // namespace vantorel::synthetic
