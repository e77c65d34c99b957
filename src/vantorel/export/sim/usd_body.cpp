// The rigid bodies of the USD stage and the principal form of their inertia.

#include <array>
#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "vantorel/export/sim/usd.h"
#include "vantorel/export/sim/usd_prims.h"

namespace vantorel::exporters::usd_detail {

using models::Vec3;

namespace {

// Products of inertia at most this fraction of the largest moment count as
// none.
constexpr double kDiagonalTolerance = 1e-12;

// Writes vertices relative to the body's frame origin, since the parent Xform already carries that
// translation. The text goes straight into the writer's buffer, and end_line closes the property
// before another one begins.
void write_points(usda::Writer& w, const models::Vertices& vertices, const Vec3& fo) {
  std::string& out = w.begin_property("point3f[] points");
  // An estimate of 36 characters a vertex, which only saves reallocations; longer text still fits.
  out.reserve(out.size() + static_cast<std::size_t>(vertices.rows()) * 36);
  out += '[';
  for (Eigen::Index i = 0; i < vertices.rows(); ++i) {
    out += i == 0 ? "(" : ", (";
    for (int k = 0; k < 3; ++k) {
      if (k > 0) out += ", ";
      // The subtraction is done in double and only the small difference is narrowed, so a part far
      // from the world origin keeps its detail.
      usda::append_float(out, static_cast<float>(vertices(i, k) - fo[k]));
    }
    out += ')';
  }
  out += ']';
  w.end_line();
}

// Every face is a triangle, so the counts are a 3 per row. The indices are read as one flat run,
// which needs the face matrix to be stored row by row: element 4 must be row 1, column 1.
void write_faces(usda::Writer& w, const models::Faces& faces, Eigen::Index vertex_count, std::string_view part) {
  std::string& counts = w.begin_property("int[] faceVertexCounts");
  counts += '[';
  for (Eigen::Index i = 0; i < faces.rows(); ++i) counts += i == 0 ? "3" : ", 3";
  counts += ']';
  w.end_line();
  std::string& out = w.begin_property("int[] faceVertexIndices");
  out.reserve(out.size() + static_cast<std::size_t>(faces.size()) * 8);
  out += '[';
  for (Eigen::Index i = 0; i < faces.size(); ++i) {
    const std::int64_t index = faces.data()[i];
    // Valid indices run from 0 to vertex_count - 1, so a part without vertices accepts no face at
    // all. Throwing here leaves the buffer half written, which does no harm to the disk because
    // export_usd writes the file only after all bodies and joints.
    if (index < 0 || index >= vertex_count) {
      throw std::invalid_argument("USD export: part '" + std::string(part) + "' has the face index " +
                                  std::to_string(index) + " but " + std::to_string(vertex_count) + " vertices");
    }
    if (i > 0) out += ", ";
    usda::append_int(out, index);
  }
  out += ']';
  w.end_line();
}

}  // namespace

PrincipalInertia principal_inertia(const engine::InertiaTensor& t) {
  const Vec3 diagonal(t.ixx(), t.iyy(), t.izz());
  const double products = std::max({std::abs(t.ixy()), std::abs(t.ixz()), std::abs(t.iyz())});
  // The comparison includes equality so that an all-zero tensor, 0 against 0, also takes this path
  // instead of reaching the solver.
  if (products <= kDiagonalTolerance * diagonal.cwiseAbs().maxCoeff()) return {diagonal, std::nullopt};
  Eigen::Matrix3d tensor;
  tensor << t.ixx(), t.ixy(), t.ixz(), t.ixy(), t.iyy(), t.iyz(), t.ixz(), t.iyz(), t.izz();
  // The solver returns eigenvalues in increasing order, not in body-axis order. Moments near (2,
  // 1.5, 2.5) come out as 1.5, 2, 2.5, and the search below picks {1, 0, 2} to put them back.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(tensor);
  const Eigen::Matrix3d& vectors = solver.eigenvectors();
  // Give body axis i the principal axis closest to it: of the six
  // assignments, the one whose axes lie best along the body axes.
  std::array<int, 3> best = {0, 1, 2};
  double best_score = -1.0;
  std::array<int, 3> perm = {0, 1, 2};
  do {
    double score = 0.0;
    // The absolute value is needed because the sign of an eigenvector is arbitrary.
    for (int i = 0; i < 3; ++i) score += std::abs(vectors(i, perm[i]));
    // Strictly greater, so equal scores keep the earliest permutation and the result stays
    // repeatable.
    if (score > best_score) {
      best_score = score;
      best = perm;
    }
  } while (std::next_permutation(perm.begin(), perm.end()));
  Eigen::Matrix3d r;
  Vec3 moments;
  for (int i = 0; i < 3; ++i) {
    r.col(i) = vectors.col(best[i]);
    if (r(i, i) < 0.0) r.col(i) = -r.col(i);
    moments[i] = solver.eigenvalues()[best[i]];
  }
  // A mirrored frame has no quaternion. Reversing one column makes it right-handed, and the column
  // that lies least along its body axis loses the least by it. The moments stay as they are, since
  // a column's sign cancels in R diag(moments) R^T.
  if (r.determinant() < 0.0) {
    Eigen::Index weakest = 0;
    r.diagonal().cwiseAbs().minCoeff(&weakest);
    r.col(weakest) = -r.col(weakest);
  }
  Eigen::Quaterniond q(r);
  q.normalize();
  // q and -q are the same rotation; this picks one of them.
  if (q.w() < 0.0) q.coeffs() = -q.coeffs();
  return {moments, q};
}

void write_body(usda::Writer& w, std::string_view prim_name, const models::PartMesh& part, const Vec3& fo,
                bool articulation_root, const MassPropertiesFn& mass_properties,
                const std::vector<std::string>& filtered) {
  std::vector<std::string> schemas = {"PhysicsRigidBodyAPI", "PhysicsMassAPI"};
  if (articulation_root) schemas.emplace_back("PhysicsArticulationRootAPI");
  if (!filtered.empty()) schemas.emplace_back("PhysicsFilteredPairsAPI");
  // Computed before the prim is opened. The centre of mass comes in world coordinates and is made
  // relative to the frame origin below, while the tensor is used unturned because the body is only
  // translated.
  const inertia::MassProperties mp = mass_properties(part);
  const PrincipalInertia principal = principal_inertia(mp.inertia);
  w.begin_prim("Xform", prim_name, schemas);
  w.property("double3 xformOp:translate", usda::double_tuple(fo));
  w.property("uniform token[] xformOpOrder", "[\"xformOp:translate\"]");
  w.property("float physics:mass", usda::float_text(mp.mass));
  w.property("point3f physics:centerOfMass", usda::float_tuple(Vec3(mp.com - fo)));
  w.property("float3 physics:diagonalInertia", usda::float_tuple(principal.moments));
  if (principal.axes) w.property("quatf physics:principalAxes", usda::quat_text(*principal.axes));
  if (!filtered.empty()) w.relationships("physics:filteredPairs", filtered);

  w.begin_prim("Mesh", "geom", {"PhysicsCollisionAPI"});
  write_points(w, part.vertices, fo);
  // A part without faces gets an empty 0 by 3 matrix, so both index arrays are written as empty
  // lists.
  write_faces(w, part.faces.value_or(models::Faces(0, 3)), part.vertices.rows(), part.name);
  w.end_prim();
  w.end_prim();
}

}  // namespace vantorel::exporters::usd_detail
