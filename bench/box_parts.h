#pragma once
// An assembly part made of a closed, subdivided 0.2 x 0.1 x 0.05 box (12 x
// divisions^2 triangles) moved by `offset`: the per-joint inputs of the
// learned-model benchmarks.

#include "test_support/shape_fixtures.h"
#include "vantorel/models.h"

namespace bench_shapes {

inline vantorel::models::AssemblyPart box_part(int divisions, const vantorel::models::Vec3& offset) {
  vantorel::mesh::TriMesh m =
      vantorel::test_support::subdivided_box_mesh(vantorel::models::Vec3(0.2, 0.1, 0.05), divisions);
  m.vertices.rowwise() += offset.transpose();
  return vantorel::test_support::make_part("part", m);
}

}  // namespace bench_shapes
