#pragma once
// The triangle mesh every geometry stage shares. Built from vertex and face
// arrays with processing off: nothing is merged, dropped or reordered unless a
// function below is asked to do it.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <Eigen/Core>

#include "vantorel/models.h"

namespace vantorel::mesh {

using models::Faces;
using models::Vec3;
using models::Vertices;
using Index = std::int64_t;
// N x 3 point sets (samples, query points) share the vertex layout.
using Points = Vertices;

struct TriMesh {
  Vertices vertices = Vertices(0, 3);
  Faces faces = Faces(0, 3);

  Index num_vertices() const { return vertices.rows(); }
  Index num_faces() const { return faces.rows(); }
  bool empty() const { return faces.rows() == 0; }
};

// Coincident-vertex merge tolerance (coordinates are rounded to 1e-8 before
// comparing), also the height below which a triangle is degenerate.
inline constexpr double kMergeTolerance = 1e-8;

// A mesh operation that cannot be carried out on this input (for example the
// convex hull of flat or too few points). Callers that fall back catch it.
class MeshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vantorel::mesh
